/*
 * Gathers the catalogue's pictures into one QIcon, which picks by requested size.
 */
#include "WindowIcon.h"

#include "ModelCatalogue.h"

QIcon makeWindowIcon()
{
    QIcon icon(catalogue::windowIcon);
    for (const QLatin1StringView path : catalogue::desktopIconTable)
        icon.addFile(path);
    return icon;
}
