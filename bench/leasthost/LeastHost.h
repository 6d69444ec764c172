#pragma once

#include "LeastJack.h"
#include "LeastMessages.h"
#include "LeastUpdateFile.h"

#include <string>

// The least program that updates a device over JACK: one thread that builds
// every request and reads every reply, with the updater's time-outs, retries
// and 10 ms pacing, and nothing else.
class LeastHost
{
public:
    // Updates the device whose ports contain `portText` with the update file
    // at `filePath`; 0 when it reports the file's versions afterwards.
    int run(const std::string& portText, const std::string& filePath);

private:
    using Bytes = LeastMessages::Bytes;
    using Clock = LeastJack::Clock;

    // Waits (bounded) until both ports of `text` show, then connects them.
    bool findDevice(const std::string& text, int boundMs);
    void send(const Bytes& message);
    // The status of the reply to `request` (255 at the deadline); other
    // messages are passed over. The reply stays in `reply`.
    std::uint8_t awaitReply(int request, Clock::time_point deadline);
    std::uint8_t exchange(const Bytes& message, int request, int timeOutMs);
    // Sends again while `retries` lasts (null: not at all); true on success.
    bool step(const Bytes& message, int request, int timeOutMs, int* retries);
    bool readVersions(const char* when);
    bool enterUpdateMode();
    bool transfer();
    bool writeSector(const LeastUpdateFile::Area& area, std::size_t index, int* retries, int* recoveries);
    bool fail(const std::string& where);

    LeastJack jack;
    LeastUpdateFile file;
    Bytes reply;
    Clock::time_point lastSend{};
};
