/*
 * Loads one update data file through UpdateFile and judges the result against five consistency
 * rules, or prints its layout. The constructor does the loading; the other methods only read the
 * parsed areas and the raw bytes kept in m_file. findings() and describe() recompute the checksums
 * and the CRC-32 themselves, so they can show details the loader's single error does not. Callers
 * should ask readable() first, because describe() does not test it, while findings() returns an
 * empty list for an unreadable file.
 */
#include "UdfExaminer.h"

#include "UFAreaData.h"
#include "UFByteView.h"
#include "UFFormat.h"
#include "UFSector.h"

namespace {

struct RuleInfo
{
    const char* name;
    const char* statement;
};

// Indexed by UdfExaminer::Rule, so the rows must keep the order of that enum. A new rule needs a
// row here too, or its two pointers would be null.
constexpr RuleInfo kRules[UdfExaminer::RuleCount] = {
    {"header size", "header size = 84 + 16 x sector count, for every area"},
    {"data size", "data size = sum of the sector data sizes, for every area"},
    {"file size", "file size = 20 + sum of (header size + data size) + 4"},
    {"sector checksum", "each sector checksum = (0 - sum of its data bytes) modulo 256"},
    {"check value", "the last 4 bytes = CRC-32 of every byte before them"},
};

// The digit count leaves out the 0x prefix: value 2 with two digits gives 0x02.
QString hex(quint32 value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

// Takes an index counted from 0 and shows it counted from 1, to match the area headings in
// describe().
QString areaLabel(int index, const UFAreaData* area)
{
    return QStringLiteral("area %1 \"%2\"").arg(index + 1).arg(area->areaName);
}

} // namespace

UdfExaminer::UdfExaminer(const QString& path)
    : m_path(path)
{
    // The result of load() is not needed here: a file that was read but refused is still worth
    // examining. Only an open error makes the object unreadable.
    m_file.load(path);
    m_readable = m_file.lastError() != UpdateFile::OpenError;
}

UdfExaminer::~UdfExaminer() = default;

bool UdfExaminer::readable() const
{
    return m_readable;
}

// Only an open or a layout error makes this false. A file the loader refuses for another reason
// still counts as walked, and findings() then compares its size with its records.
bool UdfExaminer::walked() const
{
    return m_readable && m_file.lastError() != UpdateFile::LayoutError;
}

QString UdfExaminer::errorText() const
{
    return m_file.lastErrorText();
}

QString UdfExaminer::ruleName(Rule rule)
{
    return QLatin1String(kRules[rule].name);
}

QString UdfExaminer::ruleStatement(Rule rule)
{
    return QLatin1String(kRules[rule].statement);
}

// Offset just past the last parsed area, where the check value should start. With one area of two
// sectors holding 128 bytes, that is 20 + 116 + 128 = 264, and the whole file is 268 bytes. The
// sum is kept in 64 bits because the sizes come from the file.
qint64 UdfExaminer::payloadEnd() const
{
    qint64 end = uf::kFileHeaderSize;
    for (const UFAreaData* area : m_file.data.areas)
        end += static_cast<qint64>(area->headerSize) + area->dataSize;
    return end;
}

// Needs a file of at least kCheckValueSize bytes, otherwise the offset is negative. Both callers
// test the size before they call this or computedCheckValue().
quint32 UdfExaminer::storedCheckValue() const
{
    return UFByteView(m_file.fileBytes).u32(m_file.fileBytes.size() - uf::kCheckValueSize);
}

quint32 UdfExaminer::computedCheckValue() const
{
    return uf::checkValue(m_file.fileBytes, m_file.fileBytes.size() - uf::kCheckValueSize);
}

// Makes one pass over the areas for each rule instead of one pass for all of them, which keeps the
// findings grouped in rule order.
QVector<UdfExaminer::Finding> UdfExaminer::findings() const
{
    QVector<Finding> found;
    if (!m_readable)
        return found;
    const auto& areas = m_file.data.areas;

    for (int i = 0; i < areas.size(); ++i) {
        const UFAreaData* area = areas[i];
        // Two sectors need 84 + 16 x 2 = 116 bytes.
        const qint64 expected = uf::kAreaFixedSize + uf::kSectorEntrySize * area->sectorCount;
        if (area->headerSize != expected) {
            found.append({HeaderSizeRule, QStringLiteral("%1: header size %2, but %3 sectors need %4")
                                              .arg(areaLabel(i, area))
                                              .arg(area->headerSize)
                                              .arg(area->sectorCount)
                                              .arg(expected)});
        }
    }
    for (int i = 0; i < areas.size(); ++i) {
        const UFAreaData* area = areas[i];
        qint64 sum = 0;
        for (const UFSector* sector : area->sectors)
            sum += sector->dataSize;
        if (area->dataSize != sum) {
            found.append({DataSizeRule, QStringLiteral("%1: data size %2, but its sectors hold %3 bytes")
                                            .arg(areaLabel(i, area))
                                            .arg(area->dataSize)
                                            .arg(sum)});
        }
    }
    const qint64 fileSize = m_file.fileBytes.size();
    // After a layout error the parsed areas may not cover the file, so comparing sizes would
    // mislead; the loader's own text is reported instead.
    if (!walked()) {
        found.append({FileSizeRule, QStringLiteral("the records do not fit the file: %1").arg(errorText())});
    } else if (payloadEnd() + uf::kCheckValueSize != fileSize) {
        found.append({FileSizeRule, QStringLiteral("the file is %1 bytes, its records account for %2")
                                        .arg(fileSize)
                                        .arg(payloadEnd() + uf::kCheckValueSize)});
    }
    for (int i = 0; i < areas.size(); ++i) {
        for (int s = 0; s < areas[i]->sectors.size(); ++s) {
            const UFSector* sector = areas[i]->sectors[s];
            // The checksum brings the byte sum to 0 modulo 256: data summing to 0x1FE needs 0x02.
            const quint8 computed = uf::sectorChecksum(sector->data);
            if (sector->checksum != computed) {
                found.append({SectorChecksumRule, QStringLiteral("%1, sector entry %2 (number %3): stored %4, data sums to %5")
                                                      .arg(areaLabel(i, areas[i]))
                                                      .arg(s)
                                                      .arg(sector->number)
                                                      .arg(hex(sector->checksum, 2), hex(computed, 2))});
            }
        }
    }
    if (fileSize < uf::kCheckValueSize) {
        found.append({CheckValueRule, QStringLiteral("the file of %1 bytes has no room for a check value").arg(fileSize)});
    } else if (storedCheckValue() != computedCheckValue()) {
        found.append({CheckValueRule, QStringLiteral("stored %1, CRC-32 of the first %2 bytes is %3")
                                          .arg(hex(storedCheckValue(), 8))
                                          .arg(fileSize - uf::kCheckValueSize)
                                          .arg(hex(computedCheckValue(), 8))});
    }
    return found;
}

void UdfExaminer::describe(QTextStream& out) const
{
    const QByteArray& bytes = m_file.fileBytes;
    const UFByteView view(bytes);
    out << "File: " << m_path << " (" << bytes.size() << " bytes)\n";
    out << "Magic: \"" << view.text(uf::kMagicOffset, uf::kMagicWidth) << "\"\n";
    out << "Format version: \"" << m_file.data.common.formatVersion << "\"\n";
    // Read from the raw bytes, so it shows what the file claims even when fewer areas are listed
    // below.
    out << "Area count: " << view.u32(uf::kAreaCountOffset) << "\n";

    qint64 recordStart = uf::kFileHeaderSize;
    qint64 totalBlocks = 0;
    for (int i = 0; i < m_file.data.areas.size(); ++i) {
        const UFAreaData* area = m_file.data.areas[i];
        out << "\nArea " << (i + 1) << " at offset " << recordStart << "\n"
            << "  model name \"" << area->modelName << "\", area name \"" << area->areaName << "\", version \""
            << area->version << "\"\n"
            << "  header size " << area->headerSize << ", data size " << area->dataSize << ", block size "
            << area->blockSize << ", sector count " << area->sectorCount << "\n"
            << "  area value " << area->areaValue << ", area text \"" << area->areaText << "\", area word "
            << area->areaWord << "\n";
        out << "  entry  number  data offset  size  erase ms  write ms  checksum stored/computed  blocks\n";
        // Sector data follows the sector table, whose end is worked out from the sector count. In
        // the first area, two sectors put the data at 20 + 84 + 32 = 136. The next record is found
        // from the stored header and data sizes instead.
        qint64 dataOffset = recordStart + uf::kAreaFixedSize + uf::kSectorEntrySize * area->sectorCount;
        for (int s = 0; s < area->sectors.size(); ++s) {
            const UFSector* sector = area->sectors[s];
            const quint8 computed = uf::sectorChecksum(sector->data);
            // Times are stored in units of 100 ms, so a stored 10 prints as 1000. An exclamation
            // mark after the computed checksum flags a mismatch, and two spaces keep the columns
            // aligned otherwise.
            out << QStringLiteral("  %1  %2  %3  %4  %5  %6  %7/%8%9  %10\n")
                       .arg(s, 5)
                       .arg(sector->number, 6)
                       .arg(dataOffset, 11)
                       .arg(sector->dataSize, 4)
                       .arg(sector->eraseTime * 100, 8)
                       .arg(sector->writeTime * 100, 8)
                       .arg(hex(sector->checksum, 2), 17)
                       .arg(hex(computed, 2))
                       .arg(sector->checksum == computed ? QStringLiteral("  ") : QStringLiteral(" !"))
                       .arg(sector->blockCount, 6);
            dataOffset += sector->dataSize;
            totalBlocks += sector->blockCount;
        }
        recordStart += static_cast<qint64>(area->headerSize) + area->dataSize;
    }
    if (!walked())
        out << "\nLayout stops: " << errorText() << "\n";
    out << "\nBlocks in all: " << totalBlocks << "\n";
    // A file too short for a check value gets no such line, which also keeps the two reads below
    // within the file.
    if (bytes.size() >= uf::kCheckValueSize) {
        const bool match = storedCheckValue() == computedCheckValue();
        out << "Check value (CRC-32): stored " << hex(storedCheckValue(), 8) << ", computed "
            << hex(computedCheckValue(), 8) << (match ? " (match)" : " (MISMATCH)") << "\n";
    }
}
