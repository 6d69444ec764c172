#pragma once

#include "AreaVersionPair.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <vector>

// One listed device.
struct VekDevice {
    // Whether its versions were read for the listing, and if not, why not.
    enum class Versions { NotAsked, Read, NoReply, OtherInUpdateMode };
    static constexpr int kVersionsCount = int(Versions::OtherInUpdateMode) + 1;

    QString port;        // the input port's name
    QString outPort;     // the output port's name
    QString backend;     // "ALSA", "JACK", "virtual"
    QString model;       // "VEK-ST"; "VEK Series" for a device in update mode
    int instance = 1;    // 2 to 9 for "Arvendale VEK-ST 2-1" ...
    bool updateMode = false;
    Versions read = Versions::NotAsked;
    QList<AreaVersionPair> versions; // when read
    QString searchName;  // the catalogue port name that stands for both ports
    QString scheme;      // the naming scheme that recognised them
};

// A port that looks like a VEK's (a model text appears in its name) but is
// not one of a listed device's pair.
struct VekPort {
    // Why it makes no device.
    enum class Why { NotRecognised, NotUpdatePort, NoOutput, NoInput, PairListed };
    static constexpr int kWhyCount = int(Why::PairListed) + 1;

    QString name;
    bool input = false;
    QString backend;
    QString scheme;      // empty when no scheme recognised it
    QString model;       // as recognised; empty when not
    int instance = 0;
    int portNumber = 0;  // the device's port number it was read as
    Why reason = Why::NotRecognised;
    QString why;         // the reason in words: "not recognised", ...
};

// How one device of an update of every device ended.
struct DeviceResult {
    enum class Result { Updated, UpToDate, SkippedNewer, Failed, NotStarted };
    static constexpr int kResultCount = int(Result::NotStarted) + 1;

    QString model;
    int instance = 1;
    QString port;
    QString outPort;
    QString before;  // the device's main version before; empty when not read
    QString after;   // after the restart; empty when not read
    Result result = Result::NotStarted;
    QString reason;  // why it failed or was not started
    int code = 0;    // the exit code this device alone would have given
    QLatin1StringView outcome; // the key of how its run ended; empty when it did not run
};

// Where the command line reports what happens: text for people, JSON lines
// for scripts. Errors and notices go to stderr in text form.
class EventWriter
{
public:
    virtual ~EventWriter() = default;

    // Once before the devices of a list, with all of them: a table sizes its
    // columns and heads them. Scripts' lines carry their keys and need no head.
    virtual void listing(const std::vector<VekDevice>& devices, bool withVersions)
    {
        (void)devices;
        (void)withVersions;
    }
    virtual void device(const VekDevice& device) = 0;
    virtual void port(const VekPort& port) = 0;
    virtual void found(const QString& inPort, const QString& outPort, const QString& backend, bool updateMode) = 0;
    virtual void identified(const QString& model) = 0;
    // The version line, e.g. "1.00 -> V1.03", and every area's versions.
    virtual void versions(const QString& line, const QList<AreaVersionPair>& areas) = 0;
    // A phase of the update by its key, and its line: "Erasing...", "Writing...", "Rebooting...".
    virtual void phase(QLatin1StringView key, const QString& text) = 0;
    virtual void progress(int blocks, int total) = 0;
    virtual void notice(QLatin1StringView key, const QString& text) = 0;
    // Asks the user; the answer is read from stdin.
    virtual void question(QLatin1StringView key, const QString& text) = 0;
    // The end, once: `outcome` its key, `text` the status line, `code` the
    // exit code (0, or for check the one of an update available).
    virtual void done(QLatin1StringView outcome, const QString& text, int code) = 0;
    // The end, once: `text` is the status line, `detail` the whole message;
    // `versions` when the update ended with areas at other versions.
    virtual void error(QLatin1StringView outcome, const QString& text, const QString& detail, int code,
                       const QList<AreaVersionPair>& versions) = 0;
    // The end of an update of every device, once: one row per device and the exit code.
    virtual void summary(const std::vector<DeviceResult>& rows, int code) = 0;
    // The events that follow, until the next call, are of the run of the
    // device of this label, one of several written at the same time; empty:
    // of the whole.
    virtual void job(const QString& label) { (void)label; }
};
