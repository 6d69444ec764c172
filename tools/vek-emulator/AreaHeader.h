#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// The area header as the device reads it from the meta data it is sent.
class AreaHeader
{
public:
    struct Sector
    {
        std::uint16_t number = 0;
        std::uint32_t size = 0;
        std::uint8_t checksum = 0;
    };

    static constexpr int kFixedSize = 84;
    static constexpr int kSectorEntrySize = 16;
    static constexpr std::uint32_t kMaxBlockSize = 1024;
    static constexpr std::uint32_t kMaxSectorSize = 1u << 20; // what the device has room for

    // Reads a header from unpacked meta data, which may carry up to six bytes
    // of padding after it. False with the reason when it does not hold together.
    bool parse(const QByteArray& raw, QString* why);

    const Sector* findSector(std::uint16_t number) const;
    bool isDice() const;
    int blockCount(const Sector& s) const;

    std::uint32_t headerSize = 0;
    QString modelName;
    QString name;
    QString version;
    std::uint32_t blockSize = 0;
    QVector<Sector> sectors;
};
