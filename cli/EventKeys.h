#pragma once

#include "EventWriter.h"
#include "UpdateView.h"

#include <QLatin1StringView>

#include <array>
#include <cstddef>

// The stable keys of vek-update's JSON events, beside the enums they name:
// what scripts match instead of the texts, which may change. Lower case,
// words joined by hyphens. Scripts rely on them: never rename one.
namespace EventKeys {

using namespace Qt::Literals::StringLiterals;

// Well formed: lower-case letters and digits, words joined by single hyphens.
constexpr bool isKey(QLatin1StringView key)
{
    if (key.isEmpty() || key.front() == '-' || key.back() == '-')
        return false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char c = key.data()[i];
        const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!word && (c != '-' || key.data()[i - 1] == '-'))
            return false;
    }
    return true;
}

// QLatin1StringView compares at run time only.
constexpr bool same(QLatin1StringView a, QLatin1StringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.data()[i] != b.data()[i])
            return false;
    }
    return true;
}

// Row i names value i of its enum; its key is well formed (or empty where
// `gaps` allows: a value that has none) and no other row's.
template <typename Row, std::size_t N>
constexpr bool wellFormed(const std::array<Row, N>& rows, bool gaps = false)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (int(rows[i].value) != int(i))
            return false;
        if (rows[i].key.isEmpty() ? !gaps : !isKey(rows[i].key))
            return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (!rows[i].key.isEmpty() && same(rows[i].key, rows[j].key))
                return false;
        }
    }
    return true;
}

template <typename Enum>
struct Key {
    Enum value;
    QLatin1StringView key;
};

// "phase" of a phase event. Only the phases the command line says have one.
inline constexpr std::array<Key<UpdateView::Phase>, UpdateView::kPhaseCount> kPhases{{
    {UpdateView::Phase::Searching, {}},
    {UpdateView::Phase::Erasing, "erasing"_L1},
    {UpdateView::Phase::Writing, "writing"_L1},
    {UpdateView::Phase::Rebooting, "rebooting"_L1},
    {UpdateView::Phase::Completed, {}},
}};
static_assert(wellFormed(kPhases, true), "one well-formed key per phase, in order");

// How a command ends besides the update sequence's own ends, numbered after them.
enum class CliOutcome {
    NewFirmware = UpdateView::kOutcomeCount, // check: the device can be updated
    SeveralDevices,                          // several devices, none chosen
    PortAmbiguous,                           // the --port text is in several port names
    Cancelled,                               // nothing written: interrupted first, or not confirmed
    Abandoned,                               // the third interrupt during an update
    Busy,                                    // another updater runs
    LockFailed,                              // no lock to make sure that none does
};
inline constexpr int kOutcomeCount = int(CliOutcome::LockFailed) + 1;

// Either kind of end, by its number.
struct OutcomeValue {
    int number;
    constexpr OutcomeValue(UpdateView::Outcome o) : number(int(o)) {}
    constexpr OutcomeValue(CliOutcome o) : number(int(o)) {}
    constexpr explicit operator int() const { return number; }
};

// "outcome" of the final event, and of each device's row of update --all.
inline constexpr std::array<Key<OutcomeValue>, kOutcomeCount> kOutcomes{{
    {UpdateView::Outcome::Completed, "completed"_L1},
    {UpdateView::Outcome::UpToDate, "up-to-date"_L1},
    {UpdateView::Outcome::DowngradeDeclined, "device-newer"_L1},
    {UpdateView::Outcome::Corrupted, "corrupted"_L1},
    {UpdateView::Outcome::NotDetected, "not-detected"_L1},
    {UpdateView::Outcome::Lost, "lost"_L1},
    {UpdateView::Outcome::InvalidModel, "invalid-model"_L1},
    {UpdateView::Outcome::UpdateFailed, "update-failed"_L1},
    {UpdateView::Outcome::OtherInUpdateMode, "other-in-update-mode"_L1},
    {UpdateView::Outcome::DeviceNotToldApart, "device-not-told-apart"_L1},
    {UpdateView::Outcome::NoMidiSystem, "no-midi-system"_L1},
    {CliOutcome::NewFirmware, "new-firmware"_L1},
    {CliOutcome::SeveralDevices, "several-devices"_L1},
    {CliOutcome::PortAmbiguous, "port-ambiguous"_L1},
    {CliOutcome::Cancelled, "cancelled"_L1},
    {CliOutcome::Abandoned, "abandoned"_L1},
    {CliOutcome::Busy, "busy"_L1},
    {CliOutcome::LockFailed, "lock-failed"_L1},
}};
static_assert(wellFormed(kOutcomes), "one well-formed key per outcome, in order");

constexpr QLatin1StringView outcomeKey(OutcomeValue outcome)
{
    return kOutcomes[std::size_t(outcome.number)].key;
}

// What a notice is about.
enum class Notice {
    Recovering,            // update: the device is in update mode, written again
    InUpdateMode,          // check: the device is in update mode
    Forcing,               // --force writes the installed firmware again
    Downgrading,           // --allow-downgrade writes the older firmware
    DowngradePossible,     // check: the device's firmware is newer
    PleaseWait,            // an interrupt refused during the update
    MidiSystemUnavailable, // list: a MIDI system that could not be reached, left out
    DeviceEnded,           // update --all: how a device's run ended, the whole message
};
inline constexpr int kNoticeCount = int(Notice::DeviceEnded) + 1;

// "notice" of a notice event.
inline constexpr std::array<Key<Notice>, kNoticeCount> kNotices{{
    {Notice::Recovering, "recovering"_L1},
    {Notice::InUpdateMode, "in-update-mode"_L1},
    {Notice::Forcing, "forcing"_L1},
    {Notice::Downgrading, "downgrading"_L1},
    {Notice::DowngradePossible, "downgrade-possible"_L1},
    {Notice::PleaseWait, "please-wait"_L1},
    {Notice::MidiSystemUnavailable, "midi-system-unavailable"_L1},
    {Notice::DeviceEnded, "device-ended"_L1},
}};
static_assert(wellFormed(kNotices), "one well-formed key per notice, in order");

constexpr QLatin1StringView noticeKey(Notice notice)
{
    return kNotices[std::size_t(notice)].key;
}

enum class Question { Write };

// "question" of a question event.
inline constexpr std::array<Key<Question>, 1> kQuestions{{{Question::Write, "write"_L1}}};
static_assert(wellFormed(kQuestions), "one well-formed key per question, in order");

// "result" of a device's row of update --all.
inline constexpr std::array<Key<DeviceResult::Result>, DeviceResult::kResultCount> kResults{{
    {DeviceResult::Result::Updated, "updated"_L1},
    {DeviceResult::Result::UpToDate, "up-to-date"_L1},
    {DeviceResult::Result::SkippedNewer, "skipped"_L1},
    {DeviceResult::Result::Failed, "failed"_L1},
    {DeviceResult::Result::NotStarted, "not-started"_L1},
}};
static_assert(wellFormed(kResults), "one well-formed key per result, in order");

// "unread" of a listed device whose versions were asked for and not read.
inline constexpr std::array<Key<VekDevice::Versions>, VekDevice::kVersionsCount> kUnread{{
    {VekDevice::Versions::NotAsked, {}},
    {VekDevice::Versions::Read, {}},
    {VekDevice::Versions::NoReply, "no-reply"_L1},
    {VekDevice::Versions::OtherInUpdateMode, "other-in-update-mode"_L1},
}};
static_assert(wellFormed(kUnread, true), "one well-formed key per reason, in order");

// "why" of a port that makes no device.
inline constexpr std::array<Key<VekPort::Why>, VekPort::kWhyCount> kPortReasons{{
    {VekPort::Why::NotRecognised, "not-recognised"_L1},
    {VekPort::Why::NotUpdatePort, "not-update-port"_L1},
    {VekPort::Why::NoOutput, "no-output"_L1},
    {VekPort::Why::NoInput, "no-input"_L1},
    {VekPort::Why::PairListed, "pair-listed"_L1},
}};
static_assert(wellFormed(kPortReasons), "one well-formed key per reason, in order");

// "mode" of a device: indexed by whether it is in update mode.
inline constexpr std::array<QLatin1StringView, 2> kModes{"normal"_L1, "update"_L1};
static_assert(isKey(kModes[0]) && isKey(kModes[1]) && !same(kModes[0], kModes[1]), "two well-formed modes");

} // namespace EventKeys
