#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Lays out an update data file: fills in header and data sizes, sector
// checksums and the CRC-32 from the areas and sectors given.
class UdfWriter
{
public:
    static constexpr char kDefaultMagic[] = "MMPFUPDD";
    static constexpr char kDefaultFormatVersion[] = "V1.00";
    static constexpr qint16 kDefaultEraseTime = 10; // units of 100 ms
    static constexpr qint16 kDefaultWriteTime = 10;
    static constexpr qint32 kDefaultBlockSize = 128;
    static constexpr qint32 kDefaultAreaValue = 0;
    static constexpr qint16 kDefaultAreaWord = 10;

    struct Sector
    {
        quint16 number = 0;
        qint16 eraseTime = kDefaultEraseTime;
        qint16 writeTime = kDefaultWriteTime;
        QByteArray data;
    };

    struct Area
    {
        QString modelName;
        QString areaName;
        qint32 areaValue = kDefaultAreaValue;
        QString areaText;
        qint32 blockSize = kDefaultBlockSize;
        QString version;
        qint16 areaWord = kDefaultAreaWord;
        QVector<Sector> sectors;
    };

    virtual ~UdfWriter();

    // The whole file in *out; false with *error naming the field at fault.
    bool write(QByteArray* out, QString* error) const;

    // Recomputes the check value over every byte before the last four.
    static void resealCheckValue(QByteArray& bytes);
    // Stores a little-endian value of `width` bytes at offset; the array must hold it.
    static void putLittleEndian(QByteArray& bytes, qint64 offset, quint32 value, int width);

    QString magic = QString::fromLatin1(kDefaultMagic);
    QString formatVersion = QString::fromLatin1(kDefaultFormatVersion);
    QVector<Area> areas;

private:
    bool writeArea(const Area& area, int index, QByteArray& file, QString* error) const;
};
