#pragma once

#include <QString>
#include <QStringList>

// The command line of vek-update.
struct CliOptions {
    // Each device's run holds a port pair of the process's one MIDI client,
    // which has room for this many pairs and some more.
    static constexpr int kMostJobs = 32;

    enum class Command { None, List, Check, Update };

    Command command = Command::None;
    bool help = false;
    bool version = false;        // the program's version and the firmware it carries
    bool versions = false;       // list: read each device's versions
    bool yes = false;            // update: write without asking
    bool allowDowngrade = false; // update: answer the downgrade question with yes
    bool force = false;          // update: write even when the device is up to date
    bool all = false;            // update: every connected device, one after another
    bool stopOnError = false;    // update --all: stop at the first device that fails
    int jobs = 1;                // update --all: devices written at the same time
    QString jobsText;            // --jobs as given
    bool json = false;
    bool verbose = false;        // the protocol trace on stderr
    QString port;                // a text the device's port name contains (with --all: the devices')
    QString logFile;             // the protocol trace into this file

    // `arguments` as the process got them, program first. False with the
    // reason on bad usage.
    bool parse(const QStringList& arguments, QString* why);

    // Wrapped to `width` columns (Qt wraps the options' own lines to its width).
    static QString helpText(int width);
    // The help's width: COLUMNS when set, else the terminal's, else 80.
    static int helpWidth();
};
