/*
 * Converts numbers and binary data to and from bytes whose top bit is clear, as MIDI requires
 * between the start and end bytes, and computes the two checksums. The split functions and their
 * joins mirror each other, sharing low7 and join for the 7-bit steps.
 */
#include "SysExCodec.h"

#include "UFAreaData.h"
#include "UFSector.h"

namespace SysExCodec {
namespace {
constexpr unsigned kLow7 = 0x7F;
constexpr int kShift = 7;
constexpr unsigned char kTopBit = 0x80;

char low7(quint32 value, int shift)
{
    return static_cast<char>((value >> shift) & kLow7);
}
} // namespace

// An 8-bit value leaves one bit for the first byte: 9C becomes 01 1C.
QByteArray twoByteSplit(quint8 value)
{
    QByteArray out;
    out.append(low7(value, kShift));
    out.append(low7(value, 0));
    return out;
}

QByteArray threeByteSplit(quint16 value)
{
    QByteArray out;
    out.append(low7(value, 2 * kShift));
    out.append(low7(value, kShift));
    out.append(low7(value, 0));
    return out;
}

QByteArray fiveByteSplit(quint32 value)
{
    QByteArray out;
    for (int shift = 4 * kShift; shift >= 0; shift -= kShift)
        out.append(low7(value, shift));
    return out;
}

static quint32 join(const unsigned char* bytes, int count)
{
    quint32 value = 0;
    // Bytes are not masked, so each must be below 80 or its top bit would spill into the group
    // before it.
    for (int i = 0; i < count; ++i)
        value = (value << kShift) | bytes[i];
    return value;
}

quint8 twoByteJoin(const unsigned char* bytes)
{
    return static_cast<quint8>(join(bytes, 2));
}

quint16 threeByteJoin(const unsigned char* bytes)
{
    return static_cast<quint16>(join(bytes, 3));
}

quint32 fiveByteJoin(const unsigned char* bytes)
{
    return join(bytes, 5);
}

int packedSize(int inputSize)
{
    if (inputSize <= 0)
        return 0;
    // Rounds up to whole groups: 8 input bytes need two groups, so 16 output bytes.
    return (inputSize + kGroupIn - 1) / kGroupIn * kGroupOut;
}

QByteArray sevenBitPack(const QByteArray& data)
{
    QByteArray out;
    out.reserve(packedSize(data.size()));
    for (int start = 0; start < data.size(); start += kGroupIn) {
        char topBits = 0;
        for (int i = 0; i < kGroupIn; ++i) {
            const int at = start + i;
            const unsigned char byte = at < data.size() ? static_cast<unsigned char>(data[at]) : 0;
            out.append(static_cast<char>(byte & kLow7));
            // The first byte's top bit lands in bit 6, the seventh's in bit 0. Input 80 01 gives
            // 00 01 00 00 00 00 00 40; the padding cannot be told from real zeros.
            if (byte & kTopBit)
                topBits = static_cast<char>(topBits | (1 << (kGroupIn - 1 - i)));
        }
        out.append(topBits);
    }
    return out;
}

quint8 bulkChecksum(const char* counted, int length)
{
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += static_cast<unsigned char>(counted[i]);
    // Counted bytes plus checksum add up to 0 modulo 128: a sum of 70 gives 10.
    return static_cast<quint8>((0u - sum) & kLow7);
}

quint8 areaChecksum(const UFAreaData& area)
{
    unsigned sum = 0;
    for (const UFSector* sector : area.sectors) {
        if (sector == nullptr)
            continue;
        for (char byte : sector->data)
            sum += static_cast<unsigned char>(byte);
    }
    // Wrapping of the sum does no harm, as only its low 8 bits count.
    return static_cast<quint8>(0u - sum);
}

} // namespace SysExCodec
