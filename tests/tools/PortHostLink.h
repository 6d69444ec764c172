#pragma once

#include "HostLink.h"
#include "MidiTypes.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <condition_variable>
#include <mutex>
#include <vector>

// A host link over the platform's MIDI port layer, in real time (durations
// scaled by platform::scaledMs). Keeps the caller's event loop turning while
// it waits, so a device runner on the same thread goes on working.
class PortHostLink : public HostLink
{
public:
    PortHostLink();
    ~PortHostLink() override;

    // Opens the first input and output whose names contain text; waits up to timeoutMs.
    bool open(const QString& text, int timeoutMs);
    void close();

    void send(const QByteArray& message) override;
    bool next(QByteArray* message, int timeoutMs) override;
    bool reconnect(const QString& text, int timeoutMs) override;

    void received(platform::MidiHeader* header); // on the port's callback thread
    void sent();

private:
    static constexpr int kBuffers = 4;
    static constexpr int kBufferSize = 1024;

    platform::MidiOutHandle out = platform::MidiOutHandle::None;
    platform::MidiInHandle in = platform::MidiInHandle::None;
    std::array<platform::MidiHeader, kBuffers> headers{};
    std::array<std::vector<unsigned char>, kBuffers> buffers;
    std::mutex mutex;
    std::condition_variable wake;
    QList<QByteArray> inbox;
    QByteArray assembling;
    bool sendDone = false;
    bool closing = false;
};
