#include "WindowsVersion.h"

#include <QOperatingSystemVersion>

#include <atomic>

namespace platform {

namespace {

// -1: ask the system; 0 or 1: the overriding answer.
std::atomic<int> overridden{-1};

} // namespace

bool isWindowsXp()
{
    const int answer = overridden.load();
    if (answer >= 0)
        return answer == 1;
    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    // XP is 5.1; its 64-bit edition shares 5.2 with the server release.
    return os.type() == QOperatingSystemVersion::Windows && os.majorVersion() == 5
        && (os.minorVersion() == 1 || os.minorVersion() == 2);
}

void overrideWindowsXp(std::optional<bool> answer)
{
    overridden.store(answer ? int(*answer) : -1);
}

} // namespace platform
