#pragma once

#include "DevicePorts.h"
#include "MidiStreamAssembler.h"

#include <QByteArray>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

class RtMidiIn;
class RtMidiOut;

// The device's ports as virtual ports of the system's MIDI (JACK or ALSA
// through RtMidi): a client named like the device with one input and one
// output port of the same name.
class RtMidiDevicePorts : public DevicePorts
{
public:
    enum class Api { Jack, Alsa };

    explicit RtMidiDevicePorts(Api api);
    ~RtMidiDevicePorts() override;
    void setReceiver(Receiver receiver) override;
    bool present(const QString& name, QString* why) override;
    void remove() override;
    bool send(const QByteArray& message) override;
    // Each present() makes new clients, as a device whose ports come back as
    // new clients of the same name; the clients before stay until the end.
    void setNewClients(bool on) { newClients = on; }

    // Ends the clients of the closed outputs, once no ports will be shown
    // again: a client left open when the process ends stalls a synchronous
    // JACK server for ten times its client time-out.
    static void closeIdleOutputs();

    // Called by RtMidi on its own thread with each piece of input; a piece may
    // hold part of a message, several, or real-time bytes amid one.
    void take(const unsigned char* data, std::size_t length);

private:
    Api api;
    bool newClients = false;
    std::mutex mutex; // guards receiver and the message being assembled
    Receiver receiver;
    platform::MidiStreamAssembler assembler;
    std::string lastError; // set by RtMidi's error callback
    std::unique_ptr<RtMidiIn> in;
    std::unique_ptr<RtMidiOut> out;
    std::string outName;
    std::chrono::steady_clock::time_point lastSend{};
};
