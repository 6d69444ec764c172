/*
 * Sends caller-owned buffers through a backend connection on a worker thread, so sendLong()
 * returns without waiting for the send. An accepted header is marked queued and counted in
 * inFlight, then sent, marked done and reported; close() refuses while the count is above zero.
 * The data is not copied here, so the buffer must stay valid until OutDone.
 */
#include "MidiOutPort.h"

#include "Timing.h"

namespace platform {
namespace {
// A reset waits this long for the headers in hand to come back.
constexpr int kResetWaitMs = 2000;
}

MidiOutPort::MidiOutPort(MidiOutHandle handle, std::unique_ptr<MidiOutConnection> connection,
                         MidiOutCallback callback, std::uintptr_t instance)
    : handle(handle), callback(callback), instance(instance), connection(std::move(connection))
{
    worker.post([this] { notify(MidiMessage::OutOpen, 0); });
}

MidiOutPort::~MidiOutPort()
{
    // Stopped while the connection still exists, because queued jobs use it.
    worker.stop();
}

void MidiOutPort::notify(MidiMessage message, std::uintptr_t param1)
{
    if (callback != nullptr)
        callback(handle, message, instance, param1, 0);
}

MidiResult MidiOutPort::sendLong(MidiHeader* header)
{
    std::lock_guard<std::mutex> guard(mutex);
    const MidiResult usable = checkHandOverLocked(header);
    if (usable != MidiResult::Ok)
        return usable;
    // Checked before the header is marked, so a refused header stays with the caller.
    if (!connection->isAlive())
        return MidiResult::Error;
    markInQueue(header);
    ++inFlight;
    worker.post([this, header] {
        // Sent without the mutex, so a slow backend does not hold up prepare() or another
        // sendLong().
        connection->send(header->data, header->bufferLength);
        {
            // Updated before OutDone, so the callback can hand the same header over again.
            std::lock_guard<std::mutex> done(mutex);
            markDone(header);
            --inFlight;
        }
        notify(MidiMessage::OutDone, reinterpret_cast<std::uintptr_t>(header));
    });
    return MidiResult::Ok;
}

MidiResult MidiOutPort::reset()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (closed)
            return MidiResult::InvalidHandle;
    }
    if (worker.isCurrent())
        return MidiResult::WrongThread;
    return worker.flush(scaledMs(kResetWaitMs)) ? MidiResult::Ok : MidiResult::Error;
}

MidiResult MidiOutPort::close()
{
    if (worker.isCurrent())
        return MidiResult::WrongThread;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (closed)
            return MidiResult::InvalidHandle;
        if (inFlight > 0)
            return MidiResult::StillPlaying;
        closed = true;
    }
    worker.post([this] { notify(MidiMessage::OutClose, 0); });
    worker.stop();
    connection.reset();
    return MidiResult::Ok;
}

} // namespace platform
