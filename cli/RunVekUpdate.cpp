#include "RunVekUpdate.h"

#include "CarriedFirmware.h"
#include "CliFrontEnd.h"
#include "CliOptions.h"
#include "EventKeys.h"
#include "JsonWriter.h"
#include "ListCommand.h"
#include "SignalWatcher.h"
#include "SingleInstanceGuard.h"
#include "StdinLineReader.h"
#include "TextWriter.h"
#include "TraceLog.h"
#include "UpdateAllCommand.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

using namespace Qt::Literals::StringLiterals;

int runVekUpdate(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CliOptions options;
    QString why;
    if (!options.parse(app.arguments(), &why)) {
        std::fprintf(stderr, "vek-update: %s\nTry vek-update --help.\n", qPrintable(why));
        return int(ExitCode::Usage);
    }
    if (options.help) {
        std::fputs(qPrintable(CliOptions::helpText(CliOptions::helpWidth())), stdout);
        return int(ExitCode::Success);
    }
    if (options.version) {
        std::fputs(qPrintable(CarriedFirmware::versionText("vek-update")), stdout);
        return int(ExitCode::Success);
    }
    TraceLog trace;
    if (!trace.install(options.logFile, options.verbose, &why)) {
        std::fprintf(stderr, "vek-update: %s\n", qPrintable(why));
        return int(ExitCode::Usage);
    }
    std::unique_ptr<EventWriter> writer;
    if (options.json)
        writer = std::make_unique<JsonWriter>(stdout);
    else
        writer = std::make_unique<TextWriter>(stdout, stderr, StdinLineReader::stdoutIsTerminal());

    // Only one updater talks to devices at a time; listing port names talks to none.
    SingleInstanceGuard guard;
    if (options.command != CliOptions::Command::List || options.versions) {
        switch (guard.claim()) {
        case SingleInstanceGuard::Claim::Acquired:
            break;
        case SingleInstanceGuard::Claim::Failed:
            writer->error(EventKeys::outcomeKey(EventKeys::CliOutcome::LockFailed),
                          u"Error: Cannot make sure no other updater runs."_s,
                          u"Error: Cannot make sure no other updater runs: no private lock file can be made in %1."_s
                              .arg(guard.directory()),
                          int(ExitCode::Busy), {});
            return int(ExitCode::Busy);
        default:
            writer->error(EventKeys::outcomeKey(EventKeys::CliOutcome::Busy), u"Error: Another updater is running."_s,
                          u"Error: Another VEK Firmware Updater (window or command line) is running. "
                          u"Let it finish, close it and try again."_s,
                          int(ExitCode::Busy), {});
            return int(ExitCode::Busy);
        }
    }
    if (options.command == CliOptions::Command::List)
        return int(runList(options, *writer));

    SignalWatcher watcher;
    if (options.all) {
        UpdateAllCommand all(options, *writer);
        QObject::connect(&watcher, &SignalWatcher::terminationRequested, &all, &UpdateAllCommand::interrupt);
        return int(all.run());
    }
    CliFrontEnd frontEnd(options, *writer);
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &frontEnd, &CliFrontEnd::interrupt);
    return int(frontEnd.run());
}
