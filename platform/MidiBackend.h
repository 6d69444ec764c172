#pragma once

#include <QString>

#include <cstddef>
#include <memory>
#include <vector>

namespace platform {

// Receives whole messages from an open input connection, on any thread.
class MidiInSink
{
public:
    virtual ~MidiInSink() = default;
    virtual void deliver(const unsigned char* data, std::size_t length) = 0;
};

// An open output port of a backend.
class MidiOutConnection
{
public:
    virtual ~MidiOutConnection() = default;
    // False once the port has gone away; sending is then pointless.
    virtual bool isAlive() const = 0;
    virtual bool send(const unsigned char* data, std::size_t length) = 0;
};

// An open input port of a backend. Once the destructor has returned the sink
// is never called again.
class MidiInConnection
{
public:
    virtual ~MidiInConnection() = default;
};

// One source of MIDI ports. Lists are read live at every call.
class MidiBackend
{
public:
    virtual ~MidiBackend() = default;
    virtual QString name() const = 0;
    virtual bool isSystem() const = 0;
    virtual std::vector<QString> outputNames() = 0;
    virtual std::vector<QString> inputNames() = 0;
    // Null when the port can't be opened (or is gone).
    virtual std::unique_ptr<MidiOutConnection> openOutput(unsigned index, const QString& name) = 0;
    virtual std::unique_ptr<MidiInConnection> openInput(unsigned index, const QString& name, MidiInSink* sink) = 0;
};

} // namespace platform
