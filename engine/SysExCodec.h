#pragma once

#include <QByteArray>
#include <QtGlobal>

class UFAreaData;

// Encodings of numbers and data inside device messages. Every number travels
// most significant part first in 7-bit bytes.
namespace SysExCodec {

inline constexpr int kGroupIn = 7;  // input bytes per packing group
inline constexpr int kGroupOut = 8; // output bytes per packing group

// `bytes` 7-bit bytes of value, most significant first, appended to out: a
// message is built in one buffer.
void appendSplit(QByteArray& out, quint32 value, int bytes);
QByteArray twoByteSplit(quint8 value);
QByteArray threeByteSplit(quint16 value);
QByteArray fiveByteSplit(quint32 value);

// Decodings; the caller guarantees that 2, 3 or 5 bytes are readable.
quint8 twoByteJoin(const unsigned char* bytes);
quint16 threeByteJoin(const unsigned char* bytes);
quint32 fiveByteJoin(const unsigned char* bytes);

// 7 input bytes become 8 output bytes; a short last group is padded with 00.
QByteArray sevenBitPack(const QByteArray& data);
void appendSevenBitPacked(QByteArray& out, const char* data, qsizetype length);
int packedSize(int inputSize);

// (0 - byte sum) & 7F over the bytes that the count of a bulk dump counts.
quint8 bulkChecksum(const char* counted, int length);

// 8-bit two's complement of the byte sum of all sector data of an area.
quint8 areaChecksum(const UFAreaData& area);

} // namespace SysExCodec
