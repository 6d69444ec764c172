/*
 * Reads an update file into memory, checks its CRC-32 and cuts it into areas and their sectors.
 * The area count stands at byte 16 and the areas follow from byte 20, each with a header that
 * includes the sector table, then its data; the last four bytes hold the check value. Ranges are
 * compared with the end before they are read, and the first that does not fit ends the load with a
 * reason.
 */
#include "LeastUpdateFile.h"

#include <zlib.h>

#include <fstream>
#include <iterator>

namespace {
constexpr std::size_t kAreasAt = 20;
constexpr std::size_t kSectorTableAt = 84;
constexpr std::size_t kSectorEntry = 16;
constexpr int kTimeUnitMs = 100;

// The lowest byte comes first: 0x2C, 0x01 gives 300. The caller has to check the range.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b[at + std::size_t(i)];
    return v;
}

std::string text(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t width)
{
    std::string s;
    for (std::size_t i = at; i < at + width && b[i] != 0; ++i)
        s += char(b[i]);
    return s;
}
} // namespace

bool LeastUpdateFile::load(const std::string& path, std::string* why)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The least size of 24 bytes makes the reads at 16 and at the end valid; a file that cannot be
    // opened gives no bytes and fails here too.
    if (b.size() < kAreasAt + 4
        || crc32(0, b.data(), uInt(b.size() - 4)) != le(b, b.size() - 4, 4)) {
        *why = path + ": not an update data file, or its check value is wrong";
        return false;
    }
    const std::size_t end = b.size() - 4;
    std::size_t at = kAreasAt;
    for (std::uint32_t n = le(b, 16, 4); n > 0; --n) {
        if (at + kSectorTableAt > end) {
            *why = path + ": an area runs past the end";
            return false;
        }
        const std::size_t headerSize = le(b, at, 4);
        const std::size_t dataSize = le(b, at + 4, 4);
        // Read as signed, so 0xFFFF is -1 and counts as no sectors.
        const int count = std::int16_t(le(b, at + 80, 2));
        const std::size_t sectors = count < 0 ? 0 : std::size_t(count);
        if (at + headerSize + dataSize > end || kSectorTableAt + kSectorEntry * sectors > headerSize) {
            *why = path + ": an area runs past the end";
            return false;
        }
        Area area;
        area.name = text(b, at + 24, 8);
        area.version = text(b, at + 72, 8);
        // Kept as raw bytes, because the host sends the header on to the device.
        area.header.assign(b.begin() + long(at), b.begin() + long(at + headerSize));
        area.blockSize = le(b, at + 68, 4);
        std::size_t data = at + kSectorTableAt + kSectorEntry * sectors;
        unsigned sum = 0;
        for (std::size_t i = 0; i < sectors; ++i) {
            const std::size_t e = at + kSectorTableAt + kSectorEntry * i;
            Sector s;
            s.number = std::uint16_t(le(b, e, 2));
            // Times are stored in units of 100 ms: 25 means 2500 ms.
            s.eraseMs = std::int16_t(le(b, e + 4, 2)) * kTimeUnitMs;
            s.writeMs = std::int16_t(le(b, e + 6, 2)) * kTimeUnitMs;
            s.eraseAndWriteMs = s.eraseMs + s.writeMs;
            const std::size_t size = le(b, e + 8, 4);
            s.checksum = b[e + 15];
            if (data + size > end) {
                *why = path + ": a sector runs past the end";
                return false;
            }
            s.data.assign(b.begin() + long(data), b.begin() + long(data + size));
            for (std::uint8_t byte : s.data)
                sum += byte;
            data += size;
            area.sectors.push_back(std::move(s));
        }
        // The negated sum over all sectors' data, in one byte: a sum of 0x1F3 gives 0x0D.
        area.checksum = std::uint8_t(0u - sum);
        m_areas.push_back(std::move(area));
        at += headerSize + dataSize;
    }
    return true;
}
