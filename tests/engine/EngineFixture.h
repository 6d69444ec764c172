#pragma once

#include "CommandManager.h"
#include "DeviceConfig.h"
#include "DeviceRunner.h"
#include "FaultPlan.h"
#include "UdfWriter.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryDir;

// The command manager against the device emulator over in-process ports, both
// on the test's thread, with every duration scaled. Records what the engine
// signals and what the device receives, each stamped on the unscaled clock.
namespace enginetest {

// Scale of every duration in these tests; larger in sanitizer builds, which run slower.
double timeScale();
// Runs the following rigs `factor` times slower than the default, for tests that measure times.
void useTimeScale(double factor);
// The same for one scope.
class SlowerScope
{
public:
    explicit SlowerScope(double factor) { useTimeScale(factor); }
    ~SlowerScope() { useTimeScale(1); }
    SlowerScope(const SlowerScope&) = delete;
    SlowerScope& operator=(const SlowerScope&) = delete;
};
// Unscaled milliseconds as real ones, for waits.
int realMs(double nominalMs);

// Reply numbers as one readable line: "3 15 3 1 5 6 7x8 8 9 ... 10", a failure
// marked "!7", runs of one value written "7x8".
QString runs(const QList<int>& ids);

// Expected commandDone sequences: ok(n) is done(false, n), fail(n) done(true, n).
class Seq
{
public:
    Seq& ok(int id, int times = 1);
    Seq& fail(int id);
    // Sectors written one after the other: 6, 7 x blocks, 8, then 9 (13 and 14 for "dice").
    Seq& sectors(int count, int blocks, bool dice = false);
    Seq& then(const Seq& more);
    QList<int> ids() const { return list; }
    QString text() const { return runs(list); }

private:
    QList<int> list;
};

// The device messages of one kind, as the updater sends them.
struct Sent
{
    double ms = 0; // unscaled time since the rig started
    QByteArray bytes;
    int command() const;   // command byte of either form; -1 when too short
    bool isBulk() const;   // bulk dump form
    int number() const;    // sector number of short requests 03/05/06/07, block number of bulk 05
};

// Update data files laid out by the project's own file writer.
namespace files {
QString embeddedPath(const QString& name);
QStringList embeddedNames();
// An area of `sectors` sectors numbered from firstSector, each blocks x blockSize bytes.
UdfWriter::Area area(const QString& name, const QString& version, int firstSector, int sectors, int blocks,
                     int blockSize);
// Writes the file into dir; an empty path when the writer refuses.
QString write(const QTemporaryDir& dir, const QString& fileName, const QVector<UdfWriter::Area>& areas);
// Every sector's data of the file, in ascending sector number, as the device's flash image holds it.
QByteArray sectorImage(const QString& path);
} // namespace files

// What the window does with each commandDone, without the window: identify,
// check the versions, (a user's press of Start) update, restart.
class EngineRig : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Running, Completed, Failed };
    struct Done
    {
        double ms;
        bool error;
        int id;
    };
    struct Event
    {
        double ms;
        int id;
    };

    explicit EngineRig(const DeviceConfig& config = DeviceConfig(), const FaultPlan& faults = FaultPlan());
    ~EngineRig() override;

    // Reads emulator options as the program takes them: "--ng 7:2@5 --no-return".
    static bool applyFaults(FaultPlan* plan, const QString& options, QString* why);

    // Shows the device's ports; false with the reason in the test log.
    bool start();

    CommandManager& engine() { return *manager; }
    DeviceRunner& device() { return *runner; }
    const DeviceConfig& config() const { return deviceConfig; }

    // The window's walk through the tasks from identification to `lastTask`.
    void setUpdateFile(const QString& path) { updatePath = path; }
    void setLastTask(int task) { finalTask = task; }
    // Answer 1 to the next `times` failures of request id.
    void answerRetry(int id, int times) { retryAnswers[id] = times; }
    // After a final failure, runs the events of this many unscaled ms inside the
    // commandDone slot, as a modal warning box does.
    void setModalMs(int ms) { modalMs = ms; }
    void runLikeWindow();

    Outcome outcome() const { return result; }
    // Waits (on the real clock, generously) until the run has an outcome.
    bool waitOutcome(int nominalMs);
    // Waits until `count` commandDone have arrived.
    bool waitDones(int count, int nominalMs);
    // Waits until done() holds.
    bool waitUntil(const std::function<bool()>& done, int nominalMs);
    // Waits this long and says whether the engine kept still meanwhile: no
    // signal at all, so no request either (each one is announced).
    bool quietFor(int nominalMs);
    // Whether something happened while a modal box of a final failure was open.
    bool busyWhileModal() const { return modalSawEvents; }

    double now() const;
    QList<Done> dones() const { return doneList; }
    QList<int> doneIds() const;
    QList<Event> requests() const { return requestList; }
    QList<int> requestIds() const;
    QList<int> progress() const { return progressList; }
    // Messages the device received, in order; only those with the given command when >= 0.
    QList<Sent> received(int command = -1, bool bulk = false) const;
    QStringList deviceTrace() const { return trace; }
    // How often the engine wrote this exact trace line since the rig was made.
    int traceCount(const QString& line) const;
    // The last lines of the device's trace and the engine's signals, for failure messages.
    QString story() const;
    // Version checks the window would make, taken at each done(false, 1).
    QList<bool> differentVersions() const { return versionChecks; }
    // The model ID as the window reads it at the identification's done; -1 before.
    int identifiedModel() const { return identified; }

private:
    void onDone(bool error, int id, int* answer);
    void record(const QString& line);
    int signalCount() const;

    DeviceConfig deviceConfig;
    QElapsedTimer clock;
    std::unique_ptr<DeviceRunner> runner;
    std::unique_ptr<CommandManager> manager;
    QList<Done> doneList;
    QList<Event> requestList;
    QList<int> progressList;
    QList<Sent> sent;
    QStringList trace;
    QStringList engineLog;

    QString updatePath;
    int finalTask = 3; // eTask_Restart
    QMap<int, int> retryAnswers;
    int modalMs = 0;
    bool modalSawEvents = false;
    bool scripted = false;
    Outcome result = Outcome::Running;
    QList<bool> versionChecks;
    int identified = -1;
};

} // namespace enginetest
