#pragma once

#include "MidiTypes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

class MidiOutThread;

// The output device object of the port pair in use. Messages handed to send()
// are queued and leave one at a time from a sender thread.
class MidiOutDev
{
public:
    // A completion that hasn't come after this long is taken as lost.
    static constexpr int kDoneTimeoutMs = 3000;

    MidiOutDev();
    virtual ~MidiOutDev();

    MidiOutDev(const MidiOutDev&) = delete;
    MidiOutDev& operator=(const MidiOutDev&) = delete;

    // False when the buffer or the sender could not be made.
    bool isValid() const;

    bool setDevId(unsigned index);
    unsigned getDevId() const { return devId; }

    bool open();
    bool close();
    bool isOpen() const;
    // Queues a copy of one whole message (1 to sysex::kMaxLength bytes); returns at once.
    bool send(const unsigned char* data, int length);

    // Sender side.
    bool isBusy();
    bool sendLongMsg(const unsigned char* data, int length);
    // Reclaims the header when its completion is overdue.
    void checkCompletion();

private:
    static void midiOutProc(platform::MidiOutHandle handle, platform::MidiMessage message, std::uintptr_t instance,
                            std::uintptr_t param1, std::uintptr_t param2);
    void setBusy(bool value);
    bool closeHandle();

    unsigned devId = 0;
    std::atomic<platform::MidiOutHandle> handle{platform::MidiOutHandle::None};
    platform::MidiHeader header;
    std::unique_ptr<unsigned char[]> buffer;
    bool busy = false;
    std::chrono::steady_clock::time_point busySince;
    std::unique_ptr<MidiOutThread> sender;
    std::mutex lock;     // guards busy and busySince only
    std::mutex portLock; // serialises open, close and the sender's use of handle and header
};
