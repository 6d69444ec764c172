#include "SystemMidiBackends.h"

#include "RtMidiBackend.h"

// The one place that knows which backends a build has; their own files are
// compiled only where they are configured.
#if VEK_MIDI_JACK
#include "JackMidiBackend.h"
#endif

namespace platform {

std::vector<std::unique_ptr<MidiBackend>> createSystemMidiBackends()
{
    std::vector<std::unique_ptr<MidiBackend>> backends = RtMidiBackend::createConfigured();
#if VEK_MIDI_JACK
    backends.push_back(std::make_unique<JackMidiBackend>());
#endif
    return backends;
}

} // namespace platform
