#pragma once

namespace platform {

// Names the calling thread as the system's tools show it (15 bytes at most
// on Linux). ThreadNamePosix.cpp, ThreadNameMac.cpp or ThreadNameWindows.cpp,
// chosen by CMake.
void setCurrentThreadName(const char* name);

} // namespace platform
