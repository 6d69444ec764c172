#pragma once

#include "JackServer.h"
#include "LoadGenerator.h"
#include "SoakOptions.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <memory>

class FigureLog;
class JackDeviceSide;
class UpdaterRun;

// vek-update against the emulator process on a private asynchronous JACK
// server, many runs in a row, each bounded in time; every run that does not
// end as it should is printed with its trace, and the counts become figures.
// Update: a whole update of a fresh device per run. Check: the version check
// against one device, for crashes and hangs at exit.
class Soak
{
public:
    Soak(const SoakOptions& options, FigureLog* figures);
    ~Soak();

    Soak(const Soak&) = delete;
    Soak& operator=(const Soak&) = delete;

    // Runs the soak and records its figures; false with the reason when it
    // could not run (its figures are then recorded as not measured).
    bool run(QString* why);

    enum class Outcome { Completed, Lost, Crashed, Hung, HungAtExit, Failed };
    static constexpr int kOutcomes = 6;

private:
    bool setUp(QString* why);
    bool startCheckDevice(QString* why);
    void updateOnce(int index);
    void checkOnce(int index);
    // Counts the run, prints it and, when it failed, its story.
    void finish(int index, Outcome outcome, const QString& why, const UpdaterRun& run, const QString& runDir,
                const QString& deviceLog, qint64 deviceFrom);
    // What the run's end says, before anything is compared with the device.
    Outcome judge(const UpdaterRun& run, QString* why) const;
    void report(int index, Outcome outcome, const QString& why, const UpdaterRun& run, const QString& runDir,
                const QString& deviceLog, qint64 deviceFrom);
    void keep(const QString& name, const QByteArray& data) const;
    const char* modeName() const; // "update" or "check"
    QString runName(int index) const;
    QString makeRunDir(int index) const;
    // For a run's story: the device's process ended by itself; nothing while it runs.
    static QString deviceEnd(JackDeviceSide* device);
    // The stack from the core of a device process that ended by a signal;
    // nothing for one that exited.
    static QString deviceStack(JackDeviceSide* device);
    static void printDeviceStack(const QString& stack);
    void printProgress(int index, const UpdaterRun& run) const;
    int count(Outcome outcome) const { return tally[std::size_t(outcome)]; }
    void recordFigures();
    void recordNothing();
    // A figure of the soak; `runs` -1: not measured.
    void record(const char* what, int runs);

    const SoakOptions& options;
    FigureLog* figures;
    JackServer jack;
    LoadGenerator load;
    QTemporaryDir workDir;    // a directory per run
    QTemporaryDir runtimeDir; // the updaters' private per-user directory
    QProcessEnvironment environment;
    QByteArray expectedFlash;
    std::unique_ptr<JackDeviceSide> checkDevice; // check: one device for every run
    std::array<int, kOutcomes> tally{};
    QStringList failures; // "run 7: lost"
    int deviceEnds = 0; // device processes that ended by themselves
};
