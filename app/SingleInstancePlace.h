#pragma once

#include <QStringList>

// The folders, in order, under which the single-instance guard makes its
// private directory; each the user's own. SingleInstancePlacePosix.cpp or
// SingleInstancePlaceWindows.cpp, chosen by CMake.
QStringList singleInstanceBases();
