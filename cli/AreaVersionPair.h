#pragma once

#include "AreaVersion.h"

#include <QList>
#include <QString>

#include <optional>

class UFData;

// An area's version on the device and in the embedded file, as each gives it
// ("1.00"); none where one has no such area (or, in a listing, no file).
struct AreaVersionPair {
    QString area;
    std::optional<QString> device;
    std::optional<QString> file;

    // Every area of either, the device's in its order first.
    static QList<AreaVersionPair> pair(const QList<AreaVersion>& device, const UFData* file);
};
