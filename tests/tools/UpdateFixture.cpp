/*
 * Supplies update files to the device tests, along with the values they expect. Files come either
 * from the update directory or are built in memory with UdfWriter, and both ways yield an
 * UpdateFile or null, which callers must check. Two helpers then read the result: one joins the
 * sector contents into the image the flash should hold, the other finds the device slot. Nothing
 * is shared between calls, so a test may damage its copy freely.
 */
#include "UpdateFixture.h"

#include "DeviceConfig.h"
#include "UdfWriter.h"
#include "UFAreaData.h"
#include "UFSector.h"
#include "UpdateFile.h"

#include <QDir>
#include <QMap>

namespace UpdateFixture {

QStringList embeddedFiles()
{
    return {QStringLiteral("vek_mx_main_v1.00.udf"), QStringLiteral("vek_st_main_v1.00.udf"),
            QStringLiteral("vek_rn_main_v1.00.udf"), QStringLiteral("vek_lv_main_v1.03.udf"),
            QStringLiteral("vek_kn_main_v1.00.udf"), QStringLiteral("vek_bt_main_v1.02.udf")};
}

std::unique_ptr<UpdateFile> loadEmbedded(const QString& fileName)
{
    auto file = std::make_unique<UpdateFile>();
    if (!file->load(QDir(QStringLiteral(VEK_UPDATEFILE_DIR)).filePath(fileName)))
        return nullptr;
    return file;
}

static QByteArray counting(int size, int start)
{
    QByteArray data(size, '\0');
    // Steps of 37 keep neighbouring bytes different: from 1 the data runs 1, 38, 75, and at index
    // 7 the value 260 wraps to 4.
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((start + i * 37) & 0xFF);
    return data;
}

std::unique_ptr<UpdateFile> synthetic(const QString& name)
{
    UdfWriter writer;
    UdfWriter::Area area;
    area.modelName = QStringLiteral("VEK-MX");
    area.version = QStringLiteral("1.07");
    // Both names give the same ten bytes in sector 12; only the area name differs, and with it the
    // erase sequence.
    if (name == QLatin1String("tiny") || name == QLatin1String("tinydice")) {
        area.areaName = name == QLatin1String("tiny") ? QStringLiteral("MAIN") : QStringLiteral("DICE");
        area.blockSize = 8;
        UdfWriter::Sector s;
        s.number = 12;
        s.data = QByteArray::fromHex("0102030405060708090A");
        area.sectors << s;
        writer.areas << area;
    } else if (name == QLatin1String("twoareas")) {
        // Copied while "area" has no sectors yet, so the two areas share just the model name and
        // defaults.
        UdfWriter::Area boot = area;
        boot.areaName = QStringLiteral("BOOT");
        boot.version = QStringLiteral("2.01");
        boot.sectors << UdfWriter::Sector{3, 10, 10, counting(300, 1)};
        area.areaName = QStringLiteral("MAIN");
        area.sectors << UdfWriter::Sector{12, 10, 10, counting(256, 9)} << UdfWriter::Sector{13, 10, 10, QByteArray(256, '\xFF')};
        writer.areas << boot << area;
    } else if (name == QLatin1String("odd")) {
        area.areaName = QStringLiteral("MAIN");
        // One sector of 1000 bytes and one of a single byte, sizes that are not powers of two
        // times a block.
        area.sectors << UdfWriter::Sector{20, 10, 10, counting(1000, 5)} << UdfWriter::Sector{21, 10, 10, QByteArray(1, '\x80')};
        writer.areas << area;
    } else {
        return nullptr;
    }
    QByteArray bytes;
    QString error;
    auto file = std::make_unique<UpdateFile>();
    // The written bytes are parsed again, so tests get a file that went through the real parser.
    if (!writer.write(&bytes, &error) || !file->parse(bytes))
        return nullptr;
    return file;
}

QByteArray sectorData(const UpdateFile& file)
{
    // The map sorts by sector number, whatever the order in the file. Gaps are not filled, and a
    // repeated number keeps the later data.
    QMap<quint16, QByteArray> sectors;
    for (const UFAreaData* area : file.data.areas) {
        for (const UFSector* s : area->sectors)
            sectors[s->number] = s->data;
    }
    QByteArray out;
    for (const QByteArray& d : sectors)
        out.append(d);
    return out;
}

int slotOf(const UpdateFile& file)
{
    // The first area decides for the whole file; a file without areas gives -1.
    return file.data.areas.isEmpty() ? -1 : DeviceConfig::slotFor(file.data.areas.first()->modelName);
}

} // namespace UpdateFixture
