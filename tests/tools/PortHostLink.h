#pragma once

#include "HostLink.h"
#include "MidiBackend.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <mutex>

// A host link over the platform's MIDI port layer, in real time (durations
// scaled by platform::scaledMs). Keeps the caller's event loop turning while
// it waits, so a device runner on the same thread goes on working.
class PortHostLink : public HostLink, private platform::MidiInSink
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

private:
    void deliver(const unsigned char* data, std::size_t length) override; // on the port's thread

    std::unique_ptr<platform::MidiOut> out;
    std::unique_ptr<platform::MidiIn> in;
    std::mutex mutex; // guards inbox
    QList<QByteArray> inbox;
};
