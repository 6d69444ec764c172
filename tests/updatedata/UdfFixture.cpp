/*
 * Supplies the update file tests with their input bytes, either read from the directory that
 * VEK_UPDATEFILE_DIR names at build time or built in memory through UdfWriter. The built files
 * share the MAIN area and go through write(). Changed copies go through resealed(), so a test
 * meets the fault it planted and not a stale check value.
 */
#include "UdfFixture.h"

#include "UdfWriter.h"

#include <QFile>

UdfFixture::~UdfFixture() = default;

QString UdfFixture::embeddedPath(const QString& name)
{
    return QStringLiteral(VEK_UPDATEFILE_DIR "/") + name;
}

QByteArray UdfFixture::embedded(const QString& name)
{
    QFile file(embeddedPath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(embeddedPath(name)));
    return file.readAll();
}

namespace {

// Bytes step by 7 from the seed, so seed 1 gives 1, 8, 15. As 7 is odd, the sequence repeats only
// after 256 bytes.
QByteArray pattern(int size, int seed)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return data;
}

UdfWriter::Area mainArea()
{
    UdfWriter::Area area;
    area.modelName = QStringLiteral("VEK-XX");
    area.areaName = QStringLiteral("MAIN");
    area.version = QStringLiteral("2.01");
    area.blockSize = 16;
    // Neither size is a multiple of the 16-byte block: 100 leaves 4 bytes over and 28 leaves 12.
    area.sectors = {{3, 10, 10, pattern(100, 1)}, {4, 10, 10, pattern(28, 2)}};
    return area;
}

} // namespace

QByteArray UdfFixture::write(const UdfWriter& writer)
{
    QByteArray bytes;
    QString error;
    if (!writer.write(&bytes, &error))
        qFatal("fixture not written: %s", qPrintable(error));
    return bytes;
}

QByteArray UdfFixture::small()
{
    UdfWriter writer;
    writer.areas = {mainArea()};
    return write(writer);
}

QByteArray UdfFixture::twoAreas()
{
    UdfWriter::Area boot;
    boot.modelName = QStringLiteral("VEK-XX");
    boot.areaName = QStringLiteral("BOOT");
    boot.version = QStringLiteral("0.90");
    boot.blockSize = 32;
    boot.sectors = {{0, 5, 6, pattern(40, 3)}};
    UdfWriter writer;
    writer.areas = {mainArea(), boot};
    return write(writer);
}

QByteArray UdfFixture::patched(const QByteArray& bytes, qint64 offset, quint32 value, int width)
{
    QByteArray copy = bytes;
    UdfWriter::putLittleEndian(copy, offset, value, width);
    return resealed(copy);
}

QByteArray UdfFixture::padded(const QByteArray& bytes, int count)
{
    QByteArray copy = bytes;
    // The input must already hold the 4 bytes of a check value.
    copy.insert(copy.size() - 4, QByteArray(count, '\x5A'));
    return resealed(copy);
}

QByteArray UdfFixture::resealed(QByteArray bytes)
{
    UdfWriter::resealCheckValue(bytes);
    return bytes;
}
