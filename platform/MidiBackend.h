#pragma once

#include "MidiSystemStatus.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

namespace platform {

// Keep in step with the texts of midiErrorText.
enum class MidiError {
    None,
    NoSuchPort,   // index past the list
    PortChanged,  // the port at the index is no longer the one named
    OpenFailed,   // the backend refused to open the port
    BadMessage,   // empty message
    PortGone,     // the port went away while open
    SendFailed,   // the backend refused the message
};
// A short English description, for debug lines.
const char* midiErrorText(MidiError error);

// Receives whole messages from an open input port, on a thread of the backend.
class MidiInSink
{
public:
    virtual ~MidiInSink() = default;
    // `data` is valid for the call only.
    virtual void deliver(const unsigned char* data, std::size_t length) = 0;
};

// An open output port. Destroying it closes the port and returns at once; a
// message sent just before still gets its time to leave.
class MidiOut
{
public:
    virtual ~MidiOut() = default;
    // Hands one whole message to the port; MidiError::None when it was taken.
    virtual MidiError send(const unsigned char* data, std::size_t length) = 0;
    // False once the port at the other end is known to have gone away.
    virtual bool connected() const { return true; }
    // True once the MIDI server the port is on is known to have gone away.
    virtual bool serverGone() const { return false; }
};

// An open input port. Once the destructor has returned the sink is never
// called again.
class MidiIn
{
public:
    virtual ~MidiIn() = default;
    // False once the port at the other end is known to have gone away.
    virtual bool connected() const { return true; }
};

// One source of MIDI ports: one class per backend, chosen at run time.
class MidiBackend
{
public:
    virtual ~MidiBackend() = default;
    virtual QString name() const = 0;
    // Lists are read afresh at every call.
    virtual std::vector<QString> outputNames() = 0;
    virtual std::vector<QString> inputNames() = 0;
    // Null when the port can't be opened or `index` no longer shows `name`.
    virtual std::unique_ptr<MidiOut> openOutput(unsigned index, const QString& name) = 0;
    virtual std::unique_ptr<MidiIn> openInput(unsigned index, const QString& name, MidiInSink* sink) = 0;
    // Starts making, off the caller's thread, what the first opens will need.
    virtual void prepare() {}
    // How the last listing reached the system behind this backend; a system
    // that could not be reached lists no ports.
    virtual MidiSystemStatus status() const { return {name(), MidiSystemState::Open, {}, {}}; }
};

} // namespace platform
