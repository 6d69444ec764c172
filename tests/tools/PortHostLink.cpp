#include "PortHostLink.h"

#include "Midi.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

using namespace platform;

namespace {
constexpr int kSliceMs = 2;

void onInput(MidiInHandle, MidiMessage message, std::uintptr_t instance, std::uintptr_t param1, std::uintptr_t)
{
    if (message == MidiMessage::InLongData)
        reinterpret_cast<PortHostLink*>(instance)->received(reinterpret_cast<MidiHeader*>(param1));
}

void onOutput(MidiOutHandle, MidiMessage message, std::uintptr_t instance, std::uintptr_t, std::uintptr_t)
{
    if (message == MidiMessage::OutDone)
        reinterpret_cast<PortHostLink*>(instance)->sent();
}

bool findPort(const QString& text, bool input, unsigned* index)
{
    const unsigned count = input ? midiInCount() : midiOutCount();
    for (unsigned i = 0; i < count; ++i) {
        MidiPortInfo info;
        const MidiResult r = input ? midiInInfo(i, &info) : midiOutInfo(i, &info);
        if (r == MidiResult::Ok && info.name.contains(text, Qt::CaseInsensitive)) {
            *index = i;
            return true;
        }
    }
    return false;
}

// Turns the event loop until done() holds or the (scaled) time is up.
template <typename Done>
bool spin(int timeoutMs, Done done)
{
    QDeadlineTimer deadline(scaledMs(timeoutMs));
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs);
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
    }
}
} // namespace

PortHostLink::PortHostLink()
{
    for (int i = 0; i < kBuffers; ++i)
        buffers[i].resize(kBufferSize);
}

PortHostLink::~PortHostLink()
{
    close();
}

bool PortHostLink::open(const QString& text, int timeoutMs)
{
    close();
    unsigned inIndex = 0;
    unsigned outIndex = 0;
    if (!spin(timeoutMs, [&] { return findPort(text, true, &inIndex) && findPort(text, false, &outIndex); }))
        return false;
    if (midiOutOpen(&out, outIndex, &onOutput, reinterpret_cast<std::uintptr_t>(this)) != MidiResult::Ok
        || midiInOpen(&in, inIndex, &onInput, reinterpret_cast<std::uintptr_t>(this)) != MidiResult::Ok) {
        close();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = false;
    }
    for (int i = 0; i < kBuffers; ++i) {
        headers[i] = MidiHeader{};
        headers[i].data = buffers[i].data();
        headers[i].bufferLength = kBufferSize;
        midiInPrepare(in, &headers[i]);
        midiInAddBuffer(in, &headers[i]);
    }
    return midiInStart(in) == MidiResult::Ok;
}

void PortHostLink::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
    }
    if (in != MidiInHandle::None) {
        midiInReset(in);
        for (MidiHeader& h : headers)
            midiInUnprepare(in, &h);
        midiInClose(in);
        in = MidiInHandle::None;
    }
    if (out != MidiOutHandle::None) {
        midiOutReset(out);
        midiOutClose(out);
        out = MidiOutHandle::None;
    }
}

void PortHostLink::received(MidiHeader* header)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing || header->bytesRecorded == 0)
            return;
        assembling.append(reinterpret_cast<const char*>(header->data), static_cast<qsizetype>(header->bytesRecorded));
        if (static_cast<unsigned char>(assembling.back()) == 0xF7) {
            inbox.append(assembling);
            assembling.clear();
        }
    }
    // Outside the lock: the layer may hand the buffer straight back.
    midiInAddBuffer(in, header);
}

void PortHostLink::sent()
{
    std::lock_guard<std::mutex> lock(mutex);
    sendDone = true;
    wake.notify_all();
}

void PortHostLink::send(const QByteArray& message)
{
    if (out == MidiOutHandle::None)
        return;
    std::vector<unsigned char> bytes(message.begin(), message.end());
    MidiHeader header;
    header.data = bytes.data();
    header.bufferLength = static_cast<unsigned>(bytes.size());
    {
        std::lock_guard<std::mutex> lock(mutex);
        sendDone = false;
    }
    if (midiOutPrepare(out, &header) != MidiResult::Ok)
        return;
    if (midiOutSendLong(out, &header) == MidiResult::Ok) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, std::chrono::milliseconds(scaledMs(5000)), [this] { return sendDone; });
    }
    if (midiOutUnprepare(out, &header) != MidiResult::Ok)
        midiOutReset(out); // the header must not outlive this call in the layer's hands
}

bool PortHostLink::next(QByteArray* message, int timeoutMs)
{
    const auto take = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (inbox.isEmpty())
            return false;
        *message = inbox.takeFirst();
        return true;
    };
    return spin(timeoutMs, take);
}

bool PortHostLink::reconnect(const QString& text, int timeoutMs)
{
    close();
    {
        std::lock_guard<std::mutex> lock(mutex);
        inbox.clear();
        assembling.clear();
    }
    return open(text, timeoutMs);
}
