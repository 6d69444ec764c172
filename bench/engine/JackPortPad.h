#pragma once

#include <QString>

#include <vector>

struct _jack_client;
struct _jack_port;

// A JACK client of the bench that only owns MIDI ports, so the port list the
// updater reads has a given length. Its port names match no device.
class JackPortPad
{
public:
    JackPortPad() = default;
    ~JackPortPad();

    JackPortPad(const JackPortPad&) = delete;
    JackPortPad& operator=(const JackPortPad&) = delete;

    // Connects to the current server; false with the reason when it can't.
    bool open(QString* why);
    // Adds ports until the pad owns this many ports that the updater lists as
    // outputs (JACK inputs) and as inputs (JACK outputs).
    bool grow(int updaterOutputs, int updaterInputs, QString* why);
    void close();

private:
    _jack_client* client = nullptr;
    std::vector<_jack_port*> sinks;
    std::vector<_jack_port*> sources;
};
