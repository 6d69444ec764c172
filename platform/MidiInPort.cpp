/*
 * Pairs incoming MIDI messages with the buffers a caller has added and reports the results through
 * its callback. deliver() packs a short message straight into a notification and queues long data
 * in pending, addBuffer() queues headers, and fillBuffersLocked(), run from both, joins the two
 * queues. Data notifications are posted to the worker under the mutex, which keeps them in order.
 * The callback itself runs without the mutex, so it may add buffers, while reset() and close()
 * refuse its thread.
 */
#include "MidiInPort.h"

#include "Midi.h"
#include "Timing.h"

#include <algorithm>

namespace platform {
namespace {
constexpr int kResetWaitMs = 2000;
constexpr unsigned char kSysExStart = 0xF0;
constexpr unsigned char kStatusBit = 0x80;
constexpr int kShortMessageMax = 3;
}

// The time stamps count from `opened`. InOpen is posted here, ahead of whatever the port posts
// later.
MidiInPort::MidiInPort(MidiInHandle handle, MidiInCallback callback, std::uintptr_t instance)
    : handle(handle), callback(callback), instance(instance), opened(std::chrono::steady_clock::now())
{
    worker.post([this] { notify(MidiMessage::InOpen, 0, 0); });
}

MidiInPort::~MidiInPort()
{
    // The connection goes first: until it is gone the backend may call deliver(), which needs the
    // worker.
    connection.reset();
    worker.stop();
}

void MidiInPort::attach(std::unique_ptr<MidiInConnection> newConnection)
{
    // The backend knows the port before this runs, so deliver() may come early; it drops messages
    // while started is false.
    connection = std::move(newConnection);
}

void MidiInPort::notify(MidiMessage message, std::uintptr_t param1, std::uintptr_t param2)
{
    if (callback != nullptr)
        callback(handle, message, instance, param1, param2);
}

std::uintptr_t MidiInPort::elapsedMs() const
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);
    return static_cast<std::uintptr_t>(ms.count());
}

MidiResult MidiInPort::addBuffer(MidiHeader* header)
{
    std::lock_guard<std::mutex> guard(mutex);
    const MidiResult usable = checkHandOverLocked(header);
    if (usable != MidiResult::Ok)
        return usable;
    // Must precede fillBuffersLocked(), which may mark the header done at once; the other order
    // would leave a returned header flagged as queued.
    markInQueue(header);
    header->bytesRecorded = 0;
    buffers.push_back(header);
    // A long message may already be waiting from a time when no buffer was free.
    fillBuffersLocked();
    return MidiResult::Ok;
}

MidiResult MidiInPort::start()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (closed)
        return MidiResult::InvalidHandle;
    started = true;
    return MidiResult::Ok;
}

MidiResult MidiInPort::stop()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (closed)
        return MidiResult::InvalidHandle;
    started = false;
    // Waiting long data is dropped, but the buffers stay queued for the next start; reset() hands
    // them back.
    pending.clear();
    return MidiResult::Ok;
}

MidiResult MidiInPort::reset()
{
    // The flush below waits for the worker, so a call from the callback would wait for itself.
    if (worker.isCurrent())
        return MidiResult::WrongThread;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (closed)
            return MidiResult::InvalidHandle;
        started = false;
        pending.clear();
        while (!buffers.empty()) {
            MidiHeader* header = buffers.front();
            buffers.pop_front();
            // The caller gets an unused buffer back as InLongData with zero bytes recorded.
            header->bytesRecorded = 0;
            returnLocked(header);
        }
    }
    // Waits without the mutex, so a callback that calls addBuffer() can finish. On Error the
    // headers are already marked done, but their callbacks may still be due.
    return worker.flush(scaledMs(kResetWaitMs)) ? MidiResult::Ok : MidiResult::Error;
}

MidiResult MidiInPort::close()
{
    if (worker.isCurrent())
        return MidiResult::WrongThread;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (closed)
            return MidiResult::InvalidHandle;
        // The caller has to get its buffers back through reset() first; until then the port stays
        // open and unchanged.
        if (!buffers.empty())
            return MidiResult::StillPlaying;
        closed = true;
        started = false;
        pending.clear();
    }
    // Not under the mutex: the backend may be inside deliver(), waiting for it.
    connection.reset();
    // Posted when no more deliveries can come, which makes InClose the last notification.
    worker.post([this] { notify(MidiMessage::InClose, 0, 0); });
    worker.stop();
    return MidiResult::Ok;
}

void MidiInPort::deliver(const unsigned char* data, std::size_t length)
{
    if (data == nullptr || length == 0)
        return;
    std::lock_guard<std::mutex> guard(mutex);
    if (closed || !started)
        return;
    const bool statusByte = (data[0] & kStatusBit) != 0;
    // Data that begins without a status byte takes the same long path as a message beginning with
    // 0xF0.
    if (statusByte && data[0] != kSysExStart) {
        if (length > static_cast<std::size_t>(kShortMessageMax))
            return; // not a channel or system message we know
        std::uintptr_t packed = 0;
        // The first byte lands lowest: 90 3C 40 becomes 0x403C90.
        for (std::size_t i = 0; i < length; ++i)
            packed |= static_cast<std::uintptr_t>(data[i]) << (8 * i);
        const std::uintptr_t stamp = elapsedMs();
        worker.post([this, packed, stamp] { notify(MidiMessage::InData, packed, stamp); });
        return;
    }
    // The limit counts messages, not bytes. When it is reached the new message is dropped and
    // reported, and the older ones are kept.
    if (pending.size() >= static_cast<std::size_t>(kMidiInPendingLimit)) {
        const std::uintptr_t stamp = elapsedMs();
        worker.post([this, stamp] { notify(MidiMessage::InLongError, 0, stamp); });
        return;
    }
    pending.push_back(Pending{std::vector<unsigned char>(data, data + length), 0});
    fillBuffersLocked();
}

// Needs the mutex held. A message longer than a buffer is spread over several: 300 bytes into
// 128-byte buffers gives 128, 128 and 44. A buffer takes bytes from one message only, so its
// remainder stays unused.
void MidiInPort::fillBuffersLocked()
{
    while (started && !buffers.empty() && !pending.empty()) {
        MidiHeader* header = buffers.front();
        buffers.pop_front();
        Pending& next = pending.front();
        const std::size_t left = next.bytes.size() - next.offset;
        const std::size_t count = left < header->bufferLength ? left : header->bufferLength;
        std::copy(next.bytes.begin() + static_cast<std::ptrdiff_t>(next.offset),
                  next.bytes.begin() + static_cast<std::ptrdiff_t>(next.offset + count), header->data);
        header->bytesRecorded = static_cast<unsigned>(count);
        next.offset += count;
        // `next` refers to the element removed here and must not be used after this.
        if (next.offset >= next.bytes.size())
            pending.pop_front();
        returnLocked(header);
    }
}

void MidiInPort::returnLocked(MidiHeader* header)
{
    // Done is set before the post, so the callback can unprepare the header or add it again.
    markDone(header);
    const std::uintptr_t stamp = elapsedMs();
    worker.post([this, header, stamp] {
        notify(MidiMessage::InLongData, reinterpret_cast<std::uintptr_t>(header), stamp);
    });
}

} // namespace platform
