#pragma once

#include <QByteArray>
#include <QString>

class UdfWriter;

// Update data files for the tests: the embedded ones, small ones written by
// the udftool writer, and patched copies with a recomputed check value.
class UdfFixture
{
public:
    virtual ~UdfFixture();

    static QString embeddedPath(const QString& name);
    static QByteArray embedded(const QString& name);

    // The writer's file; a fixture that cannot be written stops the test program.
    static QByteArray write(const UdfWriter& writer);

    // One area "MAIN" of two sectors (100 and 28 bytes, numbers 3 and 4), block size 16.
    static QByteArray small();
    // As small(), followed by a second area "BOOT" of one 40-byte sector (number 0), block size 32.
    static QByteArray twoAreas();

    // A copy with a little-endian value of `width` bytes at offset, check value recomputed.
    static QByteArray patched(const QByteArray& bytes, qint64 offset, quint32 value, int width);
    // A copy with `count` bytes inserted before the check value, check value recomputed.
    static QByteArray padded(const QByteArray& bytes, int count);
    static QByteArray resealed(QByteArray bytes);

    // Offsets of the first area record and of its first sector entry.
    static constexpr qint64 kArea = 20;
    static constexpr qint64 kEntry0 = kArea + 84;
};
