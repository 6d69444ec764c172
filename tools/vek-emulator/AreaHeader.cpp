/*
 * Turns unpacked meta data into an area header and answers questions about its sectors. parse()
 * checks the sizes first, since they guarantee that the sector table lies inside the bytes, then
 * reads the table into a local list and fills the members only when everything has passed. A
 * failed parse therefore leaves the previous contents in place. The lookups work on those members
 * and need a successful parse before them.
 */
#include "AreaHeader.h"

#include "DeviceCodec.h"

namespace {
constexpr int kHeaderSizeAt = 0;
constexpr int kModelNameAt = 8;
constexpr int kModelNameWidth = 16;
constexpr int kAreaNameAt = 24;
constexpr int kAreaNameWidth = 8;
constexpr int kBlockSizeAt = 68;
constexpr int kVersionAt = 72;
constexpr int kVersionWidth = 8;
constexpr int kSectorCountAt = 80;
constexpr int kEntryNumberAt = 0;
constexpr int kEntrySizeAt = 8;
constexpr int kEntryChecksumAt = 15;
// Packing works in whole groups of 7 raw bytes, so unpacking can leave 0 to 6 extra bytes after
// the header.
constexpr int kMaxPadding = DeviceCodec::kGroupIn - 1;
} // namespace

bool AreaHeader::parse(const QByteArray& raw, QString* why)
{
    if (raw.size() < kFixedSize) {
        *why = QStringLiteral("meta data of %1 bytes is shorter than the %2-byte area header").arg(raw.size()).arg(kFixedSize);
        return false;
    }
    const std::uint32_t size = DeviceCodec::readLe32(raw, kHeaderSizeAt);
    const auto count = static_cast<std::int16_t>(DeviceCodec::readLe16(raw, kSectorCountAt));
    if (count < 0) {
        *why = QStringLiteral("sector count %1 is negative").arg(count);
        return false;
    }
    // Three sectors, for example, need 84 + 3 * 16 = 132 bytes. The largest count, 32767, stays
    // far below the 32-bit limit.
    const std::uint32_t expected = kFixedSize + kSectorEntrySize * static_cast<std::uint32_t>(count);
    if (size != expected) {
        *why = QStringLiteral("header size %1 does not match %2 sectors (%3 bytes)").arg(size).arg(count).arg(expected);
        return false;
    }
    // The first test has to come first: it keeps the subtraction from going below zero. A 132-byte
    // header arrives as 19 groups, or 133 bytes, which leaves 1 byte of padding.
    if (size > static_cast<std::uint32_t>(raw.size()) || raw.size() - size > kMaxPadding) {
        *why = QStringLiteral("header size %1 does not match the %2 bytes of meta data").arg(size).arg(raw.size());
        return false;
    }
    // Zero is refused because blockCount() divides by this value.
    const std::uint32_t block = DeviceCodec::readLe32(raw, kBlockSizeAt);
    if (block == 0 || block > kMaxBlockSize) {
        *why = QStringLiteral("block size %1 is not 1 to %2").arg(block).arg(kMaxBlockSize);
        return false;
    }
    QVector<Sector> table;
    for (int i = 0; i < count; ++i) {
        const int at = kFixedSize + i * kSectorEntrySize;
        Sector s;
        s.number = DeviceCodec::readLe16(raw, at + kEntryNumberAt);
        s.size = DeviceCodec::readLe32(raw, at + kEntrySizeAt);
        s.checksum = static_cast<std::uint8_t>(raw[at + kEntryChecksumAt]);
        if (s.size > kMaxSectorSize) {
            *why = QStringLiteral("sector %1 of %2 bytes is larger than %3").arg(s.number).arg(s.size).arg(kMaxSectorSize);
            return false;
        }
        // Numbers must be unique, as findSector() returns the first match and would hide a second
        // entry.
        for (const Sector& other : table) {
            if (other.number == s.number) {
                *why = QStringLiteral("sector %1 is listed twice").arg(s.number);
                return false;
            }
        }
        table.append(s);
    }
    headerSize = size;
    modelName = DeviceCodec::readText(raw, kModelNameAt, kModelNameWidth);
    name = DeviceCodec::readText(raw, kAreaNameAt, kAreaNameWidth);
    version = DeviceCodec::readText(raw, kVersionAt, kVersionWidth);
    blockSize = block;
    sectors = table;
    return true;
}

// The pointer refers into the sectors list, so it is valid only until that list changes, for
// instance through another successful parse(). An unknown number gives null.
const AreaHeader::Sector* AreaHeader::findSector(std::uint16_t number) const
{
    for (const Sector& s : sectors) {
        if (s.number == number)
            return &s;
    }
    return nullptr;
}

bool AreaHeader::isDice() const
{
    return name.compare(QLatin1String("dice"), Qt::CaseInsensitive) == 0;
}

// Rounds up so that a partly filled last block counts: 300 bytes in blocks of 128 give (300 + 127)
// / 128 = 3. An empty sector has 0 blocks.
int AreaHeader::blockCount(const Sector& s) const
{
    return static_cast<int>((s.size + blockSize - 1) / blockSize);
}
