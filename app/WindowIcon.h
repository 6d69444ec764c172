#pragma once

#include <QIcon>

// The program's window icon at every size it carries: the 114 x 114 picture
// and the desktop entry's sizes, each drawn for its size.
QIcon makeWindowIcon();
