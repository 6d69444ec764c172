#pragma once

#include "MidiBackend.h"

#include <QString>

#include <memory>
#include <mutex>

class MidiOutThread;

// The output device object of the port pair in use. Messages handed to send()
// are queued and leave one at a time from a sender thread.
class MidiOutDev
{
public:
    MidiOutDev();
    virtual ~MidiOutDev();

    MidiOutDev(const MidiOutDev&) = delete;
    MidiOutDev& operator=(const MidiOutDev&) = delete;

    // False when the sender could not be made.
    bool isValid() const;

    // Selects a port of the current output list; false for an index past it.
    bool setDevId(unsigned index);
    unsigned getDevId() const { return devId; }
    // The port name the selected index had when it was selected.
    const QString& getDevName() const { return devName; }

    // Opens the selected port, provided the list still shows it at its index.
    bool open();
    // Hands what is still queued to the port, then closes it; never waits for the device.
    bool close();
    bool isOpen() const;
    // Open on the port of this name, and the port at the other end still there.
    bool isOpenOn(const QString& name) const;
    // Open on a port whose MIDI server has gone away.
    bool serverGone() const;
    // Queues a copy of one whole message (1 to sysex::kMaxLength bytes); returns at once.
    bool send(const unsigned char* data, int length);

    // Sender side.
    bool isBusy();
    // Hands one message to the port; false, with a debug line, when it fails.
    bool sendLongMsg(const unsigned char* data, int length);

private:
    void setBusy(bool value);

    unsigned devId = 0;
    QString devName;
    std::unique_ptr<MidiOutThread> sender;
    mutable std::mutex portLock; // serialises open, close and the sender's use of port
    std::unique_ptr<platform::MidiOut> port;
    std::mutex lock; // guards busy only
    bool busy = false;
};
