#pragma once

#include "EngineIds.h"

#include <array>
#include <cstdint>

// Everything the engine knows about each request number, in one place: the
// message that goes out, its trace line, the time-out that guards it and the
// reply that answers it.
namespace CommandTable {

enum class Form {
    None,             // no message (port search, area status, request 0)
    ParameterRequest, // F0 43 30 3E 14 00 70 ...
    ParameterChange,  // F0 43 10 3E 14 00 70 ...
    BulkDump,         // F0 43 00 3E c1 c2 14 00 70 ...
    ModelId,          // fixed ten bytes
};

// What the request's trace line prints after its text.
enum class LogArgs { None, Area, AreaSector, AreaSectorBlock };

enum class TimeOut { None, One, Two };

// Where the time-out's length comes from.
enum class Duration {
    Fixed,         // timeOutMs
    EraseAndWrite, // the sector's erase time + write time, in units of 100 ms
    Erase,
    Write,
};

// The number a reply echoes, to be compared with the one in flight.
enum class Echo {
    None,
    Sector, // the sector's number as the file gives it
    Block,  // the block's index + 1
};

// What sending the request a second time does to the device.
enum class Again {
    Changes, // a second time is not the same as once
    Reads,   // nothing: it only reads
    Same,    // leaves the device as once did (the same meta data or checksum)
};

enum class ReplyForm {
    None,  // no reply is read
    Short, // third byte 1n or 3n, command byte at position 7
    Bulk,  // third byte 0n (or 2n without count bytes)
};

inline constexpr int kNone = -1;
inline constexpr int kAnyLength = 0; // a reply of any length is of its form

// Times a request is sent again after its time-out before its step fails,
// where sending it again is safe: a lost message costs time, not the outcome.
inline constexpr int kLostResends = 2;

inline constexpr int kShortTimeOutMs = 5000;
inline constexpr int kUpdateModeTimeOutMs = 61000;
inline constexpr int kLongTimeOutMs = 30000;
inline constexpr int kSectorTimeUnitMs = 100;

struct Command {
    int request;
    // Outgoing message. For the parameter forms the builder writes the command
    // byte (and the fixed sub-byte); for the bulk form it is the first byte of
    // the data that the command manager assembles.
    Form form;
    int commandByte;
    int subByte;
    bool needsData;  // nothing goes out without data
    bool usesSector; // reads an area or sector of the update file
    // Trace line written when the request is issued; nullptr for none.
    const char* log;
    LogArgs logArgs;
    TimeOut timeOut;
    Duration duration;
    int timeOutMs;
    // The reply: its form, its command byte and its length. A reply of
    // another length may fail its step, never confirm it or carry a value.
    ReplyForm replyForm;
    int replyCommandByte;
    int replyLength;
    // Position of the reply status; a reply too short to hold it (and its
    // end byte) confirms nothing. kNone: the reply has no status.
    int statusAt;
    Echo echo;
    Again again;
    int resends; // after a time-out, before the step fails
};

using F = Form;
using L = LogArgs;
using T = TimeOut;
using D = Duration;
using R = ReplyForm;
using E = Echo;
using A = Again;

inline constexpr int kShortStatusAt = 8;
inline constexpr int kModeEntryStatusAt = 9; // after the sub-byte
inline constexpr int kBulkStatusAt = 10;
inline constexpr int kStatusAndEnd = 2;

inline constexpr std::array<Command, kCommandCount> kCommands = {{
    {eCmd_None, F::None, kNone, kNone, false, false, nullptr, L::None, T::None, D::Fixed, 0, R::None, kNone, kNone, kNone, E::None, A::Changes, 0},
    {eCmd_VersionNumber, F::ParameterRequest, 0x02, kNone, false, false, "---> request -- eCmd_VersionNumber",
     L::None, T::One, D::Fixed, kShortTimeOutMs, R::Short, 0x02, kAnyLength, kShortStatusAt, E::None, A::Reads, kLostResends},
    {eCmd_UpdateModeEntry, F::ParameterRequest, 0x0A, 0x01, false, false, "---> request -- eCmd_UpdateModeEntry",
     L::None, T::Two, D::Fixed, kUpdateModeTimeOutMs, R::Short, 0x0A, 11, kModeEntryStatusAt, E::None, A::Changes, 0},
    {eCmd_PortSearch, F::None, kNone, kNone, false, false, "---> request -- eCmd_PortSearch",
     L::None, T::None, D::Fixed, 0, R::None, kNone, kNone, kNone, E::None, A::Changes, 0},
    {eCmd_ModelName, F::ParameterRequest, 0x01, kNone, false, false, "---> request -- eCmd_ModelName",
     L::None, T::None, D::Fixed, 0, R::Short, 0x01, 26, kShortStatusAt, E::None, A::Reads, 0},
    {eCmd_MetaDataTransmit, F::BulkDump, 0x01, kNone, true, true, "---> request -- eCmd_MetaDataTransmit area=%d",
     L::Area, T::One, D::Fixed, kShortTimeOutMs, R::Bulk, 0x02, 13, kBulkStatusAt, E::None, A::Same, kLostResends},
    {eCmd_UpdateAreaSetting, F::ParameterRequest, 0x03, kNone, true, true,
     "---> request -- eCmd_UpdateAreaSetting area=%d sector=%d", L::AreaSector, T::One, D::Fixed, kShortTimeOutMs,
     R::Short, 0x03, 13, kShortStatusAt, E::Sector, A::Changes, 0},
    {eCmd_UpdateDataTransmit, F::BulkDump, 0x05, kNone, true, true,
     "---> request -- eCmd_UpdateDataTransmit area=%d sector=%d block=%d", L::AreaSectorBlock, T::One, D::Fixed,
     kShortTimeOutMs, R::Bulk, 0x06, 16, kBulkStatusAt, E::Block, A::Changes, 0},
    {eCmd_UpdateAreaStatus, F::None, kNone, kNone, false, false, "---> request -- eCmd_UpdateAreaStatus",
     L::None, T::One, D::Fixed, kLongTimeOutMs, R::Short, 0x04, 20, kShortStatusAt, E::Sector, A::Changes, 0},
    {eCmd_SectorEraseAndUpdate, F::ParameterRequest, 0x07, kNone, true, true,
     "---> request -- eCmd_SectorEraseAndUpdate", L::None, T::One, D::EraseAndWrite, 0, R::Short, 0x07, 13, kShortStatusAt, E::Sector, A::Changes, 0},
    {eCmd_ChecksumNotify, F::ParameterChange, 0x08, kNone, true, false, "---> request -- eCmd_ChecksumNotify",
     L::None, T::One, D::Fixed, kLongTimeOutMs, R::Short, 0x09, 10, kShortStatusAt, E::None, A::Same, kLostResends},
    // Asked again only of a device that still shows its update-mode ports: one that never had it.
    {eCmd_Restart, F::ParameterRequest, 0x0A, 0x02, false, false, "---> request -- eCmd_Restart",
     L::None, T::None, D::Fixed, 0, R::None, kNone, kNone, kNone, E::None, A::Same, kLostResends},
    {eCmd_CompoundMetaDataTransmit, F::BulkDump, 0x03, kNone, true, false,
     "---> request -- eCmd_CompoundMetaDataTransmit", L::None, T::One, D::Fixed, kShortTimeOutMs, R::Bulk, 0x04, 13, kBulkStatusAt, E::None, A::Same, kLostResends},
    {eCmd_SectorErase, F::ParameterRequest, 0x05, kNone, true, true, "---> request -- eCmd_SectorErase",
     L::None, T::One, D::Erase, 0, R::Short, 0x05, 13, kShortStatusAt, E::Sector, A::Changes, 0},
    {eCmd_SectorUpdate, F::ParameterRequest, 0x06, kNone, true, true, "---> request -- eCmd_SectorUpdate",
     L::None, T::One, D::Write, 0, R::Short, 0x06, 13, kShortStatusAt, E::Sector, A::Changes, 0},
    {eCmd_ModelId, F::ModelId, 0x00, kNone, false, false, nullptr, L::None, T::One, D::Fixed, kShortTimeOutMs,
     R::Short, 0x00, 10, kNone, E::None, A::Reads, kLostResends},
}};

// The row of a request number, or nullptr outside 0..15.
constexpr const Command* command(int request)
{
    return request >= 0 && request < kCommandCount ? &kCommands[static_cast<std::size_t>(request)] : nullptr;
}

// The request that a reply of this form and command byte answers; 0 when none does.
constexpr int replyRequest(ReplyForm form, int commandByte)
{
    for (const Command& row : kCommands) {
        if (row.replyForm == form && row.replyCommandByte == commandByte)
            return row.request;
    }
    return 0;
}

namespace detail {
constexpr bool rowsInRequestOrder()
{
    for (int i = 0; i < kCommandCount; ++i) {
        if (kCommands[static_cast<std::size_t>(i)].request != i)
            return false;
    }
    return true;
}
constexpr bool repliesUnambiguous()
{
    for (const Command& a : kCommands) {
        if (a.replyForm != ReplyForm::None && replyRequest(a.replyForm, a.replyCommandByte) != a.request)
            return false;
    }
    return true;
}
// Every reply but the model ID's carries a status inside its table length.
constexpr bool statusesInsideReplies()
{
    for (const Command& row : kCommands) {
        const bool hasReply = row.replyForm != ReplyForm::None;
        const bool hasStatus = row.statusAt != kNone;
        if (hasStatus != (hasReply && row.request != eCmd_ModelId))
            return false;
        if (hasStatus && row.replyLength != kAnyLength && row.statusAt + kStatusAndEnd > row.replyLength)
            return false;
    }
    return true;
}
// Sending again is safe only where a second time is the same as once, and such
// a request guarded by its own time-out is sent again before it fails.
constexpr bool resendsOnlyWhereSafe()
{
    for (const Command& row : kCommands) {
        if (row.resends < 0 || (row.resends > 0 && row.again == Again::Changes))
            return false;
        if (row.again != Again::Changes && row.timeOut == TimeOut::One && row.resends == 0)
            return false;
    }
    return true;
}
constexpr bool echoesHaveStatus()
{
    for (const Command& row : kCommands) {
        if (row.echo != Echo::None && (row.statusAt == kNone || row.again == Again::Reads))
            return false;
    }
    return true;
}
} // namespace detail

static_assert(detail::rowsInRequestOrder(), "one row per request number, in order");
static_assert(detail::repliesUnambiguous(), "each reply names one request");
static_assert(detail::statusesInsideReplies(), "each status lies inside its reply");
static_assert(detail::resendsOnlyWhereSafe(), "only what is safe twice is sent again, and all of it that is timed");
static_assert(detail::echoesHaveStatus(), "an echoed number belongs to a step that changes the device");

} // namespace CommandTable
