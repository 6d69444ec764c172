#include "SingleInstancePlace.h"

#include <QStandardPaths>

QStringList singleInstanceBases()
{
    // The user's local application data (AppData\Local): the profile's access
    // list keeps it to the user, it does not roam, and Qt's runtime location
    // there would be the home folder itself. The guard's pipe takes its name
    // from this path, so it is per user too.
    return {QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
}
