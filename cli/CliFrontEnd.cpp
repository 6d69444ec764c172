#include "CliFrontEnd.h"

#include "CommandManager.h"
#include "DeviceDirectory.h"
#include "EventWriter.h"
#include "UpdateSequence.h"

#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct OutcomeExit {
    UpdateSequence::Outcome outcome;
    ExitCode code;
};

constexpr OutcomeExit kOutcomeExits[] = {
    {UpdateSequence::Outcome::Completed, ExitCode::Success},
    {UpdateSequence::Outcome::UpToDate, ExitCode::Success},
    {UpdateSequence::Outcome::DowngradeDeclined, ExitCode::DowngradeRefused},
    {UpdateSequence::Outcome::Corrupted, ExitCode::Corrupted},
    {UpdateSequence::Outcome::NotDetected, ExitCode::NotDetected},
    {UpdateSequence::Outcome::Lost, ExitCode::Lost},
    {UpdateSequence::Outcome::InvalidModel, ExitCode::InvalidModel},
    {UpdateSequence::Outcome::UpdateFailed, ExitCode::UpdateFailed},
};

ExitCode exitCodeOf(UpdateSequence::Outcome outcome)
{
    for (const OutcomeExit& row : kOutcomeExits) {
        if (row.outcome == outcome)
            return row.code;
    }
    return ExitCode::UpdateFailed;
}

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
const QString kVersionArrow = u" -> "_s;
// Longer is no yes.
constexpr qsizetype kLongestAnswer = 256;

} // namespace

CliFrontEnd::CliFrontEnd(const CliOptions& options, EventWriter& writer, QObject* parent)
    : QObject(parent)
    , options(options)
    , writer(writer)
{
    clock.start();
}

CliFrontEnd::~CliFrontEnd()
{
    // The sequence and its command manager go first: they may still report to this view.
    delete sequence;
}

void CliFrontEnd::setDevice(const QString& updateModeName, const QString& expectedModel)
{
    this->updateModeName = updateModeName;
    this->expectedModel = expectedModel;
}

ExitCode CliFrontEnd::run()
{
    UpdateSequence::Options choices;
    if (!options.port.isEmpty()) {
        // Exactly one port per direction, never a guess.
        const DeviceDirectory ports;
        const QStringList inputs = ports.inputsContaining(options.port);
        const QStringList outputs = ports.outputsContaining(options.port);
        if (inputs.isEmpty() || outputs.isEmpty()) {
            fail(ExitCode::NotDetected, u"Error: VEK is not detected."_s,
                 u"Error: no MIDI %1 port name contains \"%2\"."_s
                     .arg(inputs.isEmpty() ? u"input"_s : u"output"_s, options.port));
            return exitCode;
        }
        if (inputs.size() > 1 || outputs.size() > 1) {
            QStringList all = inputs + outputs;
            all.removeDuplicates();
            fail(ExitCode::Usage, u"Error: --port text matches several ports."_s,
                 u"Error: \"%1\" is contained in several port names: %2. Give a text only one of them contains."_s
                     .arg(options.port, all.join(u", "_s)));
            return exitCode;
        }
        choices.portName = options.port;
    }
    choices.offerWhenCurrent = updating() && options.force;
    choices.updateModeName = updateModeName;
    sequence = new UpdateSequence(*this, this);
    sequence->setOptions(choices);
    QTimer::singleShot(0, this, &CliFrontEnd::start);
    if (!over)
        loop.exec();
    return exitCode;
}

void CliFrontEnd::start()
{
    sequence->slotStartSequence();
    if (over || sequence->isFinished())
        return;
    // The port pair is open and the model is being asked for.
    const QString name = sequence->commandManager().getSearchName();
    const DeviceDirectory ports;
    const QStringList inputs = ports.inputsContaining(name);
    updateMode = DeviceDirectory::isUpdateModeName(name);
    writer.found(inputs.value(0, name), ports.backendOf(name), updateMode);
    if (!updateMode)
        return;
    writer.notice(updating() ? kRecovering : kRecoverHint);
    if (updating()) {
        // Its versions say nothing about what it holds now: write whatever they say.
        UpdateSequence::Options choices;
        choices.portName = options.port;
        choices.offerWhenCurrent = true;
        choices.updateModeName = updateModeName;
        sequence->setOptions(choices);
    }
}

void CliFrontEnd::showModel(const QString&, const QString& modelName)
{
    seen.model = modelName;
    writer.identified(modelName);
    if (!expectedModel.isEmpty() && modelName != expectedModel) {
        fail(ExitCode::InvalidModel, u"Error: Invalid model ID detected."_s,
             u"Error: the device under \"%1\" reports the model ID of a %2, not of a %3; nothing was written."_s
                 .arg(options.port, modelName, expectedModel));
    }
}

void CliFrontEnd::showVersionLine(const QString& text)
{
    // While restarting, the line shows the file's version until the device's are read back.
    if (skipNextVersionLine) {
        skipNextVersionLine = false;
        return;
    }
    const qsizetype arrow = text.indexOf(kVersionArrow);
    const QString device = arrow < 0 ? text : text.left(arrow);
    const QString file = arrow < 0 ? QString() : text.mid(arrow + kVersionArrow.size());
    if (rebooting) {
        seen.after = device;
    } else if (!seen.writing) {
        seen.before = device;
        seen.file = file;
    }
    // The sequence shows the line again on every read; once is enough here.
    if (text == versionLine)
        return;
    versionLine = text;
    writer.versions(text, device, file);
}

void CliFrontEnd::showStatus(const QString& text)
{
    if (text == status)
        return;
    status = text;
    if (text == UpdateSequence::kErasing || text == UpdateSequence::kWriting || text == UpdateSequence::kRebooting)
        writer.phase(text);
    skipNextVersionLine = text == UpdateSequence::kRebooting;
    rebooting = rebooting || skipNextVersionLine;
}

void CliFrontEnd::showProgressRange(int minimum, int maximum)
{
    progressTotal = minimum == 0 && maximum > 0 ? maximum : 0;
}

void CliFrontEnd::showProgressValue(int value)
{
    if (status == UpdateSequence::kWriting && progressTotal > 0)
        writer.progress(value, progressTotal);
}

void CliFrontEnd::showReady()
{
    if (!updating()) {
        writer.done(status);
        finish(ExitCode::Success);
        return;
    }
    askToWrite();
}

void CliFrontEnd::askToWrite()
{
    if (downgradeAsked)
        writer.notice(kDowngrading);
    else if (status == UpdateSequence::kLatestInstalled && !updateMode)
        writer.notice(kForcing);
    if (options.yes) {
        startWriting();
        return;
    }
    writer.question(kWriteQuestion);
    answerNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(answerNotifier, &QSocketNotifier::activated, this, &CliFrontEnd::readAnswer);
}

void CliFrontEnd::readAnswer()
{
    // One byte at a time: the lines after this answer are the answers to the
    // questions about the next devices of update --all.
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n > 0 && c != '\n' && answer.size() < kLongestAnswer) {
        answer.append(c);
        return;
    }
    // A line, or the end of the input (which answers no).
    delete answerNotifier;
    answerNotifier = nullptr;
    const QByteArray word = answer.trimmed().toLower();
    if (word == "y" || word == "yes")
        startWriting();
    else
        fail(ExitCode::Cancelled, kCancelled, kNothingWritten);
}

void CliFrontEnd::startWriting()
{
    seen.writing = true;
    // Not from inside the sequence's own call that offered it.
    QMetaObject::invokeMethod(sequence, &UpdateSequence::slotStartBtnClicked, Qt::QueuedConnection);
}

void CliFrontEnd::showUpdating()
{
}

void CliFrontEnd::showFinished()
{
    const UpdateSequence::Outcome outcome = sequence->outcome();
    const ExitCode code = exitCodeOf(outcome);
    if (code == ExitCode::Success || (outcome == UpdateSequence::Outcome::DowngradeDeclined && !updating())) {
        writer.done(status);
        finish(ExitCode::Success);
    } else if (outcome == UpdateSequence::Outcome::DowngradeDeclined) {
        fail(code, status, kDowngradeRefused);
    } else {
        fail(code, status, reportText.isEmpty() ? status : reportText, versionsAfterRestart());
    }
}

QList<AreaVersionPair> CliFrontEnd::versionsAfterRestart() const
{
    QList<AreaVersionPair> pairs;
    const CommandManager& manager = sequence->commandManager();
    if (manager.getVersionRead() != CommandManager::VersionRead::Mismatch)
        return pairs;
    for (const CommandManager::VersionMismatch& m : manager.getVersionMismatches())
        pairs.append({m.area, m.device, m.file});
    return pairs;
}

void CliFrontEnd::warning(const QString& text)
{
    // The box of the report that ends the run is shown with the end.
    if (sequence && sequence->isFinished())
        reportText = text;
    else
        writer.notice(text);
}

bool CliFrontEnd::question(const QString&)
{
    // The only question is the downgrade's, answered up front.
    downgradeAsked = true;
    if (!updating())
        writer.notice(kDowngradeHint);
    return updating() && options.allowDowngrade;
}

void CliFrontEnd::interrupt()
{
    if (over)
        return;
    if (!sequence || !sequence->isBusy()) {
        fail(ExitCode::Cancelled, kCancelled, kNothingWritten);
        return;
    }
    const qint64 now = clock.elapsed();
    interrupts.append(now);
    while (!interrupts.isEmpty() && now - interrupts.first() > kInterruptWindowMs)
        interrupts.removeFirst();
    if (interrupts.size() >= kInterruptsToAbandon) {
        fail(ExitCode::Cancelled, kCancelled, kAbandoned);
        return;
    }
    sequence->requestClose(); // refused, with the reason shown
}

void CliFrontEnd::fail(ExitCode code, const QString& text, const QString& detail,
                       const QList<AreaVersionPair>& versions)
{
    if (over)
        return;
    seen.failure = text;
    QString message = detail;
    for (const AreaVersionPair& v : versions)
        message += u"\nAfter the restart the device reports %1 %2; the update wrote %3."_s
                       .arg(v.area, v.device.isEmpty() ? u"no version"_s : v.device, v.file);
    writer.error(text, message, int(code), versions);
    finish(code);
}

void CliFrontEnd::finish(ExitCode code)
{
    if (over)
        return;
    over = true;
    exitCode = code;
    loop.exit(int(code));
}
