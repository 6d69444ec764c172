/*
 * Turns the raw bytes of an update data file into a tree of areas and sectors, and accepts it only
 * if its structure, length and CRC-32 agree. load() and parse() differ just in where the bytes
 * come from; both end in parseFrom(), which empties the model, then walks the area records by
 * calling readArea() with a running offset. Failures pass through fail(), which records the reason
 * for lastError() and lastErrorText(). The model fills before the length and CRC-32 are checked,
 * so after a false result it can hold areas from a refused file; go by the return value.
 */
#include "UpdateFile.h"

#include "UFAreaData.h"
#include "UFByteView.h"
#include "UFFormat.h"
#include "UFSector.h"

#include <QDebug>
#include <QFile>

#include <limits>

namespace {
// Names the bytes handed to parse(), which have no path.
const QString kMemorySource = QStringLiteral("(update data in memory)");
} // namespace

UpdateFile::UpdateFile(QObject* parent)
    : QObject(parent)
{
}

UpdateFile::~UpdateFile() = default;

// A file that cannot be opened or read, or is too large, returns before parseFrom(), so the model
// and bytes of an earlier load stay in place.
bool UpdateFile::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(OpenError, path, QStringLiteral("cannot be opened: %1").arg(file.errorString()));
    if (!file.isSequential() && file.size() > kMaxFileSize)
        return fail(OpenError, path, QStringLiteral("is larger than %1 bytes").arg(kMaxFileSize));
    // A device without a size may be endless: read one byte past the bound to refuse it, not swallow it.
    const QByteArray bytes = file.isSequential() ? file.read(kMaxFileSize + 1) : file.readAll();
    // An empty file that was read without an error is not a read failure; it goes on to the
    // parser, where the header length check refuses it.
    const bool readFailed = bytes.isEmpty() && file.error() != QFileDevice::NoError;
    // Taken before close(), which resets the error state of the device.
    const QString readError = file.errorString();
    file.close();
    if (readFailed)
        return fail(OpenError, path, QStringLiteral("cannot be read: %1").arg(readError));
    if (bytes.size() > kMaxFileSize)
        return fail(OpenError, path, QStringLiteral("is larger than %1 bytes").arg(kMaxFileSize));
    return parseFrom(bytes, path);
}

bool UpdateFile::parse(const QByteArray& bytes)
{
    return parseFrom(bytes, kMemorySource);
}

void UpdateFile::clear()
{
    // qDeleteAll frees the areas but leaves their pointers in the list, so the list must be
    // emptied straight after. The format version is not reset here.
    qDeleteAll(data.areas);
    data.areas.clear();
    data.areaCount = 0;
}

UpdateFile::Error UpdateFile::lastError() const
{
    return m_error;
}

QString UpdateFile::lastErrorText() const
{
    return m_errorText;
}

// The result is always false, so a caller can record the error and leave in one return statement.
bool UpdateFile::fail(Error error, const QString& source, const QString& problem)
{
    m_error = error;
    // Passing both strings to one arg() call fills them in a single pass, so a path containing %2
    // is not mistaken for a placeholder.
    m_errorText = QStringLiteral("%1: %2").arg(source, problem);
    qDebug().noquote() << QStringLiteral("UpdateFile:") << m_errorText;
    return false;
}

bool UpdateFile::parseFrom(const QByteArray& bytes, const QString& source)
{
    // A second load must not append to the areas of the first.
    clear();
    // Offsets from here on refer to this member, on which readArea() opens its own view.
    fileBytes = bytes;
    m_error = NoError;
    m_errorText.clear();

    const UFByteView view(fileBytes);
    if (view.size() < uf::kFileHeaderSize) {
        return fail(LayoutError, source,
                    QStringLiteral("file of %1 bytes is shorter than the %2-byte file header")
                        .arg(view.size()).arg(uf::kFileHeaderSize));
    }
    data.common.formatVersion = view.text(uf::kFormatVersionOffset, uf::kFormatVersionWidth);

    // Records must end before the check value; everything read lies below this limit.
    const qint64 limit = view.size() - uf::kCheckValueSize;
    const quint32 areaCount = view.u32(uf::kAreaCountOffset);
    // A file with a full header but no room for the check value would give a negative number. With
    // 0 instead, only an area count of 0 gets through, and the length comparison after the loop
    // refuses it.
    const qint64 room = qMax<qint64>(0, limit - uf::kFileHeaderSize);
    // Dividing the room avoids multiplying an untested count. The second bound is there because
    // the count is kept as qint32 and the index passed on as int.
    if (areaCount > room / uf::kAreaFixedSize
        || areaCount > static_cast<quint32>(std::numeric_limits<qint32>::max())) {
        return fail(LayoutError, source,
                    QStringLiteral("area count %1 at offset %2 cannot fit: %3 bytes hold at most %4 area headers")
                        .arg(areaCount).arg(uf::kAreaCountOffset).arg(room).arg(room / uf::kAreaFixedSize));
    }

    qint64 recordStart = uf::kFileHeaderSize;
    for (quint32 i = 0; i < areaCount; ++i) {
        UFAreaData* area = readArea(recordStart, limit, static_cast<int>(i), source);
        if (!area)
            return false;
        // The model takes ownership at once, so if a later record fails, the next clear() still
        // frees this area.
        data.areas.append(area);
        data.areaCount = static_cast<qint32>(data.areas.size());
        // readArea() has made sure that this sum stays within the limit and that the header size
        // covers the fixed header, so the offset moves forward with each record.
        recordStart += static_cast<qint64>(area->headerSize) + area->dataSize;
    }

    const qint64 payloadEnd = recordStart;
    // Surplus bytes after the last record are refused here. Equality also proves that the check
    // value read next is the last thing in the file.
    if (payloadEnd + uf::kCheckValueSize != view.size()) {
        return fail(SizeError, source,
                    QStringLiteral("file is %1 bytes but its header and %2 area record(s) account for %3")
                        .arg(view.size()).arg(areaCount).arg(payloadEnd + uf::kCheckValueSize));
    }
    const quint32 stored = view.u32(payloadEnd);
    const quint32 computed = uf::checkValue(fileBytes, payloadEnd);
    if (stored != computed) {
        return fail(CheckValueError, source,
                    QStringLiteral("check value at offset %1 is %2 but the CRC-32 of the bytes before it is %3")
                        .arg(payloadEnd)
                        .arg(stored, 8, 16, QLatin1Char('0'))
                        .arg(computed, 8, 16, QLatin1Char('0')));
    }
    return true;
}

UFAreaData* UpdateFile::readArea(qint64 start, qint64 limit, int index, const QString& source)
{
    const UFByteView view(fileBytes);
    // Adapts fail() to the null pointer this method returns on error. Areas are numbered from 1 in
    // the text, so index 0 is reported as area record 1.
    const auto bad = [&](const QString& problem) -> UFAreaData* {
        fail(LayoutError, source,
             QStringLiteral("area record %1 at offset %2: %3").arg(index + 1).arg(start).arg(problem));
        return nullptr;
    };

    // Must come before the reads below, which take fields from the fixed header.
    if (start + uf::kAreaFixedSize > limit) {
        return bad(QStringLiteral("its %1-byte header runs past offset %2, where the check value starts")
                       .arg(uf::kAreaFixedSize).arg(limit));
    }
    const qint32 headerSize = view.i32(start + uf::kAreaHeaderSizeOffset);
    const qint32 dataSize = view.i32(start + uf::kAreaDataSizeOffset);
    const qint32 blockSize = view.i32(start + uf::kBlockSizeOffset);
    const qint16 sectorCount = view.i16(start + uf::kSectorCountOffset);
    if (headerSize < uf::kAreaFixedSize) {
        return bad(QStringLiteral("header size %1 is less than the %2-byte fixed header")
                       .arg(headerSize).arg(uf::kAreaFixedSize));
    }
    if (dataSize < 0)
        return bad(QStringLiteral("data size %1 is negative").arg(dataSize));
    // Summed in 64 bits, since two large qint32 sizes could overflow 32.
    const qint64 recordEnd = start + headerSize + static_cast<qint64>(dataSize);
    if (recordEnd > limit) {
        return bad(QStringLiteral("header size %1 + data size %2 run past offset %3, where the check value starts")
                       .arg(headerSize).arg(dataSize).arg(limit));
    }
    // The block size is the divisor for the block counts below, so zero must not get past this
    // point.
    if (blockSize <= 0)
        return bad(QStringLiteral("block size %1 is not positive").arg(blockSize));
    if (sectorCount < 0)
        return bad(QStringLiteral("sector count %1 is negative").arg(sectorCount));
    const qint64 tableStart = start + uf::kAreaFixedSize;
    const qint64 tableEnd = tableStart + uf::kSectorEntrySize * sectorCount;
    if (tableEnd > limit) {
        return bad(QStringLiteral("sector table of %1 entries runs past offset %2, where the check value starts")
                       .arg(sectorCount).arg(limit));
    }

    // Allocated only once the area's own fields have passed, so the returns above have nothing to
    // free.
    auto* area = new UFAreaData;
    area->headerSize = headerSize;
    area->dataSize = dataSize;
    area->modelName = view.text(start + uf::kModelNameOffset, uf::kModelNameWidth);
    area->areaName = view.text(start + uf::kAreaNameOffset, uf::kAreaNameWidth);
    area->areaValue = view.i32(start + uf::kAreaValueOffset);
    area->areaText = view.text(start + uf::kAreaTextOffset, uf::kAreaTextWidth);
    area->blockSize = blockSize;
    area->version = view.text(start + uf::kVersionOffset, uf::kVersionWidth);
    area->sectorCount = sectorCount;
    area->areaWord = view.i16(start + uf::kAreaWordOffset);

    // Sector data follows the sector table directly, whatever the header size says.
    qint64 entry = tableStart;
    qint64 sectorData = tableEnd;
    // Two cursors move together: entry by a fixed step through the table, sectorData by each
    // sector's own size. With the table ending at 1000 and sizes 100 and 50, the data starts at
    // 1000 and 1100 and ends at 1150.
    for (int s = 0; s < sectorCount; ++s, entry += uf::kSectorEntrySize) {
        const quint16 number = view.u16(entry + uf::kSectorNumberOffset);
        const qint32 size = view.i32(entry + uf::kSectorDataSizeOffset);
        if (size < 0 || sectorData + size > limit) {
            // The area is not in the model yet, so clear() could not reach it.
            delete area;
            const QString problem = size < 0
                ? QStringLiteral("data size %1 is negative").arg(size)
                : QStringLiteral("%1 data bytes at offset %2 run past offset %3, where the check value starts")
                      .arg(size).arg(sectorData).arg(limit);
            // Unlike areas, sector entries are numbered from 0 in the text.
            return bad(QStringLiteral("sector entry %1 (number %2) at offset %3: %4")
                           .arg(s).arg(number).arg(entry).arg(problem));
        }
        auto* sector = new UFSector;
        sector->number = number;
        sector->eraseTime = view.i16(entry + uf::kEraseTimeOffset);
        sector->writeTime = view.i16(entry + uf::kWriteTimeOffset);
        sector->dataSize = size;
        sector->checksum = view.u8(entry + uf::kSectorChecksumOffset);
        sector->data = view.bytes(sectorData, size);
        // Rounds up, so a partly filled last block counts: 1000 bytes in blocks of 256 give 3 + 1
        // = 4, 1024 bytes give exactly 4, and an empty sector gives 0. Adding blockSize - 1 before
        // dividing could overflow.
        sector->blockCount = size / blockSize + (size % blockSize != 0 ? 1 : 0);
        area->sectors.append(sector);
        sectorData += size;
    }

    // Copies the whole header from the record's start, including bytes beyond the fixed part; the
    // recordEnd check has already shown that it fits.
    area->metaData = view.bytes(start, headerSize);
    area->selected = true;
    return area;
}
