/*
 * Builds the System Exclusive messages for the device and reads request and status from its
 * replies. Data bytes in such a message must stay below 0x80, so split() and pack() first spread
 * values over 7-bit bytes, and parameter() or bulk() then adds the frame without checking them.
 * read() looks a reply's command byte up in one of two tables, depending on the form of the
 * message. The functions keep no state between calls.
 */
#include "LeastMessages.h"

namespace {
constexpr std::size_t kVersionsAt = 9;
constexpr std::size_t kVersionEntry = 16;
constexpr std::size_t kVersionField = 8;

// Stops at a zero byte or after 8 characters; the caller sees to it that all 8 lie inside the
// message.
std::string field(const LeastMessages::Bytes& m, std::size_t at)
{
    std::string s;
    for (std::size_t i = at; i < at + kVersionField && m[i] != 0; ++i)
        s += char(m[i]);
    return s;
}

// A short reply's command byte, its request and its length with the status'
// place (a reply of another length counts as success).
struct ShortReply
{
    std::uint8_t command;
    int request;
    std::size_t length;
    std::size_t statusAt; // 0: none
};
// A length of 0 accepts any size, which the version reply needs because it grows with its entries.
constexpr ShortReply kShort[] = {
    {0x00, LeastMessages::ModelId, 10, 0},       {0x01, LeastMessages::ModelName, 26, 8},
    {0x02, LeastMessages::VersionNumber, 0, 8},  {0x03, LeastMessages::AreaSetting, 13, 8},
    {0x04, LeastMessages::AreaStatus, 20, 8},    {0x05, LeastMessages::SectorErase, 13, 8},
    {0x06, LeastMessages::SectorUpdate, 13, 8},  {0x07, LeastMessages::EraseAndUpdate, 13, 8},
    {0x09, LeastMessages::Checksum, 10, 8},      {0x0A, LeastMessages::UpdateModeEntry, 11, 9},
};
constexpr ShortReply kBulk[] = {
    {0x02, LeastMessages::MetaData, 13, 10},
    {0x04, LeastMessages::CompoundMetaData, 13, 10},
    {0x06, LeastMessages::DataTransmit, 16, 10},
};
} // namespace

LeastMessages::Bytes LeastMessages::parameter(std::uint8_t command, const Bytes& data)
{
    static constexpr std::uint8_t kHead[] = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x70};
    Bytes m;
    m.reserve(sizeof kHead + data.size() + 2);
    m.assign(kHead, kHead + sizeof kHead);
    m.push_back(command);
    m.insert(m.end(), data.begin(), data.end());
    m.push_back(0xF7);
    return m;
}

LeastMessages::Bytes LeastMessages::checksumNotify(std::uint8_t areaChecksum)
{
    // The checksum takes two 7-bit bytes: 0x93 goes out as 0x01, 0x13.
    return {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x70, 0x08, 0x00, std::uint8_t(areaChecksum >> 7),
            std::uint8_t(areaChecksum & 0x7F), 0xF7};
}

LeastMessages::Bytes LeastMessages::modelId()
{
    return {0xF0, 0x43, 0x30, 0x3E, 0x18, 0x00, 0x00, 0x00, 0x00, 0xF7};
}

LeastMessages::Bytes LeastMessages::bulk(std::uint8_t command, const Bytes& data)
{
    const std::size_t count = data.size() + 3; // address, command byte, data
    Bytes m;
    m.reserve(data.size() + 12);
    // The count is split in two 7-bit halves, so it can reach 16383; 300 goes out as 2, 44.
    m = {0xF0, 0x43, 0x00, 0x3E, std::uint8_t(count >> 7 & 0x7F), std::uint8_t(count & 0x7F), 0x14, 0x00, 0x70, command};
    m.insert(m.end(), data.begin(), data.end());
    unsigned sum = 0;
    // Sums the bytes that the count covers, from index 7 on. With command 0x01 and the single data
    // byte 0x05 the sum is 0x76 and the check byte 0x0A, which together give 0 in the low seven
    // bits.
    for (std::size_t i = 7; i < m.size(); ++i)
        sum += m[i];
    m.push_back(std::uint8_t((0u - sum) & 0x7F));
    m.push_back(0xF7);
    return m;
}

void LeastMessages::pack(const std::uint8_t* data, std::size_t length, Bytes* to)
{
    // Seven bytes become eight: their low seven bits, then a byte with the top bits, the first
    // one's in bit 6. A short last group is filled with zeros, so a lone 0x81 becomes 0x01, six
    // zeros and 0x40.
    for (std::size_t group = 0; group < length; group += 7) {
        std::uint8_t tops = 0;
        for (std::size_t i = 0; i < 7; ++i) {
            const std::uint8_t b = group + i < length ? data[group + i] : 0;
            to->push_back(b & 0x7F);
            tops |= std::uint8_t((b >> 7) << (6 - i));
        }
        to->push_back(tops);
    }
}

// Puts the highest part first; bits that do not fit into the given number of bytes are lost.
void LeastMessages::split(std::uint32_t value, int bytes, Bytes* to)
{
    for (int i = bytes - 1; i >= 0; --i)
        to->push_back(std::uint8_t(value >> (7 * i) & 0x7F));
}

LeastMessages::Reply LeastMessages::read(const Bytes& m)
{
    if (m.size() < 8 || m[0] != 0xF0 || m[1] != 0x43 || m[3] != 0x3E)
        return {};
    // Only the upper four bits tell the form; the lower four are ignored.
    const int form = m[2] >> 4;
    if ((form == 1 || form == 3) && (m[4] == 0x14 || m[4] == 0x18)) {
        for (const ShortReply& r : kShort) {
            if (r.command != m[7])
                continue;
            // The check against the size matters for the version reply, whose length is not fixed:
            // a message of 8 bytes has no index 8.
            const bool read = r.statusAt != 0 && (r.length == 0 || r.length == m.size()) && r.statusAt < m.size();
            return {r.request, read ? m[r.statusAt] : std::uint8_t(0)};
        }
        return {};
    }
    // Form 0 has two count bytes ahead of the address, form 2 has none.
    const std::size_t at = form == 0 ? 6 : 4; // past the count bytes
    if ((form != 0 && form != 2) || m.size() < 10 || m.size() < at + 4 || m[at] != 0x14 || m[at + 1] != 0x00
        || m[at + 2] != 0x70)
        return {};
    for (const ShortReply& r : kBulk) {
        if (r.command == m[at + 3])
            return {r.request, r.length == m.size() ? m[r.statusAt] : std::uint8_t(0)};
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> LeastMessages::versions(const Bytes& m)
{
    std::vector<std::pair<std::string, std::string>> entries;
    // The extra 1 is for the end byte: two entries need 9 + 32 + 1 = 42 bytes. An incomplete last
    // entry is left out.
    for (std::size_t at = kVersionsAt; at + kVersionEntry + 1 <= m.size(); at += kVersionEntry)
        entries.emplace_back(field(m, at), field(m, at + kVersionField));
    return entries;
}
