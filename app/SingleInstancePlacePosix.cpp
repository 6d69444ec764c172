#include "SingleInstancePlace.h"

#include <QStandardPaths>

QStringList singleInstanceBases()
{
    // Qt checks that the runtime directory belongs to the user and is 0700;
    // without one, the user's own cache directory, never a shared name.
    return {QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)};
}
