/*
 * Converts between 8-bit values and the 7-bit data bytes that System Exclusive messages allow, and
 * frames replies. The unpacking, decode and read helpers take incoming bytes apart, while the
 * append helpers produce number and text fields for a reply body. shortReply() and bulkReply() put
 * the header and end byte around such a body without altering it, so it must already consist of
 * 7-bit bytes. The class keeps no state, and only unpack7() reports bad input; the other readers
 * rely on the caller for valid positions.
 */
#include "DeviceCodec.h"

namespace {
constexpr std::uint8_t kLow7 = 0x7F;
constexpr std::uint8_t kTopBit = 0x80;
constexpr int kCountBits = 7;
} // namespace

// Rounds up to whole groups: 10 raw bytes start 2 groups and take 16 packed bytes, while 7 take 8.
int DeviceCodec::packedSize(int rawSize)
{
    return rawSize <= 0 ? 0 : (rawSize + kGroupIn - 1) / kGroupIn * kGroupOut;
}

// Each group holds seven low parts followed by one byte with their top bits. Empty input succeeds
// with empty output. The two arguments must be different arrays, because the output is cleared
// before the input is read.
bool DeviceCodec::unpack7(const QByteArray& packed, QByteArray* out)
{
    out->clear();
    if (packed.size() % kGroupOut != 0)
        return false;
    QByteArray raw;
    raw.reserve(packed.size() / kGroupOut * kGroupIn);
    for (int g = 0; g < packed.size(); g += kGroupOut) {
        const auto tops = static_cast<std::uint8_t>(packed[g + kGroupIn]);
        if (tops & kTopBit)
            return false;
        for (int i = 0; i < kGroupIn; ++i) {
            const auto low = static_cast<std::uint8_t>(packed[g + i]);
            if (low & kTopBit)
                return false;
            // The first byte's top bit sits in bit 6 and the seventh's in bit 0. With tops 40 a
            // first byte of 01 becomes 81.
            const bool top = tops & (1u << (kGroupIn - 1 - i));
            raw.append(static_cast<char>(low | (top ? kTopBit : 0)));
        }
    }
    *out = raw;
    return true;
}

std::uint8_t DeviceCodec::decode2(const QByteArray& b, int pos)
{
    // Two 7-bit bytes carry 14 bits and the cast keeps the low 8: 01 7F gives 255, but 02 00 gives
    // 0.
    const unsigned v = (static_cast<std::uint8_t>(b[pos]) << 7) | static_cast<std::uint8_t>(b[pos + 1]);
    return static_cast<std::uint8_t>(v);
}

std::uint16_t DeviceCodec::decode3(const QByteArray& b, int pos)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 3; ++i)
        v = (v << 7) | static_cast<std::uint8_t>(b[pos + i]);
    return static_cast<std::uint16_t>(v);
}

std::uint32_t DeviceCodec::decode5(const QByteArray& b, int pos)
{
    // Five 7-bit bytes carry 35 bits, so the value is gathered in 64 bits before being cut to 32.
    std::uint64_t v = 0;
    for (int i = 0; i < 5; ++i)
        v = (v << 7) | static_cast<std::uint8_t>(b[pos + i]);
    return static_cast<std::uint32_t>(v);
}

// The high part comes first, as decode2() expects: 200 becomes 01 48.
void DeviceCodec::append2(QByteArray* out, std::uint8_t value)
{
    out->append(static_cast<char>(value >> 7));
    out->append(static_cast<char>(value & kLow7));
}

// Only 2 bits remain for the first byte, 16 less two times 7. 300 becomes 00 02 2C.
void DeviceCodec::append3(QByteArray* out, std::uint16_t value)
{
    out->append(static_cast<char>((value >> 14) & 0x03));
    out->append(static_cast<char>((value >> 7) & kLow7));
    out->append(static_cast<char>(value & kLow7));
}

void DeviceCodec::append5(QByteArray* out, std::uint32_t value)
{
    // At most 0F, since 4 of the 32 bits are left over, so no mask is needed here.
    out->append(static_cast<char>(value >> 28));
    out->append(static_cast<char>((value >> 21) & kLow7));
    out->append(static_cast<char>((value >> 14) & kLow7));
    out->append(static_cast<char>((value >> 7) & kLow7));
    out->append(static_cast<char>(value & kLow7));
}

// Both ends are included. Bytes 00 70 20 sum to 144 and give 112, and 144 + 112 = 256 is a
// multiple of 128.
std::uint8_t DeviceCodec::bulkChecksum(const QByteArray& bytes, int from, int to)
{
    unsigned sum = 0;
    for (int i = from; i <= to; ++i)
        sum += static_cast<std::uint8_t>(bytes[i]);
    return static_cast<std::uint8_t>((0u - sum) & kLow7);
}

// Keeps all 8 bits, unlike bulkChecksum(), so the result may not fit in one message byte. Bytes 10
// 20 give D0; empty input gives 0.
std::uint8_t DeviceCodec::negatedSum(const QByteArray& bytes)
{
    unsigned sum = 0;
    for (char c : bytes)
        sum += static_cast<std::uint8_t>(c);
    return static_cast<std::uint8_t>(0u - sum);
}

std::uint32_t DeviceCodec::readLe32(const QByteArray& b, int pos)
{
    std::uint32_t v = 0;
    // Starts at the last byte because that is the most significant one.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[pos + i]);
    return v;
}

std::uint16_t DeviceCodec::readLe16(const QByteArray& b, int pos)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[pos])
                                      | (static_cast<std::uint8_t>(b[pos + 1]) << 8));
}

QString DeviceCodec::readText(const QByteArray& bytes, int pos, int width)
{
    const QByteArray field = bytes.mid(pos, width);
    const int end = field.indexOf('\0');
    return QString::fromLatin1(end < 0 ? field : field.left(end));
}

// Appends exactly width bytes: longer text is cut and shorter text filled with 00.
void DeviceCodec::appendText(QByteArray* out, const QString& text, int width)
{
    QByteArray field = text.toLatin1().left(width);
    // A set top bit would not be a data byte in the message. Clearing it changes the character: E9
    // becomes 69, the letter i.
    for (char& c : field)
        c = static_cast<char>(c & kLow7);
    field.append(QByteArray(width - field.size(), '\0'));
    out->append(field);
}

QByteArray DeviceCodec::shortReply(std::uint8_t command, const QByteArray& body, std::uint8_t modelByte)
{
    QByteArray m;
    m.append(static_cast<char>(kStart));
    m.append(static_cast<char>(kManufacturer));
    m.append(static_cast<char>(kFormParameterChange << 4));
    m.append(static_cast<char>(kGroup));
    m.append(static_cast<char>(modelByte));
    // This model byte goes with address 00 00; other values get the update address 00 70.
    if (modelByte == kModelId) {
        m.append(2, '\0');
    } else {
        m.append(static_cast<char>(kAddressHigh));
        m.append(static_cast<char>(kAddressLow));
    }
    m.append(static_cast<char>(command));
    m.append(body);
    m.append(static_cast<char>(kEnd));
    return m;
}

QByteArray DeviceCodec::bulkReply(std::uint8_t command, const QByteArray& body)
{
    // Index of the high address byte. The checksum starts here and so leaves out the model byte
    // before it.
    constexpr int kCountedStart = 7;
    const int count = 3 + body.size(); // address, command byte and body
    QByteArray m;
    m.append(static_cast<char>(kStart));
    m.append(static_cast<char>(kManufacturer));
    m.append(static_cast<char>(kFormBulk << 4));
    m.append(static_cast<char>(kGroup));
    // Two 7-bit bytes hold a count up to 16383, so a body may have at most 16380 bytes. A 200-byte
    // body counts 203, sent as 01 4B.
    m.append(static_cast<char>((count >> kCountBits) & kLow7));
    m.append(static_cast<char>(count & kLow7));
    m.append(static_cast<char>(kModelUpdate));
    m.append(static_cast<char>(kAddressHigh));
    m.append(static_cast<char>(kAddressLow));
    m.append(static_cast<char>(command));
    m.append(body);
    // The size is taken before this append, so the range ends at the last body byte.
    m.append(static_cast<char>(bulkChecksum(m, kCountedStart, m.size() - 1)));
    m.append(static_cast<char>(kEnd));
    return m;
}

QString DeviceCodec::hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}
