#include "RtMidiHost.h"

#include <alsa/asoundlib.h>

#include <cerrno>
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

// The sequencer is opened as RtMidi opens it, so that whatever keeps RtMidi
// from it (no device, its permissions, the library's configuration, which
// ALSA_CONFIG_PATH chooses) is seen here, with the system's reason.
MidiSystemStatus RtMidiHost::reach(RtMidi::Api api)
{
    MidiSystemStatus status;
    if (api != RtMidi::LINUX_ALSA)
        return status;
    status.where = QString::fromLatin1(kAlsaSequencer);
    if (access(kAlsaSequencer, F_OK) != 0) {
        status.state = MidiSystemState::NoDevice;
        status.osError = qt_error_string(errno);
        return status;
    }
    snd_seq_t* sequencer = nullptr;
    const int opened = snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (opened < 0) {
        status.state = opened == -EACCES || opened == -EPERM ? MidiSystemState::DeviceRefused
                                                             : MidiSystemState::OpenFailed;
        status.osError = QString::fromLocal8Bit(snd_strerror(opened));
        return status;
    }
    snd_seq_close(sequencer);
    return status;
}

} // namespace platform
