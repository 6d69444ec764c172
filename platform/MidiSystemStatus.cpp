#include "MidiSystemStatus.h"

#include <QStringList>

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace platform {
namespace {

// Indexed by MidiSystemState.
constexpr std::array<QLatin1StringView, 6> kStateTexts{
    "opened"_L1,
    "no server is running"_L1,
    "the server does not answer"_L1,
    "no sequencer device"_L1,
    "the sequencer device may not be opened"_L1,
    "could not be opened"_L1,
};
static_assert(kStateTexts.size() == std::size_t(MidiSystemState::OpenFailed) + 1,
              "one text per MidiSystemState");

} // namespace

bool anyMidiSystemOpen(const std::vector<MidiSystemStatus>& systems)
{
    return std::any_of(systems.begin(), systems.end(),
                       [](const MidiSystemStatus& s) { return s.state == MidiSystemState::Open; });
}

QString midiSystemText(const MidiSystemStatus& status)
{
    QString text = status.name + u": "_s + kStateTexts[std::size_t(status.state)];
    QStringList details;
    if (!status.where.isEmpty())
        details << status.where;
    if (!status.osError.isEmpty())
        details << status.osError;
    if (!details.isEmpty())
        text += u" ("_s + details.join(u": "_s) + u')';
    return text;
}

} // namespace platform
