/*
 * Builds the file image in memory, front to back: a zero-filled file header, then each area as a
 * header, its sector table and the sector data, and last the check value. write() drives the work
 * and calls writeArea() once per area, which appends to the same growing array and patches numbers
 * and texts into place by offset. The check value covers all bytes before it, so it is computed
 * last, and a later change to the bytes needs resealCheckValue() again. The caller's output array
 * is assigned only after every step has succeeded.
 */
#include "UdfWriter.h"

#include "UFFormat.h"
#include "UpdateFile.h"

#include <limits>

namespace {

// The texts of a file: where they go, how wide they are, what they are called in errors.
struct TextField
{
    const char* name;
    qint64 offset;
    int width;
};

// These offsets count from the base passed to putText(): 0 for the two file header texts, the
// start of the area for the others.
constexpr TextField kMagicField{"magic", uf::kMagicOffset, uf::kMagicWidth};
constexpr TextField kFormatVersionField{"format version", uf::kFormatVersionOffset, uf::kFormatVersionWidth};
constexpr TextField kModelNameField{"model name", uf::kModelNameOffset, uf::kModelNameWidth};
constexpr TextField kAreaNameField{"area name", uf::kAreaNameOffset, uf::kAreaNameWidth};
constexpr TextField kAreaTextField{"area text", uf::kAreaTextOffset, uf::kAreaTextWidth};
constexpr TextField kVersionField{"version", uf::kVersionOffset, uf::kVersionWidth};

// Copies ASCII text into its field, leaving the rest 00; false with an error when it cannot fit.
bool putText(QByteArray& bytes, qint64 base, const TextField& field, const QString& text, const QString& where,
             QString* error)
{
    const QByteArray ascii = text.toLatin1();
    bool plain = ascii.size() == text.size();
    for (const char c : ascii)
        plain = plain && c > 0; // 00 would end the text early; 80..FF is not ASCII
    // A text exactly as wide as its field is accepted and then has no 00 after it, so a reader has
    // to stop at the width too.
    if (!plain || text.size() > field.width) {
        *error = QStringLiteral("%1%2 \"%3\" must be at most %4 ASCII characters without 00")
                     .arg(where, QLatin1String(field.name), text)
                     .arg(field.width);
        return false;
    }
    // Replaces as many bytes as it inserts, so the array keeps its size and the offsets of later
    // fields stay right.
    bytes.replace(base + field.offset, ascii.size(), ascii);
    return true;
}

} // namespace

UdfWriter::~UdfWriter() = default;

// Shifts out the lowest byte first: 0x0102 with width 2 becomes 02 01. Bits above the width are
// dropped, so the value has to fit beforehand.
void UdfWriter::putLittleEndian(QByteArray& bytes, qint64 offset, quint32 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void UdfWriter::resealCheckValue(QByteArray& bytes)
{
    // An array too short to hold a check value is left unchanged.
    if (bytes.size() < uf::kCheckValueSize)
        return;
    // Serves both as the number of bytes covered and as the place of the result, so an old check
    // value never enters its own calculation.
    const qint64 end = bytes.size() - uf::kCheckValueSize;
    putLittleEndian(bytes, end, uf::checkValue(bytes, end), static_cast<int>(uf::kCheckValueSize));
}

bool UdfWriter::write(QByteArray* out, QString* error) const
{
    QByteArray file(uf::kFileHeaderSize, '\0');
    if (!putText(file, 0, kMagicField, magic, QString(), error)
        || !putText(file, 0, kFormatVersionField, formatVersion, QString(), error))
        return false;
    putLittleEndian(file, uf::kAreaCountOffset, static_cast<quint32>(areas.size()), 4);
    for (int i = 0; i < areas.size(); ++i) {
        if (!writeArea(areas[i], i, file, error))
            return false;
    }
    // Counts the check value before it is appended; a file of exactly kMaxFileSize bytes in total
    // still passes.
    if (file.size() + uf::kCheckValueSize > UpdateFile::kMaxFileSize) {
        *error = QStringLiteral("the file would be larger than %1 bytes").arg(UpdateFile::kMaxFileSize);
        return false;
    }
    // Makes room first, because resealing overwrites the last bytes instead of adding any.
    file.append(QByteArray(uf::kCheckValueSize, '\0'));
    resealCheckValue(file);
    *out = file;
    return true;
}

bool UdfWriter::writeArea(const Area& area, int index, QByteArray& file, QString* error) const
{
    const QString where = QStringLiteral("area %1: ").arg(index + 1);
    if (area.blockSize <= 0) {
        *error = where + QStringLiteral("block size %1 must be positive").arg(area.blockSize);
        return false;
    }
    // The count is stored in two bytes and limited to the signed range, so 32767 sectors is the
    // most one area takes.
    if (area.sectors.size() > std::numeric_limits<qint16>::max()) {
        *error = where + QStringLiteral("%1 sectors are more than a sector count can hold").arg(area.sectors.size());
        return false;
    }
    // Summed in 64 bits and checked against the limit before the total is narrowed to the
    // four-byte size field.
    qint64 dataSize = 0;
    for (const Sector& sector : area.sectors)
        dataSize += sector.data.size();
    if (dataSize > UpdateFile::kMaxFileSize) {
        *error = where + QStringLiteral("%1 bytes of sector data are too many").arg(dataSize);
        return false;
    }

    // Area fields are relative to this position, which must be taken before the header is
    // appended.
    const qint64 start = file.size();
    const qint64 headerSize = uf::kAreaFixedSize + uf::kSectorEntrySize * area.sectors.size();
    file.append(QByteArray(headerSize, '\0'));
    putLittleEndian(file, start + uf::kAreaHeaderSizeOffset, static_cast<quint32>(headerSize), 4);
    putLittleEndian(file, start + uf::kAreaDataSizeOffset, static_cast<quint32>(dataSize), 4);
    if (!putText(file, start, kModelNameField, area.modelName, where, error)
        || !putText(file, start, kAreaNameField, area.areaName, where, error)
        || !putText(file, start, kAreaTextField, area.areaText, where, error)
        || !putText(file, start, kVersionField, area.version, where, error))
        return false;
    putLittleEndian(file, start + uf::kAreaValueOffset, static_cast<quint32>(area.areaValue), 4);
    putLittleEndian(file, start + uf::kBlockSizeOffset, static_cast<quint32>(area.blockSize), 4);
    putLittleEndian(file, start + uf::kSectorCountOffset, static_cast<quint32>(area.sectors.size()), 2);
    putLittleEndian(file, start + uf::kAreaWordOffset, static_cast<quint16>(area.areaWord), 2);

    // The table follows the fixed part directly, one entry per sector. Signed times pass through
    // quint16, which keeps their bit pattern.
    qint64 entry = start + uf::kAreaFixedSize;
    for (const Sector& sector : area.sectors) {
        putLittleEndian(file, entry + uf::kSectorNumberOffset, sector.number, 2);
        putLittleEndian(file, entry + uf::kEraseTimeOffset, static_cast<quint16>(sector.eraseTime), 2);
        putLittleEndian(file, entry + uf::kWriteTimeOffset, static_cast<quint16>(sector.writeTime), 2);
        putLittleEndian(file, entry + uf::kSectorDataSizeOffset, static_cast<quint32>(sector.data.size()), 4);
        putLittleEndian(file, entry + uf::kSectorChecksumOffset, uf::sectorChecksum(sector.data), 1);
        entry += uf::kSectorEntrySize;
    }
    // Data goes in after the whole table and in table order; the entries hold sizes but no
    // offsets, so the order is what ties data to entry.
    for (const Sector& sector : area.sectors)
        file.append(sector.data);
    return true;
}
