#pragma once

#include "MidiTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class MidiInDevObserver;

// The input device object of the port pair in use; hands every received
// System Exclusive buffer to its observers on the MIDI callback thread.
class MidiInDev
{
public:
    static constexpr int kBufferSize = 1024;

    MidiInDev();
    virtual ~MidiInDev();

    MidiInDev(const MidiInDev&) = delete;
    MidiInDev& operator=(const MidiInDev&) = delete;

    bool isValid() const;

    bool setDevId(unsigned index);
    unsigned getDevId() const { return devId; }

    bool open();
    bool close();
    bool isOpen() const;
    // Observers are called in order of registration. Once removeObserver has
    // returned, the observer is not called any more. Neither may be called
    // from inside an observer.
    bool addObserver(MidiInDevObserver* observer);
    bool removeObserver(MidiInDevObserver* observer);

private:
    static void midiInProc(platform::MidiInHandle handle, platform::MidiMessage message, std::uintptr_t instance,
                           std::uintptr_t param1, std::uintptr_t param2);
    void onLongData(platform::MidiInHandle from, platform::MidiHeader* received, std::uintptr_t);
    bool closeHandle();

    unsigned devId = 0;
    std::atomic<platform::MidiInHandle> handle{platform::MidiInHandle::None};
    platform::MidiHeader header;
    std::unique_ptr<unsigned char[]> buffer;
    std::mutex observerLock; // guards observers; held while they are called
    std::vector<MidiInDevObserver*> observers;
    // Gives the buffer back to the port after each message while set.
    std::atomic<bool> inputRunning{false};
};
