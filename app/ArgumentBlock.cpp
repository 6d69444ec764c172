/*
 * Packs an argument into a length-prefixed block and unpacks it again, keeping no state between
 * calls. What encode writes, parse accepts, unless the argument itself holds a zero byte. parse
 * stops at the first check that fails, and its status is what isAccepted and describe work from.
 */
#include "ArgumentBlock.h"

#include <cstdint>

namespace argumentblock {

QByteArray encode(QByteArrayView argument)
{
    // The zero byte counts, so the longest argument is 4095 bytes; "abc" gives a length of 4 and a
    // message of 8 bytes.
    const qsizetype length = argument.size() + 1;
    if (argument.isEmpty() || length > kMaxLength)
        return {};
    QByteArray message;
    message.reserve(kHeaderSize + length);
    const auto n = static_cast<std::uint32_t>(length);
    for (int shift = 0; shift < 32; shift += 8)
        message.append(static_cast<char>((n >> shift) & 0xff));
    message.append(argument.data(), argument.size());
    message.append('\0');
    return message;
}

Parsed parse(QByteArrayView message)
{
    if (message.isEmpty())
        return {Status::NoBlock, {}};
    if (message.size() < kHeaderSize)
        return {Status::ShortHeader, {}};

    std::uint32_t raw = 0;
    // Without the step through uint8_t a byte of 0x80 or more could sign-extend and set the higher
    // bits too.
    for (int i = 0; i < kHeaderSize; ++i)
        raw |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(message[i])) << (8 * i);
    // Four 0xff bytes give -1 here and fail the range check, so n - 1 below is never negative.
    const auto n = static_cast<std::int32_t>(raw);
    if (n < 1 || n > kMaxLength)
        return {Status::BadLength, {}};

    const QByteArrayView body = message.sliced(kHeaderSize);
    if (body.size() < n)
        return {Status::Truncated, {}};
    if (body.size() > n)
        return {Status::TrailingBytes, {}};
    // argv strings cannot hold a zero byte, so the first one must be the last.
    if (body.indexOf('\0') != n - 1)
        return {Status::NotTerminated, {}};
    return {Status::Valid, body.first(n - 1).toByteArray()};
}

bool isAccepted(Status status)
{
    return status == Status::NoBlock || status == Status::Valid;
}

const char* describe(Status status)
{
    switch (status) {
    case Status::NoBlock:
        return "no argument";
    case Status::Valid:
        return "valid";
    case Status::ShortHeader:
        return "shorter than its length field";
    case Status::BadLength:
        return "length outside 1 to 4096";
    case Status::Truncated:
        return "fewer bytes than its length";
    case Status::TrailingBytes:
        return "more bytes than its length";
    case Status::NotTerminated:
        return "argument not ended by its only zero byte";
    }
    return "unknown";
}

} // namespace argumentblock
