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

enum class ReplyForm {
    None,  // no reply is read
    Short, // third byte 1n or 3n, command byte at position 7
    Bulk,  // third byte 0n (or 2n without count bytes)
};

inline constexpr int kNone = -1;
inline constexpr int kAnyLength = 0; // the reply's fields are read at every length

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
    // The reply: its form, its command byte and the exact length at which its
    // fields are read.
    ReplyForm replyForm;
    int replyCommandByte;
    int replyLength;
};

using F = Form;
using L = LogArgs;
using T = TimeOut;
using D = Duration;
using R = ReplyForm;

inline constexpr std::array<Command, kCommandCount> kCommands = {{
    {eCmd_None, F::None, kNone, kNone, false, false, nullptr, L::None, T::None, D::Fixed, 0, R::None, kNone, kNone},
    {eCmd_VersionNumber, F::ParameterRequest, 0x02, kNone, false, false, "---> request -- eCmd_VersionNumber",
     L::None, T::One, D::Fixed, kShortTimeOutMs, R::Short, 0x02, kAnyLength},
    {eCmd_UpdateModeEntry, F::ParameterRequest, 0x0A, 0x01, false, false, "---> request -- eCmd_UpdateModeEntry",
     L::None, T::Two, D::Fixed, kUpdateModeTimeOutMs, R::Short, 0x0A, 11},
    {eCmd_PortSearch, F::None, kNone, kNone, false, false, "---> request -- eCmd_PortSearch",
     L::None, T::None, D::Fixed, 0, R::None, kNone, kNone},
    {eCmd_ModelName, F::ParameterRequest, 0x01, kNone, false, false, "---> request -- eCmd_ModelName",
     L::None, T::None, D::Fixed, 0, R::Short, 0x01, 26},
    {eCmd_MetaDataTransmit, F::BulkDump, 0x01, kNone, true, true, "---> request -- eCmd_MetaDataTransmit area=%d",
     L::Area, T::One, D::Fixed, kShortTimeOutMs, R::Bulk, 0x02, 13},
    {eCmd_UpdateAreaSetting, F::ParameterRequest, 0x03, kNone, true, true,
     "---> request -- eCmd_UpdateAreaSetting area=%d sector=%d", L::AreaSector, T::One, D::Fixed, kShortTimeOutMs,
     R::Short, 0x03, 13},
    {eCmd_UpdateDataTransmit, F::BulkDump, 0x05, kNone, true, true,
     "---> request -- eCmd_UpdateDataTransmit area=%d sector=%d block=%d", L::AreaSectorBlock, T::One, D::Fixed,
     kShortTimeOutMs, R::Bulk, 0x06, 16},
    {eCmd_UpdateAreaStatus, F::None, kNone, kNone, false, false, "---> request -- eCmd_UpdateAreaStatus",
     L::None, T::One, D::Fixed, kLongTimeOutMs, R::Short, 0x04, 20},
    {eCmd_SectorEraseAndUpdate, F::ParameterRequest, 0x07, kNone, true, true,
     "---> request -- eCmd_SectorEraseAndUpdate", L::None, T::One, D::EraseAndWrite, 0, R::Short, 0x07, 13},
    {eCmd_ChecksumNotify, F::ParameterChange, 0x08, kNone, true, false, "---> request -- eCmd_ChecksumNotify",
     L::None, T::One, D::Fixed, kLongTimeOutMs, R::Short, 0x09, 10},
    {eCmd_Restart, F::ParameterRequest, 0x0A, 0x02, false, false, "---> request -- eCmd_Restart",
     L::None, T::None, D::Fixed, 0, R::None, kNone, kNone},
    {eCmd_CompoundMetaDataTransmit, F::BulkDump, 0x03, kNone, true, false,
     "---> request -- eCmd_CompoundMetaDataTransmit", L::None, T::One, D::Fixed, kShortTimeOutMs, R::Bulk, 0x04, 13},
    {eCmd_SectorErase, F::ParameterRequest, 0x05, kNone, true, true, "---> request -- eCmd_SectorErase",
     L::None, T::One, D::Erase, 0, R::Short, 0x05, 13},
    {eCmd_SectorUpdate, F::ParameterRequest, 0x06, kNone, true, true, "---> request -- eCmd_SectorUpdate",
     L::None, T::One, D::Write, 0, R::Short, 0x06, 13},
    {eCmd_ModelId, F::ModelId, 0x00, kNone, false, false, nullptr, L::None, T::One, D::Fixed, kShortTimeOutMs,
     R::Short, 0x00, 10},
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
} // namespace detail

static_assert(detail::rowsInRequestOrder(), "one row per request number, in order");
static_assert(detail::repliesUnambiguous(), "each reply names one request");

} // namespace CommandTable
