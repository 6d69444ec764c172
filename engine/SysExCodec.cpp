/*
 * Splits numbers into 7-bit bytes and joins them again, packs 8-bit data into bytes below 80 hex,
 * and sums bytes into checksums. The fixed-width splits share appendSplit(), the joins share
 * join(), and sevenBitPack() reserves its buffer by packedSize() before it appends. No state is
 * kept between calls.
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

void appendSplit(QByteArray& out, quint32 value, int bytes)
{
    // 300 in 3 bytes takes the shifts 14, 7 and 0 and gives 00 02 2C. Bits above 7 * bytes are
    // lost.
    for (int shift = (bytes - 1) * kShift; shift >= 0; shift -= kShift)
        out.append(low7(value, shift));
}

QByteArray twoByteSplit(quint8 value)
{
    QByteArray out;
    appendSplit(out, value, 2);
    return out;
}

QByteArray threeByteSplit(quint16 value)
{
    QByteArray out;
    appendSplit(out, value, 3);
    return out;
}

QByteArray fiveByteSplit(quint32 value)
{
    QByteArray out;
    appendSplit(out, value, 5);
    return out;
}

static quint32 join(const unsigned char* bytes, int count)
{
    quint32 value = 0;
    // The bytes are not masked: one of 80 or more would spill into the group before it.
    for (int i = 0; i < count; ++i)
        value = (value << kShift) | bytes[i];
    return value;
}

quint8 twoByteJoin(const unsigned char* bytes)
{
    // Two bytes carry 14 bits and the low 8 are kept: 02 00 joins to 256 and returns 0.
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
    // Rounds up to whole groups: 8 input bytes make 2 groups, so 16 output bytes.
    return (inputSize + kGroupIn - 1) / kGroupIn * kGroupOut;
}

QByteArray sevenBitPack(const QByteArray& data)
{
    QByteArray out;
    out.reserve(packedSize(data.size()));
    appendSevenBitPacked(out, data.constData(), data.size());
    return out;
}

void appendSevenBitPacked(QByteArray& out, const char* data, qsizetype length)
{
    for (qsizetype start = 0; start < length; start += kGroupIn) {
        char topBits = 0;
        // The top bits follow their seven bytes, the first byte's in bit 6 and the seventh's in
        // bit 0: 80 01 becomes 00 01 00 00 00 00 00 40.
        for (int i = 0; i < kGroupIn; ++i) {
            const qsizetype at = start + i;
            const unsigned char byte = at < length ? static_cast<unsigned char>(data[at]) : 0;
            out.append(static_cast<char>(byte & kLow7));
            if (byte & kTopBit)
                topBits = static_cast<char>(topBits | (1 << (kGroupIn - 1 - i)));
        }
        out.append(topBits);
    }
}

quint8 bulkChecksum(const char* counted, int length)
{
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += static_cast<unsigned char>(counted[i]);
    // Unsigned wrap-around is intended: a sum of 85 hex gives 7B, and the two add up to 0 in the
    // low 7 bits.
    return static_cast<quint8>((0u - sum) & kLow7);
}

quint8 areaChecksum(const UFAreaData& area)
{
    unsigned sum = 0;
    for (const UFSector* sector : area.sectors) {
        // A missing sector adds nothing to the sum, just as one filled with 00 would.
        if (sector == nullptr)
            continue;
        for (char byte : sector->data)
            sum += static_cast<unsigned char>(byte);
    }
    return static_cast<quint8>(0u - sum);
}

} // namespace SysExCodec
