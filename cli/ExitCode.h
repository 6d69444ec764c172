/*
 * Gives each way the program can end a fixed number and pairs it with a sentence that explains it.
 * The enum is what commands return, and its values are cast to int where a plain number is
 * reported. The table is constexpr, so its last row is checked against the enum while compiling.
 */
#pragma once

#include <QLatin1StringView>

#include <array>

// What vek-update returns. Scripts rely on these numbers: never renumber.
enum class ExitCode : int {
    Success = 0,
    // The numbers skip 1 and then run without a gap, so a row's index in kExitCodes is not its
    // code: Usage, 2, sits at index 1 and UpdateAvailable, 12, at index 11.
    Usage = 2,
    NotDetected = 3,
    Lost = 4,
    InvalidModel = 5,
    Corrupted = 6,
    UpdateFailed = 7,
    DowngradeRefused = 8,
    Busy = 9,
    Cancelled = 10,
    NoMidiSystem = 11,
    // check only: a script tells "update now" from "up to date" (0) without reading the text.
    UpdateAvailable = 12,
};

struct ExitCodeMeaning {
    ExitCode code;
    // A view that does not own its text, so it must point at something that lives as long as the
    // table, as string literals do.
    QLatin1StringView meaning;
};

// The table --help prints and the README repeats.
inline constexpr std::array<ExitCodeMeaning, 12> kExitCodes{{
    {ExitCode::Success, QLatin1StringView("done, or the firmware is already up to date (with --all: on every device)")},
    {ExitCode::Usage, QLatin1StringView("bad usage: unknown option, a --port text that names several ports, several "
                                        "devices and none chosen, or another device in update mode where the chosen "
                                        "one would be looked for")},
    {ExitCode::NotDetected, QLatin1StringView("no VEK detected (or no port name contains the --port text)")},
    {ExitCode::Lost, QLatin1StringView("communication with the VEK was lost")},
    {ExitCode::InvalidModel, QLatin1StringView("the device reported an invalid model ID")},
    {ExitCode::Corrupted, QLatin1StringView("the update data is corrupted")},
    {ExitCode::UpdateFailed, QLatin1StringView("the update failed")},
    {ExitCode::DowngradeRefused, QLatin1StringView("the device has newer firmware; --allow-downgrade writes the older one")},
    {ExitCode::Busy, QLatin1StringView("another updater (window or command line) is running")},
    {ExitCode::Cancelled, QLatin1StringView("cancelled: interrupted, or writing was not confirmed")},
    {ExitCode::NoMidiSystem, QLatin1StringView("no MIDI system could be opened (no JACK server, no ALSA sequencer, "
                                               "...): the error says what each one said")},
    {ExitCode::UpdateAvailable, QLatin1StringView("check: new firmware is available (up to date is 0)")},
}};
// A row dropped from the 12 leaves the last one value-initialised with code 0, which fails here. A
// new code needs its own row, a larger array size and its name in this check.
static_assert(int(kExitCodes.back().code) == int(ExitCode::UpdateAvailable), "every exit code has its meaning");
