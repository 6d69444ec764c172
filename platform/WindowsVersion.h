#pragma once

#include <optional>

namespace platform {

// True only on Windows XP, whose driver installation needs the user's help
// when a device comes back under new ports. Never true elsewhere.
bool isWindowsXp();

// Lets a test answer isWindowsXp() in place of the system; nullopt restores it.
void overrideWindowsXp(std::optional<bool> answer);

} // namespace platform
