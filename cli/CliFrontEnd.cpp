/*
 * Runs one check or update from the command line by driving an UpdateSequence and turning its
 * callbacks into events of the EventWriter and an exit code. launch() settles which port to use,
 * or refuses, and queues start(); from then on the sequence reports from the event loop. Flags set
 * by the phases (`writing`, `rebooting`, `seen.writing`) decide what a later version read,
 * progress step or interrupt means. Each end goes through fail() or succeed() into finish(), which
 * sets `over`, stops the loop and emits finished(). `seen` gathers what was learned on the way.
 */
#include "CliFrontEnd.h"

#include "CommandManager.h"
#include "DeviceDirectory.h"
#include "DeviceText.h"
#include "EventKeys.h"
#include "EventWriter.h"
#include "ModelCatalogue.h"
#include "NoMidiSystem.h"
#include "UpdateFile.h"
#include "UpdateSequence.h"

#include "StdinLineReader.h"

#include <QTimer>

#include <array>


using namespace Qt::Literals::StringLiterals;

namespace {

using Outcome = UpdateView::Outcome;
using EventKeys::CliOutcome;
using EventKeys::Notice;

const QString kLatestInstalled = u"The latest firmware is already installed."_s;
// Starts with a line break because it is appended to a status line to make the longer detail.
const QString kCheckConnection = u"\nPlease check the connection and reboot this software."_s;

// The code is not the last word for a declined downgrade: runEnded() ends a check with Success
// there, and only an update with DowngradeRefused.
struct OutcomeEnd {
    ExitCode code;
    QString status; // the status line
    QString detail; // the whole message of a failure; the status line when empty
};

// Indexed by UpdateView::Outcome.
const std::array<OutcomeEnd, UpdateView::kOutcomeCount> kOutcomeEnds{{
    {ExitCode::Success, u"Completed!"_s, {}},
    {ExitCode::Success, kLatestInstalled, {}},
    {ExitCode::DowngradeRefused, kLatestInstalled, {}},
    {ExitCode::Corrupted, u"Error: Update data is corrupted."_s, {}},
    {ExitCode::NotDetected, u"Error: VEK is not detected."_s, u"Error: VEK is not detected."_s + kCheckConnection},
    {ExitCode::Lost, u"Error: Communication with VEK was lost."_s,
     u"Error: Communication with VEK was lost."_s + kCheckConnection},
    {ExitCode::InvalidModel, u"Error: Invalid model ID detected."_s, {}},
    {ExitCode::UpdateFailed, u"Error: Update failed."_s,
     u"Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again."_s},
    // Its detail names the two devices (runEnded).
    {ExitCode::Usage, u"Error: Another VEK is in update mode."_s, {}},
    {ExitCode::UpdateFailed, u"Error: VEK cannot be told from another device."_s,
     u"Error: VEK cannot be told from another device.\nIt left for update mode or for its restart, and more than one "
     u"VEK that could be it appeared; none of them was taken for it, and its update counts as failed.\nDisconnect the "
     u"other devices of its model and run the update again."_s},
    // Its detail names each MIDI system and what it said (runEnded).
    {ExitCode::NoMidiSystem, noMidiSystem::status(), {}},
}};

// The line of each phase, indexed by UpdateView::Phase; empty: none.
const std::array<QString, 5> kPhaseLines{
    QString(), u"Erasing..."_s, u"Writing..."_s, u"Rebooting..."_s, QString(),
};

// Has no exit code: updateOffered() derives it from the offer. The outcome can come from either
// enum, CliOutcome or UpdateView::Outcome.
struct OfferEnd {
    EventKeys::OutcomeValue outcome;
    QString line;
};

// How a check ends when the device can be updated, indexed by UpdateView::Offer.
const std::array<OfferEnd, 3> kOfferEnds{{
    {CliOutcome::NewFirmware, u"New firmware is available."_s},
    {Outcome::UpToDate, kLatestInstalled},
    {Outcome::UpToDate, kLatestInstalled},
}};

const QString kRecovering = u"The device is in update mode: an earlier update did not complete. "
                            u"Recovering it by writing the firmware again."_s;
const QString kRecoverHint = u"The device is in update mode: an earlier update did not complete. "
                             u"\"vek-update update\" recovers it."_s;
const QString kWriteQuestion = u"Write the firmware now? Keep the device connected until the update is complete. [y/N]"_s;
const QString kForcing = u"The device reports this firmware as installed (or no usable version); --force writes it again."_s;
const QString kDowngrading = u"The device's firmware is newer than the one this updater carries; --allow-downgrade writes the older one."_s;
const QString kDowngradeHint = u"The device's firmware is newer than the one this updater carries; "
                               u"\"vek-update update --allow-downgrade\" writes the older one."_s;
const QString kDowngradeRefused = u"Downgrade refused: the device's firmware is newer than the one this updater "
                                  u"carries. Use --allow-downgrade to write the older one."_s;
const QString kCancelled = u"Cancelled."_s;
const QString kNothingWritten = u"Cancelled: nothing was written."_s;
const QString kAbandoned = u"Interrupted during the update: the device stays in update mode. "
                           u"Run \"vek-update update\" to recover it."_s;
// The restart was requested: the device may be back with what was written.
const QString kAbandonedRebooting = u"Interrupted after the restart was requested: the device may be back "
                                    u"with the new firmware. Run \"vek-update check\" to see what it runs."_s;
const QString kServerGone = u"\nThe MIDI server went away during the run: nothing more reached the device. "
                            u"Start the server again, then run vek-update again."_s;
const QString kVersionArrow = u" -> "_s;
const QString kPleaseWait = u"Please wait until the update process is complete."_s;
// Longer is no yes.
constexpr qsizetype kLongestAnswer = 256;

} // namespace

// Both `options` and `writer` are used until the run has ended, and nothing is opened or written
// before launch().
CliFrontEnd::CliFrontEnd(const CliOptions& options, EventWriter& writer, QObject* parent)
    : QObject(parent)
    , options(options)
    , writer(writer)
{
    // interrupt() takes its times from this clock, so it must run before the first interrupt can
    // come.
    clock.start();
}

// As a child, the sequence would otherwise be deleted by QObject's destructor, when the members
// its callbacks use are already gone. Deleting a null sequence, after a launch that refused, does
// nothing.
CliFrontEnd::~CliFrontEnd()
{
    // The sequence and its command manager go first: they may still report to this view.
    delete sequence;
}

// Call before launch(), which copies the update-mode name into the sequence's options. An empty
// expected model switches off the comparison in modelIdentified().
void CliFrontEnd::setDevice(const QString& updateModeName, const QString& expectedModel)
{
    this->updateModeName = updateModeName;
    this->expectedModel = expectedModel;
}

// Call before launch() as well; the two turns are handed on to the sequence unread.
void CliFrontEnd::setTurns(const QString& entry, const QString& restart)
{
    entryTurn = entry;
    restartTurn = restart;
}

ExitCode CliFrontEnd::run()
{
    launch();
    // A refusal in launch() has already called loop.exit(), which has no effect on a loop that is
    // not running yet; entering it now would wait for an end that has already happened.
    if (!over)
        loop.exec();
    return exitCode;
}

// Refusals here come before any sequence exists, so no port has been opened for it. The sequence
// is created only once the choice of port is clear.
void CliFrontEnd::launch()
{
    UpdateSequence::Options choices;
    if (options.port.isEmpty()) {
        // Which of several to write is the user's choice, never a guess.
        const DeviceDirectory ports;
        const std::vector<VekDevice> devices = ports.vekDevices();
        // No device at all is not refused here: with none or one the port name stays empty and the
        // search is left to the sequence. Several are refused for a check too, only without the
        // hint about --all.
        if (devices.size() > 1) {
            QString list;
            for (const VekDevice& d : devices)
                list += u"\n  %1  %2  %3  (--port \"%4\")"_s.arg(d.model).arg(d.instance).arg(d.port, ports.pinText(d));
            fail(CliOutcome::SeveralDevices, ExitCode::Usage, u"Error: Several VEK devices are connected."_s,
                 u"Error: %1 VEK devices are connected (model, instance, port):%2\nNothing was written. Choose "
                 u"one with --port TEXT, a text that only its port names contain%3."_s
                     .arg(devices.size())
                     .arg(list, updating() ? u", or update each of them with \"vek-update update --all\""_s
                                            : QString()));
            return;
        }
    } else {
        // Exactly one port per direction, never a guess.
        const DeviceDirectory ports;
        const QStringList inputs = ports.inputsContaining(options.port);
        const QStringList outputs = ports.outputsContaining(options.port);
        // Tested before the empty lists, so that a missing MIDI system gets its own exit code
        // instead of passing for a device that is not there.
        if (ports.noMidiSystem()) {
            fail(Outcome::NoMidiSystem, ExitCode::NoMidiSystem, noMidiSystem::status(),
                 noMidiSystem::detail(ports.systems()));
            return;
        }
        // One missing direction is enough to refuse, since the device needs both. When both are
        // missing, the message names the input.
        if (inputs.isEmpty() || outputs.isEmpty()) {
            fail(Outcome::NotDetected, ExitCode::NotDetected, u"Error: VEK is not detected."_s,
                 u"Error: No MIDI %1 port name contains \"%2\"."_s
                     .arg(inputs.isEmpty() ? u"input"_s : u"output"_s, options.port));
            return;
        }
        if (inputs.size() > 1 || outputs.size() > 1) {
            QStringList all = inputs + outputs;
            // A device often has the same name in both directions. With inputs A and B and outputs
            // A and B the message lists A, B and not A, B, A, B.
            all.removeDuplicates();
            fail(CliOutcome::PortAmbiguous, ExitCode::Usage, u"Error: The --port text matches several ports."_s,
                 u"Error: \"%1\" is contained in several port names: %2. Give a text only one of them contains."_s
                     .arg(options.port, DeviceText::shown(all.join(u", "_s))));
            return;
        }
        choices.portName = options.port;
    }
    // --force counts for an update only; a check with it still treats firmware that is already
    // installed as current.
    choices.offerWhenCurrent = updating() && options.force;
    choices.updateModeName = updateModeName;
    choices.entryTurn = entryTurn;
    choices.restartTurn = restartTurn;
    sequence = new UpdateSequence(*this, this);
    sequence->setOptions(choices);
    // Queued so that run() is inside loop.exec() before the sequence can report; an end reached in
    // start() then has a running loop to stop.
    QTimer::singleShot(0, this, &CliFrontEnd::start);
}

void CliFrontEnd::start()
{
    // May call back into this object before it returns and end the run, hence the test of `over`
    // right after it.
    sequence->slotStartSequence();
    if (over || sequence->isFinished())
        return;
    // The port pair is open and the model is being asked for.
    const QString name = sequence->commandManager().getSearchName();
    const DeviceDirectory ports;
    const QStringList inputs = ports.inputsContaining(name);
    const QString open = sequence->commandManager().getOpenInName();
    // Either sign is enough: the name that was searched for, or the port that was actually opened.
    updateMode = DeviceDirectory::isUpdateModeName(name) || ports.isInUpdateMode(open);
    seen.inUpdateMode = updateMode;
    const QString openOut = sequence->commandManager().getOpenOutName();
    // Each direction falls back in steps: the opened port's name, else the first port containing
    // the searched name, else the searched name itself.
    writer.found(open.isEmpty() ? inputs.value(0, name) : open,
                 openOut.isEmpty() ? ports.outputsContaining(name).value(0, name) : openOut, ports.backendOf(name),
                 updateMode);
    if (!updateMode)
        return;
    if (updating())
        writer.notice(EventKeys::noticeKey(Notice::Recovering), kRecovering);
    else
        writer.notice(EventKeys::noticeKey(Notice::InUpdateMode), kRecoverHint);
    if (updating()) {
        // Its versions say nothing about what it holds now: write whatever they say.
        UpdateSequence::Options choices;
        // The options are passed as a whole set, so the choices made in launch() are repeated; one
        // left out here would be handed over with its default value. Only offerWhenCurrent
        // differs: it is on even without --force.
        choices.portName = options.port;
        choices.offerWhenCurrent = true;
        choices.updateModeName = updateModeName;
        choices.entryTurn = entryTurn;
        choices.restartTurn = restartTurn;
        sequence->setOptions(choices);
    }
}

// `model` indexes the name table directly, so it must be a valid index of it.
void CliFrontEnd::modelIdentified(int model, int)
{
    const QString modelName = catalogue::modelNameTable[std::size_t(model)];
    seen.model = modelName;
    // Written before the comparison, so the output names the model that was found even when it is
    // then refused.
    writer.identified(modelName);
    if (!expectedModel.isEmpty() && modelName != expectedModel) {
        fail(Outcome::InvalidModel, ExitCode::InvalidModel, u"Error: Invalid model ID detected."_s,
             u"Error: The device under \"%1\" reports the model ID of a %2, not of a %3; nothing was written."_s
                 .arg(options.port, modelName, expectedModel));
    }
}

// The same callback serves reads before, during and after the update; the flags set by
// phaseChanged() tell which one this is.
void CliFrontEnd::versionsRead(const QString& device, const QString& fileVersion)
{
    const QString file = fileVersion.isEmpty() ? QString() : u'V' + fileVersion;
    const bool afterRestart = rebooting;
    // `rebooting` has to be tested first: `seen.writing` stays true after the restart, so the
    // other order would file the final versions under update mode.
    if (rebooting) {
        seen.after = device;
    } else if (seen.writing) {
        // Read in update mode.
        seen.inUpdateMode = true;
    } else {
        seen.before = device;
        seen.file = file;
    }
    const CommandManager& manager = sequence->commandManager();
    // With no areas in the update file the pointer is null, and the file side of each pair stays
    // without a version.
    const UFData* carried = manager.getUpdateFile().data.areas.isEmpty() ? nullptr : &manager.getUpdateFile().data;
    const QList<AreaVersionPair> areas = AreaVersionPair::pair(manager.getDeviceVersions(), carried);
    const QString text = file.isEmpty() ? device : device + kVersionArrow + file;
    // The sequence reads the versions again in every task; the same line is
    // said once, except that what the device runs after its restart is always said.
    if (text == versionLine && !(afterRestart && !restartVersionsSaid))
        return;
    // When --force writes the same firmware again, the text after the restart can equal the one
    // before it. The first such read is still written, then restartVersionsSaid makes further
    // equal ones silent.
    versionLine = text;
    restartVersionsSaid = restartVersionsSaid || afterRestart;
    writer.versions(text, areas);
}

// A phase that is skipped returns before the flags below, so they keep what the last announced
// phase set.
void CliFrontEnd::phaseChanged(Phase phase)
{
    const QString& line = kPhaseLines[std::size_t(phase)];
    // A retry of the update-mode entry erases again, a restart asked again
    // reboots again; each is said once.
    if (line.isEmpty() || ((phase == Phase::Erasing || phase == Phase::Rebooting) && phase == shown))
        return;
    // Only the phase announced last is remembered: Erasing, Erasing gives one line, but Erasing,
    // Writing, Erasing gives three.
    shown = phase;
    // From the update-mode entry on; beside other devices a run may wait
    // for its turn before it, and an interrupt then has touched nothing.
    seen.writing = seen.writing || phase == Phase::Erasing;
    writer.phase(EventKeys::kPhases[std::size_t(phase)].key, line);
    // Follows the current phase, unlike `rebooting` below, which stays set once the restart was
    // requested because later reads and interrupts depend on it.
    writing = phase == Phase::Writing;
    rebooting = rebooting || phase == Phase::Rebooting;
    seen.inUpdateMode = seen.inUpdateMode && !rebooting;
}

// Steps reported outside the writing phase are dropped, and so is a total of zero, which has no
// meaningful share.
void CliFrontEnd::progressChanged(int value, int total)
{
    if (writing && total > 0)
        writer.progress(value, total);
}

// For a check the offer is the result and ends the run. Only newer firmware gives the
// UpdateAvailable exit code, so a script can tell it from Success without reading the text.
void CliFrontEnd::updateOffered(Offer why)
{
    if (!updating()) {
        const OfferEnd& end = kOfferEnds[std::size_t(why)];
        succeed(end.outcome, end.line, why == Offer::NewerFirmware ? ExitCode::UpdateAvailable : ExitCode::Success);
        return;
    }
    askToWrite(why);
}

void CliFrontEnd::askToWrite(Offer why)
{
    // Same firmware in update mode gets no notice here, because start() has already said that the
    // device is being recovered.
    if (why == Offer::Downgrade)
        writer.notice(EventKeys::noticeKey(Notice::Downgrading), kDowngrading);
    else if (why == Offer::SameFirmware && !updateMode)
        writer.notice(EventKeys::noticeKey(Notice::Forcing), kForcing);
    if (options.yes) {
        startWriting();
        return;
    }
    writer.question(EventKeys::kQuestions[std::size_t(EventKeys::Question::Write)].key, kWriteQuestion);
    // The lines after this answer are the answers to the questions about the
    // next devices of update --all: the reader takes only its own.
    answerReader = new StdinLineReader(kLongestAnswer, this);
    // Returns to the event loop while the user thinks; the run goes on in readAnswer().
    connect(answerReader, &StdinLineReader::lineRead, this, &CliFrontEnd::readAnswer);
}

// Called from the reader's own signal, so the reader is deleted later and not on the spot.
void CliFrontEnd::readAnswer(const QByteArray& answer)
{
    // A line, or the end of the input (which answers no).
    answerReader->deleteLater();
    answerReader = nullptr;
    // Case and surrounding blanks do not matter: " YES " writes, while an empty line or "yes
    // please" cancels.
    const QByteArray word = answer.trimmed().toLower();
    if (word == "y" || word == "yes")
        startWriting();
    else
        fail(CliOutcome::Cancelled, ExitCode::Cancelled, kCancelled, kNothingWritten);
}

// With --yes this is reached from within updateOffered(). The queued call is dropped by Qt if the
// sequence is deleted before it is delivered.
void CliFrontEnd::startWriting()
{
    // Not from inside the sequence's own call that offered it.
    QMetaObject::invokeMethod(sequence, &UpdateSequence::slotStartBtnClicked, Qt::QueuedConnection);
}

void CliFrontEnd::otherDevicesConnected(int)
{
    // Never told: with several devices and no port chosen, run() refuses.
}

// Only stores the message; runEnded() reports it when the outcome is OtherInUpdateMode, so this
// has to be called first.
void CliFrontEnd::otherDeviceInUpdateMode(const QString& device, const QString& other)
{
    // The text that chooses the other device alone, for the line that recovers it.
    const DeviceDirectory ports;
    QString choice;
    for (const VekDevice& d : ports.vekDevices()) {
        if (d.port == other)
            choice = ports.pinText(d);
    }
    // Without a text that singles out the other device, a --port command cannot be suggested, so
    // the hint falls back to --all.
    const QString recover = choice.isEmpty()
        ? u"\"vek-update update --all\" writes its firmware again first"_s
        : u"\"vek-update update --port '%1'\" writes its firmware again (so does \"vek-update update --all\")"_s.arg(
              choice);
    conflict = u"Error: A VEK is in update mode under \"%2\", and the update-mode ports of the device under \"%1\" "
               u"could not be told from its ports. Nothing was written.\nRecover it first: %3."_s
                   .arg(device, other, recover);
}

// Maps the sequence's outcome to one call of fail() or succeed(). The two outcomes handled first
// have details that are known only at run time, so the table's text is not enough for them.
void CliFrontEnd::runEnded(End end)
{
    const OutcomeEnd& text = kOutcomeEnds[std::size_t(end.outcome)];
    if (end.outcome == Outcome::OtherInUpdateMode) {
        fail(end.outcome, text.code, text.status, conflict);
        return;
    }
    if (end.outcome == Outcome::NoMidiSystem) {
        fail(end.outcome, text.code, text.status, noMidiSystem::detail(end.midiSystems));
        return;
    }
    // Declining a downgrade is a normal result for a check, which was never going to write, but a
    // refusal for an update.
    if (text.code == ExitCode::Success || (end.outcome == Outcome::DowngradeDeclined && !updating())) {
        succeed(end.outcome, text.status, ExitCode::Success);
    } else if (end.outcome == Outcome::DowngradeDeclined) {
        fail(end.outcome, text.code, text.status, kDowngradeRefused);
    } else {
        // versionsAfterRestart() is asked for any failure that gets here, and adds nothing unless
        // the versions read did not match.
        const QString detail = text.detail.isEmpty() ? text.status : text.detail;
        fail(end.outcome, text.code, text.status, end.midiServerGone ? detail + kServerGone : detail,
             versionsAfterRestart());
    }
}

QList<AreaVersionPair> CliFrontEnd::versionsAfterRestart() const
{
    QList<AreaVersionPair> pairs;
    const CommandManager& manager = sequence->commandManager();
    if (manager.getVersionRead() != CommandManager::VersionRead::Mismatch)
        return pairs;
    // An empty device version becomes "none", so fail() prints for an area X written as 1.00:
    // "After the restart the device reports X no version; the update wrote 1.00."
    for (const CommandManager::VersionMismatch& m : manager.getVersionMismatches())
        pairs.append({m.area, m.device.isEmpty() ? std::nullopt : std::optional<QString>(m.device), m.file});
    return pairs;
}

// Answers at once and never waits for the user: false for a check, with the hint, and for an
// update whatever --allow-downgrade says.
bool CliFrontEnd::ask(Question)
{
    // The downgrade's is the only question, answered up front.
    if (!updating())
        writer.notice(EventKeys::noticeKey(Notice::DowngradePossible), kDowngradeHint);
    return updating() && options.allowDowngrade;
}

// An idle run is cancelled at once. A busy one is first asked to close, and is abandoned only when
// enough interrupts come close together.
void CliFrontEnd::interrupt()
{
    if (over)
        return;
    if (!sequence || !sequence->isBusy()) {
        fail(CliOutcome::Cancelled, ExitCode::Cancelled, kCancelled, kNothingWritten);
        return;
    }
    const qint64 now = clock.elapsed();
    interrupts.append(now);
    // Keeps the interrupts within the window that ends now. One exactly as old as the window still
    // counts, one a millisecond older is dropped; `now` itself stays, so the list is not empty
    // afterwards.
    while (!interrupts.isEmpty() && now - interrupts.first() > kInterruptWindowMs)
        interrupts.removeFirst();
    // Leaves without the sequence's consent. The message depends on whether the restart was
    // already requested, since that decides what the device may be running.
    if (interrupts.size() >= kInterruptsToAbandon) {
        fail(CliOutcome::Abandoned, ExitCode::Cancelled, kCancelled, rebooting ? kAbandonedRebooting : kAbandoned);
        return;
    }
    if (!sequence->requestClose())
        writer.notice(EventKeys::noticeKey(Notice::PleaseWait), kPleaseWait);
}

// The first end stands: a failure reported after it writes no second error event and leaves `seen`
// as it was.
void CliFrontEnd::fail(EventKeys::OutcomeValue outcome, ExitCode code, const QString& text, const QString& detail,
                       const QList<AreaVersionPair>& versions)
{
    if (over)
        return;
    seen.failure = text;
    seen.outcome = EventKeys::outcomeKey(outcome);
    QString message = detail;
    // One more line for each area that differs; with the default empty list the message is just
    // the detail.
    for (const AreaVersionPair& v : versions)
        message += u"\nAfter the restart the device reports %1 %2; the update wrote %3."_s
                       .arg(v.area, v.device ? DeviceText::shown(*v.device) : u"no version"_s, v.file.value_or(QString()));
    writer.error(seen.outcome, text, message, int(code), versions);
    finish(code);
}

void CliFrontEnd::succeed(EventKeys::OutcomeValue outcome, const QString& text, ExitCode code)
{
    // `seen` is filled before finish(), so whoever handles finished() finds the outcome there.
    seen.outcome = EventKeys::outcomeKey(outcome);
    writer.done(seen.outcome, text, int(code));
    finish(code);
}

void CliFrontEnd::finish(ExitCode code)
{
    if (over)
        return;
    // State first, signals last: a slot connected to finished() already sees the run as over, with
    // its exit code. After a refusal in launch() the loop is not running, and run() returns
    // `exitCode` without it.
    over = true;
    exitCode = code;
    loop.exit(int(code));
    emit finished();
}
