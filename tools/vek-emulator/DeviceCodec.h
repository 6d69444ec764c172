#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The device's own reading and writing of System Exclusive bytes. Kept apart
// from the updater's builders on purpose: the device checks what the updater
// sends, so the two must not share a bug.
class DeviceCodec
{
public:
    static constexpr std::uint8_t kStart = 0xF0;
    static constexpr std::uint8_t kEnd = 0xF7;
    static constexpr std::uint8_t kManufacturer = 0x43;
    static constexpr std::uint8_t kGroup = 0x3E;
    static constexpr std::uint8_t kModelUpdate = 0x14;
    static constexpr std::uint8_t kModelId = 0x18;
    static constexpr std::uint8_t kAddressHigh = 0x00;
    static constexpr std::uint8_t kAddressLow = 0x70;
    static constexpr std::uint8_t kFormBulk = 0x0;
    static constexpr std::uint8_t kFormParameterChange = 0x1;
    static constexpr std::uint8_t kFormParameterRequest = 0x3;
    static constexpr int kGroupIn = 7;  // raw bytes per packed group
    static constexpr int kGroupOut = 8; // packed bytes per group

    // Packed size of n raw bytes: 8 per started group of 7.
    static int packedSize(int rawSize);
    // Reverses the 7-bit packing. False when the length is not a multiple of 8
    // or a byte has its top bit set; out then holds nothing.
    static bool unpack7(const QByteArray& packed, QByteArray* out);

    // Decoding of the split number forms, each kept to its width. The caller
    // guarantees that pos + width bytes exist.
    static std::uint8_t decode2(const QByteArray& bytes, int pos);
    static std::uint16_t decode3(const QByteArray& bytes, int pos);
    static std::uint32_t decode5(const QByteArray& bytes, int pos);
    static void append2(QByteArray* out, std::uint8_t value);
    static void append3(QByteArray* out, std::uint16_t value);
    static void append5(QByteArray* out, std::uint32_t value);

    // 7-bit checksum that makes the counted bytes sum to 0 modulo 128.
    static std::uint8_t bulkChecksum(const QByteArray& bytes, int from, int to);
    // 8-bit two's complement of the byte sum.
    static std::uint8_t negatedSum(const QByteArray& bytes);

    // Little-endian reads for the area header, which is a copy of file bytes.
    static std::uint32_t readLe32(const QByteArray& bytes, int pos);
    static std::uint16_t readLe16(const QByteArray& bytes, int pos);
    // ASCII text of a fixed field, up to its first 00.
    static QString readText(const QByteArray& bytes, int pos, int width);
    static void appendText(QByteArray* out, const QString& text, int width);

    // A reply in the parameter change form: header, command byte, body, F7.
    static QByteArray shortReply(std::uint8_t command, const QByteArray& body,
                                 std::uint8_t modelByte = kModelUpdate);
    // A reply in the bulk dump form with its count and checksum.
    static QByteArray bulkReply(std::uint8_t command, const QByteArray& body);

    // "F0 43 ..." for logs.
    static QString hex(const QByteArray& bytes);
};
