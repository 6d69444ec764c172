/*
 * Builds the short and the long text for ending without a MIDI system; the long one starts with
 * the short one, so the two agree.
 */
#include "NoMidiSystem.h"

using namespace Qt::Literals::StringLiterals;

namespace noMidiSystem {

QString status()
{
    return u"Error: No MIDI system could be opened."_s;
}

QString detail(const std::vector<platform::MidiSystemStatus>& systems)
{
    QString text = status();
    for (const platform::MidiSystemStatus& system : systems)
        text += u"\n  "_s + platform::midiSystemText(system);
    return text + u"\nStart the system's MIDI service (a JACK server, the ALSA sequencer), then run vek-update again."_s;
}

} // namespace noMidiSystem
