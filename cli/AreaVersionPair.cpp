/*
 * Merges two version lists into one row per area name, the device's rows first in its order, then
 * those only the file has.
 */
#include "AreaVersionPair.h"

#include "UFAreaData.h"
#include "UFData.h"

QList<AreaVersionPair> AreaVersionPair::pair(const QList<AreaVersion>& device, const UFData* file)
{
    QList<AreaVersionPair> pairs;
    const auto of = [&](const QString& area) -> AreaVersionPair& {
        for (AreaVersionPair& p : pairs) {
            if (p.area == area)
                return p;
        }
        // Callers assign through the returned reference at once; a later append may move the
        // elements.
        pairs.append({area, std::nullopt, std::nullopt});
        return pairs.last();
    };
    // A later entry of the same area stands, as in the version line.
    for (const AreaVersion& entry : device)
        of(entry.name).device = entry.version;
    if (file) {
        for (const UFAreaData* area : file->areas)
            of(area->areaName).file = area->version;
    }
    return pairs;
}
