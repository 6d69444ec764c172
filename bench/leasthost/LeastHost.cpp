/*
 * Carries out a whole device update in one blocking sequence: load the file, connect, read the
 * versions, enter update mode, transfer each area sector by sector, then reconnect and compare the
 * versions. step() sends a request and waits for the reply with the matching request number,
 * sending again while its retry budget lasts. The last message received stays in the shared reply
 * buffer, so the version entries must be read before anything else is awaited. A failure prints
 * one line and unwinds through the false results until run() returns 1.
 */
#include "LeastHost.h"

#include <cstdio>
#include <strings.h>
#include <thread>

namespace {
constexpr char kModeName[] = "Arvendale VEK Series";
constexpr auto kPacing = std::chrono::milliseconds(10);
constexpr int kShortMs = 5000;
constexpr int kModeEntryMs = 61000;
constexpr int kLongMs = 30000;
constexpr int kPortSearchMs = 5 * 3000;
constexpr int kFirstSearchMs = 3000;
constexpr int kModelNameMs = 1000;
constexpr int kModelNameRequests = 6;
constexpr int kRetries = 2;
constexpr std::uint8_t kFailed = 255;

// Gives the number as three 7-bit bytes, highest first: 300 becomes 0, 2, 44.
LeastMessages::Bytes sectorNumber(std::uint16_t number)
{
    LeastMessages::Bytes data;
    LeastMessages::split(number, 3, &data);
    return data;
}
} // namespace

// The result is false in each case, so a caller can report and give up in a single return
// statement.
bool LeastHost::fail(const std::string& where)
{
    std::fprintf(stderr, "least host: %s\n", where.c_str());
    return false;
}

bool LeastHost::findDevice(const std::string& text, int boundMs)
{
    // One fixed deadline covers the whole search, so messages and unrelated port changes do not
    // extend it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    std::string out;
    std::string in;
    std::string why;
    Bytes passed;
    // The ports are looked up before the first wait, so a device that is already there is found
    // without any port change. Messages that arrive meanwhile are read and dropped; only a port
    // change leads to another look.
    while (!jack.findPair(text, &out, &in)) {
        LeastJack::Woke woke;
        do
            woke = jack.wait(deadline, &passed);
        while (woke == LeastJack::Woke::Message);
        if (woke != LeastJack::Woke::Ports)
            return fail("no ports of \"" + text + "\"");
    }
    return jack.connect(out, in, &why) || fail(why);
}

void LeastHost::send(const Bytes& message)
{
    // Keeps sends at least 10 ms apart: one that comes 4 ms after the last waits another 6 ms. The
    // first does not wait, as lastSend starts at the clock's epoch.
    std::this_thread::sleep_until(lastSend + kPacing);
    lastSend = Clock::now();
    jack.send(message);
}

// The value 255 cannot be mistaken for a device's status, because LeastJack drops bytes from 0xF8
// up while it assembles a message. A port change only leads to another wait with the same
// deadline.
std::uint8_t LeastHost::awaitReply(int request, Clock::time_point deadline)
{
    for (;;) {
        const LeastJack::Woke woke = jack.wait(deadline, &reply);
        if (woke == LeastJack::Woke::Deadline || woke == LeastJack::Woke::Gone)
            return kFailed;
        if (woke != LeastJack::Woke::Message)
            continue;
        const LeastMessages::Reply r = LeastMessages::read(reply);
        if (r.request == request)
            return r.status;
    }
}

std::uint8_t LeastHost::exchange(const Bytes& message, int request, int timeOutMs)
{
    send(message);
    // The time-out is counted from after the send, so the pacing sleep does not shorten it.
    return awaitReply(request, Clock::now() + std::chrono::milliseconds(timeOutMs));
}

bool LeastHost::step(const Bytes& message, int request, int timeOutMs, int* retries)
{
    // A missing reply and a nonzero status are treated alike. With 2 retries the message goes out
    // at most three times. The count is left reduced on success; refilling it is up to the caller.
    while (exchange(message, request, timeOutMs) != 0) {
        if (retries == nullptr || *retries <= 0)
            return fail("request " + std::to_string(request) + " failed");
        --*retries;
    }
    return true;
}

bool LeastHost::readVersions(const char* when)
{
    if (!step(LeastMessages::parameter(0x02, {}), LeastMessages::VersionNumber, kShortMs, nullptr))
        return false;
    std::printf("%s:", when);
    for (const auto& [name, version] : LeastMessages::versions(reply))
        std::printf(" %s %s", name.c_str(), version.c_str());
    std::printf("\n");
    return true;
}

bool LeastHost::enterUpdateMode()
{
    send(LeastMessages::parameter(0x0A, {0x01}));
    // The time for entering the mode runs from the request, so the port search below uses up part
    // of it.
    const Clock::time_point modeDeadline = Clock::now() + std::chrono::milliseconds(kModeEntryMs);
    if (!findDevice(kModeName, kPortSearchMs))
        return false;
    // The model name first, then the confirmation of update mode.
    bool named = false;
    // Asks for the model name up to six times, listening for about a second after each request.
    // What was learned in one round holds in the next, so the name and the confirmation may come
    // in different rounds, but the name has to come first.
    for (int sent = 0; sent < kModelNameRequests; ++sent) {
        send(LeastMessages::parameter(0x01, {}));
        // Counted from the moment of the last send and cut off at the overall deadline.
        const Clock::time_point tick = std::min(modeDeadline, lastSend + std::chrono::milliseconds(kModelNameMs));
        for (;;) {
            const LeastJack::Woke woke = jack.wait(tick, &reply);
            if (woke == LeastJack::Woke::Deadline || woke == LeastJack::Woke::Gone)
                break;
            if (woke != LeastJack::Woke::Message)
                continue;
            const LeastMessages::Reply r = LeastMessages::read(reply);
            if ((r.request == LeastMessages::ModelName || r.request == LeastMessages::UpdateModeEntry) && r.status != 0)
                return fail("update mode refused");
            if (r.request == LeastMessages::ModelName)
                named = true;
            else if (r.request == LeastMessages::UpdateModeEntry)
                return named || fail("update mode confirmed before the model name");
        }
        if (Clock::now() >= modeDeadline)
            break;
    }
    return fail("no confirmation of update mode");
}

// Sends the sector's setting and blocks, waits for the area status, then has the sector erased and
// written. The retry budget is refilled after each accepted setting or block; what the final
// command leaves of it carries over to the next sector's setting.
bool LeastHost::writeSector(const LeastUpdateFile::Area& area, std::size_t index, int* retries, int* recoveries)
{
    const LeastUpdateFile::Sector& s = area.sectors[index];
    for (;;) {
        Bytes setting = sectorNumber(s.number);
        // Five 7-bit bytes hold 35 bits, enough for any 32-bit size. The checksum needs two: 0x93
        // becomes 0x01, 0x13.
        LeastMessages::split(std::uint32_t(s.data.size()), 5, &setting);
        LeastMessages::split(s.checksum, 2, &setting);
        if (!step(LeastMessages::parameter(0x03, setting), LeastMessages::AreaSetting, kShortMs, retries))
            return false;
        *retries = kRetries;
        // Rounds up: 1000 bytes in blocks of 256 make 4 blocks, the last with 232 bytes. A block
        // size of 0 gives no blocks instead of a division by zero.
        const std::size_t blocks = area.blockSize == 0 ? 0 : (s.data.size() + area.blockSize - 1) / area.blockSize;
        for (std::size_t k = 0; k < blocks; ++k) {
            Bytes data;
            // Block numbers start at 1 in the message, while k starts at 0.
            LeastMessages::split(std::uint32_t(k + 1), 3, &data);
            const std::size_t at = k * area.blockSize;
            LeastMessages::pack(s.data.data() + at, std::min(area.blockSize, s.data.size() - at), &data);
            if (!step(LeastMessages::bulk(0x05, data), LeastMessages::DataTransmit, kShortMs, retries))
                return false;
            *retries = kRetries;
        }
        // The device reports the sector's status by itself.
        if (awaitReply(LeastMessages::AreaStatus, Clock::now() + std::chrono::milliseconds(kLongMs)) == 0)
            break;
        // A bad or missing area status repeats the whole sector from its setting. These recoveries
        // are counted over the entire transfer and not refilled, so the third such failure ends
        // it.
        if (*recoveries <= 0)
            return fail("the area status failed");
        --*recoveries;
    }
    // Areas other than "dice" erase and write with one command, whose time-out is the sum of both
    // times from the file; "dice" takes two commands, each with its own time.
    if (strcasecmp(area.name.c_str(), "dice") != 0)
        return step(LeastMessages::parameter(0x07, sectorNumber(s.number)), LeastMessages::EraseAndUpdate,
                    s.eraseAndWriteMs, retries);
    *retries = kRetries;
    if (!step(LeastMessages::parameter(0x05, sectorNumber(s.number)), LeastMessages::SectorErase, s.eraseMs, retries))
        return false;
    *retries = kRetries;
    return step(LeastMessages::parameter(0x06, sectorNumber(s.number)), LeastMessages::SectorUpdate, s.writeMs,
                retries);
}

bool LeastHost::transfer()
{
    const auto& areas = file.areas();
    int retries = kRetries;
    int recoveries = kRetries;
    // With several areas, all their headers go ahead in one message. Each is packed on its own, so
    // the padding falls at the end of each header and not only at the end of the message.
    if (areas.size() > 1) {
        Bytes data;
        for (const LeastUpdateFile::Area& area : areas)
            LeastMessages::pack(area.header.data(), area.header.size(), &data);
        if (!step(LeastMessages::bulk(0x03, data), LeastMessages::CompoundMetaData, kShortMs, nullptr))
            return false;
    }
    for (const LeastUpdateFile::Area& area : areas) {
        Bytes meta;
        LeastMessages::pack(area.header.data(), area.header.size(), &meta);
        if (!step(LeastMessages::bulk(0x01, meta), LeastMessages::MetaData, kShortMs, nullptr))
            return false;
        retries = kRetries;
        for (std::size_t i = 0; i < area.sectors.size(); ++i) {
            if (!writeSector(area, i, &retries, &recoveries))
                return false;
        }
        // Sent only after all sectors of the area are written; a failure here is not retried.
        if (!step(LeastMessages::checksumNotify(area.checksum), LeastMessages::Checksum, kLongMs, nullptr))
            return false;
        retries = kRetries;
    }
    return true;
}

int LeastHost::run(const std::string& portText, const std::string& filePath)
{
    std::string why;
    if (!file.load(filePath, &why) || !jack.open("vek-least-host", &why))
        return fail(why), 1;
    if (!findDevice(portText, kFirstSearchMs))
        return 1;
    // Only the model request draws on this budget; the version requests are sent once.
    int resends = kRetries;
    if (!step(LeastMessages::modelId(), LeastMessages::ModelId, kShortMs, &resends) || !readVersions("versions")
        || !enterUpdateMode() || !readVersions("update mode") || !transfer())
        return 1;
    send(LeastMessages::parameter(0x0A, {0x02}));
    // The search is for the caller's port text again, not for the update mode's name. The version
    // reply read here stays in reply for the comparison below.
    if (!findDevice(portText, kPortSearchMs) || !readVersions("restarted"))
        return 1;
    for (const auto& [name, version] : LeastMessages::versions(reply)) {
        for (const LeastUpdateFile::Area& area : file.areas()) {
            if (strcasecmp(name.c_str(), area.name.c_str()) == 0 && version != area.version)
                return fail("area " + name + " runs " + version + ", not " + area.version), 1;
        }
    }
    return 0;
}
