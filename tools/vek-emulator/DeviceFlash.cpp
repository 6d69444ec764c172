/*
 * Holds flash contents as whole sectors in a map ordered by number, so image() can join them in
 * that order and save() can store the result.
 */
#include "DeviceFlash.h"

#include <QSaveFile>

void DeviceFlash::erase(std::uint16_t sector, int size)
{
    sectors[sector] = QByteArray(size, kErased);
}

void DeviceFlash::write(std::uint16_t sector, const QByteArray& data)
{
    sectors[sector] = data;
}

QByteArray DeviceFlash::image() const
{
    QByteArray out;
    for (const QByteArray& s : sectors)
        out.append(s);
    return out;
}

bool DeviceFlash::save(const QString& path, QString* why) const
{
    // QSaveFile fills a temporary file; until commit() succeeds, the old file at path stays.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image()) < 0 || !file.commit()) {
        *why = QStringLiteral("cannot write flash file %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
