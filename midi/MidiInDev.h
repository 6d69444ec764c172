#pragma once

#include "MidiBackend.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class MidiInDevObserver;

// The input device object of the port pair in use; hands every received
// message to its observers on the port's receiving thread.
class MidiInDev : private platform::MidiInSink
{
public:
    // Observers see at most this much of one message.
    static constexpr int kBufferSize = 1024;

    MidiInDev();
    ~MidiInDev() override;

    MidiInDev(const MidiInDev&) = delete;
    MidiInDev& operator=(const MidiInDev&) = delete;

    // Nothing of it is made up front, so it is always usable.
    bool isValid() const { return true; }

    // Selects a port of the current input list; false for an index past it.
    bool setDevId(unsigned index);
    unsigned getDevId() const { return devId; }
    // The port name the selected index had when it was selected.
    const QString& getDevName() const { return devName; }

    // Opens the selected port, provided the list still shows it at its index.
    bool open();
    // Returns at once; once it has returned no observer is called any more.
    bool close();
    bool isOpen() const;
    // Open on the port of this name, and the port at the other end still there.
    bool isOpenOn(const QString& name) const;
    // Observers are called in order of registration. Once removeObserver has
    // returned, the observer is not called any more. Neither may be called
    // from inside an observer.
    bool addObserver(MidiInDevObserver* observer);
    bool removeObserver(MidiInDevObserver* observer);

private:
    void deliver(const unsigned char* data, std::size_t length) override;

    unsigned devId = 0;
    QString devName;
    std::unique_ptr<platform::MidiIn> port; // used on the owner's thread only
    std::mutex observerLock; // guards observers; held while they are called
    std::vector<MidiInDevObserver*> observers;
};
