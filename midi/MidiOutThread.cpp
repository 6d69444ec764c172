#include "MidiOutThread.h"

#include "MidiOutData.h"
#include "MidiOutDev.h"
#include "MidiOutThreadProc.h"
#include "SysEx.h"
#include "Timing.h"

#include <QDeadlineTimer>
#include <QtGlobal>

#include <chrono>
#include <cstring>
#include <new>

namespace {
// The worker ends within one pass of the stop flag; this bounds the join.
constexpr int kJoinTimeoutMs = 5000;
// An idle worker still looks at the stop flag this often.
constexpr int kIdleWaitMs = 1000;
// Sent messages kept for reuse; a burst beyond them is freed as it goes.
constexpr std::size_t kSpareMessages = 4;
constexpr std::size_t kQueueRoom = 16;
}

MidiOutThread::MidiOutThread() : passBytes(static_cast<std::size_t>(sysex::kMaxLength))
{
    queue.reserve(kQueueRoom);
    spare.reserve(kSpareMessages);
}

std::unique_ptr<MidiOutData> MidiOutThread::takeSpare()
{
    if (spare.empty())
        return nullptr;
    std::unique_ptr<MidiOutData> message = std::move(spare.back());
    spare.pop_back();
    return message;
}

void MidiOutThread::keepSpare(std::unique_ptr<MidiOutData> sent)
{
    if (sent && spare.size() < kSpareMessages)
        spare.push_back(std::move(sent));
}

MidiOutThread::~MidiOutThread()
{
    MidiOutThreadProc* worker = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        stopFlag = true;
        worker = proc;
        proc = nullptr;
    }
    wake.notify_all();
    if (worker != nullptr && !worker->wait(QDeadlineTimer(platform::scaledMs(kJoinTimeoutMs)))) {
        // Every step of a pass is bounded, so this only means a very slow machine.
        qWarning("MidiOutThread: sender still running after %d ms, waiting for it", kJoinTimeoutMs);
        worker->wait();
    }
    {
        // The worker's last step took this lock too, which orders it before
        // the deletes below also for tools that can't see inside QThread.
        std::lock_guard<std::mutex> guard(lock);
        queue.clear();
        spare.clear();
        dev = nullptr;
    }
    delete worker;
}

bool MidiOutThread::attach(MidiOutDev* device)
{
    if (device == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(lock);
    if (proc != nullptr)
        return false;
    dev = device;
    proc = new (std::nothrow) MidiOutThreadProc(this);
    if (proc == nullptr) {
        dev = nullptr;
        return false;
    }
    proc->start(QThread::InheritPriority);
    return true;
}

bool MidiOutThread::push(const unsigned char* data, int length)
{
    // No longer than the pass's buffer.
    if (data == nullptr || length <= 0 || length > sysex::kMaxLength)
        return false;
    std::unique_ptr<MidiOutData> message;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopFlag)
            return false;
        message = takeSpare();
    }
    // Copied outside the lock: the worker is not held by a long message.
    if (message)
        message->assign(data, length);
    else
        message.reset(new (std::nothrow) MidiOutData(data, length));
    if (!message || message->length() != length)
        return false;
    bool idle = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopFlag)
            return false;
        queue.push_back(std::move(message));
        idle = waitingForWork;
    }
    if (idle)
        wake.notify_one();
    return true;
}

void MidiOutThread::sendNext()
{
    if (dev == nullptr)
        return;
    std::lock_guard<std::mutex> pass(passLock);
    if (dev->isBusy())
        return;
    int length = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (queue.empty())
            return;
        std::unique_ptr<MidiOutData> message = std::move(queue.front());
        queue.erase(queue.begin());
        // Sent from the pass's own buffer: the message is free for the next
        // one before this one leaves.
        length = message->length();
        std::memcpy(passBytes.data(), message->data(), static_cast<std::size_t>(length));
        keepSpare(std::move(message));
    }
    // A message that fails is lost: the device prints why, and the request's
    // time-out reports it.
    dev->sendLongMsg(passBytes.data(), length);
}

void MidiOutThread::flush()
{
    if (dev == nullptr)
        return;
    std::lock_guard<std::mutex> pass(passLock);
    std::vector<std::unique_ptr<MidiOutData>> waiting;
    {
        std::lock_guard<std::mutex> guard(lock);
        waiting.swap(queue);
    }
    // Back to back: each backend takes a whole message into a buffer of its
    // own, so the pacing of the passes is not needed for these last ones.
    for (const std::unique_ptr<MidiOutData>& message : waiting)
        dev->sendLongMsg(message->data(), message->length());
}

void MidiOutThread::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    queue.clear();
}

bool MidiOutThread::isQueueEmpty()
{
    std::lock_guard<std::mutex> guard(lock);
    return queue.empty();
}

bool MidiOutThread::isRunning()
{
    std::lock_guard<std::mutex> guard(lock);
    return proc != nullptr && proc->isRunning();
}

bool MidiOutThread::isStopped()
{
    std::lock_guard<std::mutex> guard(lock);
    return stopFlag;
}

void MidiOutThread::waitPass()
{
    std::unique_lock<std::mutex> guard(lock);
    wake.wait_for(guard, std::chrono::milliseconds(platform::scaledMs(kPassMs)), [this] { return stopFlag; });
}

void MidiOutThread::waitWork()
{
    std::unique_lock<std::mutex> guard(lock);
    waitingForWork = true;
    wake.wait_for(guard, std::chrono::milliseconds(kIdleWaitMs), [this] { return stopFlag || !queue.empty(); });
    waitingForWork = false;
}
