#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The message a later copy of the updater sends to the running one: empty (no
// argument), or a block of a 4-byte little-endian signed length N followed by
// N bytes, the first argument and its terminating zero byte. Pure functions,
// no I/O, so they can be tested and fuzzed on their own.
namespace argumentblock {

inline constexpr int kHeaderSize = 4;
inline constexpr int kMaxLength = 4096;                        // N, zero byte included
inline constexpr int kMaxMessageSize = kHeaderSize + kMaxLength;

enum class Status {
    NoBlock,        // an empty message: the sender had no argument
    Valid,
    ShortHeader,    // fewer than the 4 bytes of N
    BadLength,      // N outside 1 to kMaxLength
    Truncated,      // fewer than N bytes after the header
    TrailingBytes,  // more than N bytes after the header
    NotTerminated,  // the last byte is not zero, or a zero comes before it
};

struct Parsed {
    Status status = Status::NoBlock;
    QByteArray argument;  // without its zero byte; empty unless Valid
};

// The message for `argument`: empty when the argument is empty, or when it is
// too long for the receiver to accept (the receiver is asked to come to the
// front either way; the argument is only carried along).
QByteArray encode(QByteArrayView argument);

// Reads a whole message as received up to the sender's close.
Parsed parse(QByteArrayView message);

// Whether a message in `status` asks the receiver to act.
bool isAccepted(Status status);

// A short English description of `status`, for the debug output.
const char* describe(Status status);

} // namespace argumentblock
