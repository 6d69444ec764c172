#include "RtMidiHost.h"

#include <alsa/asoundlib.h>

#include <mutex>
#include <unistd.h>

namespace platform {
namespace {

const char* const kAlsaSequencer = "/dev/snd/seq";

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

} // namespace

// The ALSA library prints to stderr when its service is absent.
void RtMidiHost::silenceClientLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(quietAlsa); });
}

bool RtMidiHost::serviceReachable(RtMidi::Api api)
{
    if (api == RtMidi::LINUX_ALSA)
        return access(kAlsaSequencer, R_OK | W_OK) == 0;
    return true;
}

} // namespace platform
