/*
 * Takes one update from start to end with nobody at the controls, standing in for the window that
 * the update sequence reports to. run() blocks in a local event loop; its first event starts the
 * sequence, which then calls back through phaseChanged(), updateOffered() and runEnded(). The
 * phases open and close the measured transfer, and either runEnded() or the deadline leaves the
 * loop through finish(). The flags that guard these steps are not reset, so an object serves for a
 * single run.
 */
#include "UpdateDriver.h"

#include "CommandManager.h"
#include "DeviceSide.h"
#include "StallWatchApplication.h"
#include "UpdateSequence.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <array>

namespace {

// Indexed by UpdateView::Outcome.
constexpr std::array<const char*, UpdateView::kOutcomeCount> kOutcomeNames{
    "completed", "up to date", "downgrade declined", "corrupted",
    "not detected", "lost", "invalid model", "update failed",
    "other device in update mode", "device not told apart", "no MIDI system",
};

} // namespace

UpdateDriver::UpdateDriver(DeviceSide* d, StallWatchApplication* a)
    : device(d)
    , app(a)
    , sequence(new UpdateSequence(*this, this))
{
    // Whatever the device runs, it is written.
    UpdateSequence::Options choices;
    choices.offerWhenCurrent = true;
    sequence->setOptions(choices);
    CommandManager& manager = sequence->commandManager();
    connect(&manager, &CommandManager::commandRequest, this, [this, &manager](int cmdId) {
        app->setContext(QStringLiteral("task %1, request %2").arg(manager.getTask()).arg(cmdId));
    });
}

UpdateDriver::~UpdateDriver()
{
    // The sequence and its command manager go first: they may still report to this view.
    delete sequence;
}

UpdateDriver::Result UpdateDriver::run(int timeoutMs)
{
    QEventLoop events;
    loop = &events;
    QElapsedTimer clock;
    clock.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    // The lambda refers to the parameter timeoutMs, which holds because the timer, and the
    // connection with it, dies when run() returns.
    connect(&deadline, &QTimer::timeout, this, [&] {
        finish(false, QStringLiteral("no end within %1 s (task %2)")
                          .arg(timeoutMs / 1000)
                          .arg(sequence->commandManager().getTask()));
    });
    deadline.start(timeoutMs);
    // Queued so that begin() runs inside exec(): a finish() during the start then has a running
    // loop to quit, whereas a quit() before exec() would be lost.
    QTimer::singleShot(0, this, &UpdateDriver::begin);
    events.exec();
    loop = nullptr;
    result.updateMs = clock.elapsed();
    return result;
}

void UpdateDriver::begin()
{
    sequence->slotStartSequence();
    // Valid only if the Searching phase was reported by now; otherwise portCheckMs stays 0.
    if (portCheck.isValid())
        result.portCheckMs = portCheck.nsecsElapsed() / 1e6;
}

void UpdateDriver::phaseChanged(Phase phase)
{
    switch (phase) {
    case Phase::Searching:
        app->setContext(QStringLiteral("the port check"));
        portCheck.start();
        break;
    case Phase::Writing:
        if (!transferStarted) {
            // Announced before it is sent: the device has not seen it yet.
            transferStarted = true;
            markBefore = device->mark();
            threadsBefore = ThreadTimes::now();
            // The wall clock is read last here and first at the end, so the cost of the marks and
            // thread counts stays out of transferMs.
            transferStart = QDateTime::currentMSecsSinceEpoch();
        }
        break;
    case Phase::Rebooting:
        // The checksum's reply is in, so the device has logged every message
        // of the transfer, and the restart has not been sent yet.
        if (!transferStarted || transferEnded)
            break;
        result.transferMs = QDateTime::currentMSecsSinceEpoch() - transferStart;
        result.transferThreads = ThreadTimes::now().since(threadsBefore);
        for (const ThreadTimes::Share& share : result.transferThreads) {
            // The shares cover the whole process, so a device thread running in it is left out by
            // name.
            if (share.name != QLatin1String(DeviceSide::kThreadName))
                result.transferCpuMs += share.ms;
        }
        markAfter = device->mark();
        transferEnded = true;
        break;
    default:
        break;
    }
}

void UpdateDriver::updateOffered(Offer)
{
    // Start is pressed some time later, never inside the sequence's report.
    QTimer::singleShot(0, sequence, &UpdateSequence::slotStartBtnClicked);
}

void UpdateDriver::runEnded(End end)
{
    // Any other outcome is a failure, even "up to date", because this run is meant to write.
    if (end.outcome == Outcome::Completed)
        finish(true);
    else
        finish(false, QStringLiteral("%1 at request %2 in task %3")
                          .arg(QLatin1String(kOutcomeNames[std::size_t(end.outcome)]))
                          .arg(end.reqId)
                          .arg(sequence->commandManager().getTask()));
}

void UpdateDriver::finish(bool ok, const QString& failure)
{
    // The deadline and runEnded() can both arrive; the first one decides the result.
    if (finished)
        return;
    finished = true;
    result.ok = ok;
    result.failure = failure;
    if (ok && transferEnded)
        result.messages = device->messagesBetween(markBefore, markAfter);
    app->setContext(QStringLiteral("finished"));
    if (loop != nullptr)
        loop->quit();
}
