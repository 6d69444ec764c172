#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class MidiOutData;
class MidiOutDev;
class MidiOutThreadProc;

// The sender of one output device: a first-in first-out queue of messages and
// a worker thread that hands at most one message per pass to the device.
class MidiOutThread
{
public:
    static constexpr int kPassMs = 10;

    MidiOutThread();
    // Stops and joins the worker, then frees what is still queued, unsent.
    virtual ~MidiOutThread();

    MidiOutThread(const MidiOutThread&) = delete;
    MidiOutThread& operator=(const MidiOutThread&) = delete;

    bool attach(MidiOutDev* device);
    // Copies the message to the end of the queue; false once stopped, and
    // for a message that is empty or longer than a device takes.
    bool push(const unsigned char* data, int length);
    // One pass of the worker: sends the first queued message, if any.
    void sendNext();
    // Hands every queued message to the device now, in order, once the pass
    // under way has ended: what was queued before a close leaves before it.
    void flush();
    // Frees every queued message unsent.
    void clear();
    bool isQueueEmpty();
    bool isRunning();

    // Used by the worker.
    bool isStopped();
    // Sleeps one pass (kPassMs, scaled), or less when stopped meanwhile.
    void waitPass();
    // With nothing queued, sleeps until a message comes or the sender stops.
    void waitWork();

private:
    MidiOutDev* dev = nullptr;
    // Held by a pass and by a flush from taking a message to its send: a
    // flush never overtakes the message a pass has taken.
    std::mutex passLock;
    std::mutex lock; // guards queue, stopFlag, waitingForWork and proc; taken after passLock
    std::condition_variable wake;
    // First in, first out; it holds a message or two, so the front is erased.
    std::vector<std::unique_ptr<MidiOutData>> queue;
    // Under passLock: the message a pass sends, the longest a device takes.
    std::vector<unsigned char> passBytes;
    // Messages sent, kept for the next ones: no allocation per message.
    std::vector<std::unique_ptr<MidiOutData>> spare;
    bool stopFlag = false;
    // The worker sleeps in waitWork: only then does a new message wake it; within
    // a pass it finds the message when the pass ends.
    bool waitingForWork = false;
    MidiOutThreadProc* proc = nullptr;

    // Under lock.
    std::unique_ptr<MidiOutData> takeSpare();
    void keepSpare(std::unique_ptr<MidiOutData> sent);
};
