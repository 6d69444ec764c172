#pragma once

#include <QByteArray>
#include <QtGlobal>

// Byte layout of an update data file: little-endian, fixed offsets, texts padded with 00.
namespace uf {

constexpr qint64 kMagicOffset = 0;
constexpr int kMagicWidth = 8;
constexpr qint64 kFormatVersionOffset = 8;
constexpr int kFormatVersionWidth = 8;
constexpr qint64 kAreaCountOffset = 16;
constexpr qint64 kFileHeaderSize = 20;  // magic, format version, area count
constexpr qint64 kCheckValueSize = 4;   // CRC-32 after the last record
constexpr qint64 kMinFileSize = kFileHeaderSize + kCheckValueSize;

// Area record, offsets from the record start.
constexpr qint64 kAreaHeaderSizeOffset = 0;
constexpr qint64 kAreaDataSizeOffset = 4;
constexpr qint64 kModelNameOffset = 8;
constexpr int kModelNameWidth = 16;
constexpr qint64 kAreaNameOffset = 24;
constexpr int kAreaNameWidth = 8;
constexpr qint64 kAreaValueOffset = 32;
constexpr qint64 kAreaTextOffset = 36;
constexpr int kAreaTextWidth = 32;
constexpr qint64 kBlockSizeOffset = 68;
constexpr qint64 kVersionOffset = 72;
constexpr int kVersionWidth = 8;
constexpr qint64 kSectorCountOffset = 80;
constexpr qint64 kAreaWordOffset = 82;
constexpr qint64 kAreaFixedSize = 84;   // the sector table follows

// Sector entry, offsets from the entry start.
constexpr qint64 kSectorEntrySize = 16;
constexpr qint64 kSectorNumberOffset = 0;
constexpr qint64 kEraseTimeOffset = 4;
constexpr qint64 kWriteTimeOffset = 6;
constexpr qint64 kSectorDataSizeOffset = 8;
constexpr qint64 kSectorChecksumOffset = 15;

// (0 - sum of the bytes) modulo 256.
quint8 sectorChecksum(const QByteArray& data);
// CRC-32 (zlib, start value 0) of the first `length` bytes of `bytes`; length is clamped to the array.
quint32 checkValue(const QByteArray& bytes, qint64 length);

} // namespace uf
