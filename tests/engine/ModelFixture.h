/*
 * Assembles areas and sectors by hand, keeping counts and sizes in step, and supplies byte
 * patterns and an independent unpacker to check results against. An area must be added before its
 * sectors, whose block count depends on the area's block size.
 */
#pragma once

#include "UFAreaData.h"
#include "UFData.h"
#include "UFSector.h"

#include <QByteArray>

// Builds small update file models in memory; the model owns what is added.
namespace fixture {

inline UFAreaData* addArea(UFData& data, const QByteArray& metaData, int blockSize, bool selected = true)
{
    auto* area = new UFAreaData;
    area->headerSize = metaData.size();
    area->metaData = metaData;
    area->blockSize = blockSize;
    area->selected = selected;
    area->areaName = QStringLiteral("MAIN");
    data.areas.append(area);
    data.areaCount = data.areas.size();
    return area;
}

inline UFSector* addSector(UFAreaData& area, quint16 number, const QByteArray& bytes, quint8 checksum = 0)
{
    auto* sector = new UFSector;
    sector->number = number;
    sector->eraseTime = 10;
    sector->writeTime = 10;
    // The checksum is stored as given, not worked out from the bytes.
    sector->dataSize = bytes.size();
    sector->checksum = checksum;
    sector->data = bytes;
    // Rounds up, so 20 bytes in blocks of 8 make 3 blocks; no bytes, or a block size of 0, make
    // none.
    sector->blockCount = area.blockSize > 0 ? (bytes.size() + area.blockSize - 1) / area.blockSize : 0;
    area.sectors.append(sector);
    area.sectorCount = static_cast<qint16>(area.sectors.size());
    area.dataSize += bytes.size();
    return sector;
}

// Bytes 0, 1, 2, ... wrapping at 256, offset by seed so that sectors differ.
inline QByteArray counting(int size, int seed = 0)
{
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i + seed) & 0xFF);
    return bytes;
}

inline QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Reverses the 7-bit packing, written apart from the engine's code.
inline QByteArray unpack(const QByteArray& packed)
{
    // Each group is seven low parts and a byte of their top bits, bit 6 for the first: 01, six 00
    // and 40 give 81 and six 00. An incomplete last group is dropped.
    QByteArray out;
    for (int g = 0; g + 8 <= packed.size(); g += 8) {
        const unsigned char top = static_cast<unsigned char>(packed[g + 7]);
        for (int i = 0; i < 7; ++i) {
            const bool high = (top >> (6 - i)) & 1;
            out.append(static_cast<char>(static_cast<unsigned char>(packed[g + i]) | (high ? 0x80 : 0)));
        }
    }
    return out;
}

} // namespace fixture
