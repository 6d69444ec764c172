#include "Midi.h"
#include "ModelCatalogue.h"
#include "SignalWatcher.h"
#include "SingleInstanceGuard.h"
#include "TraceCategory.h"
#include "UpdateSequence.h"
#include "UpdaterDlg.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

const char kHelp[] = R"(Usage: vek-firmware-updater [ARGUMENT]
Update the firmware of a VEK USB MIDI control surface (VEK-MX, VEK-ST, VEK-RN,
VEK-LV, VEK-KN or VEK-BT) over MIDI System Exclusive.

Connect one device and start the program. It finds the device among the
system's MIDI ports (on Linux those of the ALSA sequencer and of a running JACK
server), shows its model and firmware version, and offers Start when the
firmware it carries differs. Keep the device connected until the update is
complete. The firmware images are compiled into the program; it writes no files.

Only one updater runs for a user at a time: a second copy hands its first
ARGUMENT over to the running window, which comes to the front, and ends without
a window of its own. When the updater running is one that takes no hand-over (a
vek-update run, or a window that does not answer), it says so in a box instead.

Ctrl+C and SIGTERM act as the window's close button: they close it before Start
and after the end; during the update they are refused and the update goes on.

Options:
  --port TEXT  take the device whose input and output port names contain TEXT
               (ignoring case) instead of looking for the known names; for a
               device that is "not detected" under a name of its own
  -v, --verbose
               print the protocol trace on stderr (the logging category
               vek.trace, which QT_LOGGING_RULES can set as well)
  -h, --help   show this text and end

Exit status is 0, 2 for a --port without its TEXT, or 9 when another updater
runs (or none can be ruled out); errors of the update are shown in the window.
For terminals and scripts see vek-update(1); when no device is detected,
vek-ports(1) lists every MIDI port the updater sees.
)";

// Asked before the guard, so that --help answers even while another copy runs.
bool optionGiven(int argc, char* argv[], const char* shortName, const char* longName)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], longName) == 0 || std::strcmp(argv[i], shortName) == 0)
            return true;
    }
    return false;
}

// The TEXT of "--port TEXT"; false when --port has no text after it.
bool portOption(int argc, char* argv[], QString* text)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") != 0)
            continue;
        if (i + 1 >= argc || argv[i + 1][0] == '\0')
            return false;
        *text = QString::fromLocal8Bit(argv[i + 1]);
    }
    return true;
}

// The same number as vek-update's for another updater running.
constexpr int kExitAnotherUpdater = 9;

const QString kAnotherUpdater = QStringLiteral(
    "Error: Another VEK Firmware Updater is running (on the command line, or a window that does not answer).\n"
    "Let it finish, close it and try again.");

QString noLockText(const QString& directory)
{
    return directory.isEmpty()
        ? QStringLiteral("Error: Cannot make sure that no other updater runs:\n"
                         "no private directory for the lock file can be made.")
        : QStringLiteral("Error: Cannot make sure that no other updater runs:\n"
                         "no lock file can be made in %1.").arg(directory);
}

// Started from a menu, a copy that ended without a word would leave the user
// guessing: a box says why it does not run.
int refuseToRun(int argc, char* argv[], const QString& text)
{
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("VEK Firmware Updater"), text, QMessageBox::Ok);
    box.setWindowIcon(QIcon(QPixmap(catalogue::windowIcon)));
    // As the window's close button would, a signal closes the box.
    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &box, &QMessageBox::reject);
    // Once signals are watched: one sent after this line closes the box.
    std::fprintf(stderr, "vek-firmware-updater: %s\n", qPrintable(QString(text).replace(u'\n', u' ')));
    box.exec();
    return kExitAnotherUpdater;
}

} // namespace

int main(int argc, char* argv[])
{
    if (optionGiven(argc, argv, "-h", "--help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    QString port;
    if (!portOption(argc, argv, &port)) {
        std::fputs("vek-firmware-updater: --port needs a TEXT, a part of the device's port names\n", stderr);
        return 2;
    }
    platform::keepTraceLinesBare();
    if (optionGiven(argc, argv, "-v", "--verbose"))
        platform::setTraceEnabled(true);
    // Settled before any application object exists: a later copy hands over
    // its first argument and ends without a window or a display.
    SingleInstanceGuard guard;
    const QByteArray argument = (argc > 1 && argv[1]) ? QByteArray(argv[1]) : QByteArray();
    switch (guard.claimOrHandOver(argument)) {
    case SingleInstanceGuard::Claim::Acquired:
        break;
    case SingleInstanceGuard::Claim::HandedOver:
        return 0;
    case SingleInstanceGuard::Claim::Running:
        return refuseToRun(argc, argv, kAnotherUpdater);
    case SingleInstanceGuard::Claim::Failed:
        return refuseToRun(argc, argv, noLockText(guard.directory()));
    }

    // A MIDI service's first client takes tens of milliseconds to make: it is
    // made while Qt starts, so the device's first port open finds it ready.
    platform::prepareMidiPorts();
    QApplication app(argc, argv);
    SignalWatcher watcher;
    // Later copies keep trying while we start up; requests wait for the dialog's loop.
    guard.listen();
    {
        UpdaterDlg dialog;
        if (!port.isEmpty()) {
            UpdateSequence::Options choices;
            choices.portName = port;
            dialog.sequence().setOptions(choices);
        }
        QObject::connect(&guard, &SingleInstanceGuard::activationRequested, &dialog,
                         [&dialog](const QByteArray& laterArgument) {
                             qCDebug(lcVekTrace) << "Updater: brought to the front for a later copy, argument"
                                                 << laterArgument;
                             dialog.bringToFront();
                         });
        QObject::connect(&watcher, &SignalWatcher::terminationRequested, &dialog, [&dialog](int signalNumber) {
            // Every loop ends, a box's too: one left open over the closed
            // window would keep the process.
            if (dialog.closeForSignal(signalNumber))
                QApplication::exit(0);
        });
        dialog.exec();
    }
    // The dialog has let the device go: the next updater may start.
    guard.release();
    return 0;
}
