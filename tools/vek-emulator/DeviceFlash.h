#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>

// The device's flash: sector number -> the bytes last written there.
class DeviceFlash
{
public:
    static constexpr char kErased = '\xFF';

    void erase(std::uint16_t sector, int size);
    void write(std::uint16_t sector, const QByteArray& data);
    bool contains(std::uint16_t sector) const { return sectors.contains(sector); }
    QByteArray sector(std::uint16_t sector) const { return sectors.value(sector); }
    const QMap<std::uint16_t, QByteArray>& all() const { return sectors; }

    // Every sector in ascending number, back to back: for sectors numbered in
    // table order this equals an area's sector data in the update file.
    QByteArray image() const;
    // Writes image() to path, replacing the file at once; false with the
    // reason when it cannot.
    bool save(const QString& path, QString* why) const;

private:
    QMap<std::uint16_t, QByteArray> sectors;
};
