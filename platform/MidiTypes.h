#pragma once

#include <cstdint>

// Vocabulary of the MIDI port layer: result codes, callback message codes, the
// header that carries one System Exclusive buffer, and the port handles.
namespace platform {

enum class MidiResult {
    Ok,
    Error,          // unspecified failure, e.g. the device went away
    BadDevice,      // device index out of range
    InvalidHandle,  // handle not open (never opened, or closed)
    InvalidParam,   // null or malformed argument
    Unprepared,     // header not prepared
    StillPlaying,   // header or buffer still in the layer's hands
    WrongThread,    // call not allowed on the port's own callback thread
};

// Callback message codes. Output: Open, Close, Done (a long message left and
// its header is free again). Input: Open, Close, Data (a short message packed
// into parameter 1), LongData (a buffer came back; parameter 1 is its header).
enum class MidiMessage {
    OutOpen,
    OutClose,
    OutDone,
    InOpen,
    InClose,
    InData,
    InLongData,
    InError,
    InLongError,
};

// Header flags.
inline constexpr unsigned kMidiHeaderDone = 0x1;     // the layer has handed the header back
inline constexpr unsigned kMidiHeaderPrepared = 0x2; // prepared for this port
inline constexpr unsigned kMidiHeaderInQueue = 0x4;  // held by the layer

// One buffer. Output: `data` holds `bufferLength` bytes to send. Input: the
// layer writes at most `bufferLength` bytes of one message into `data` and
// sets `bytesRecorded`. The caller owns the header and its buffer; while the
// header is in the layer's hands (kMidiHeaderInQueue) the caller leaves it alone.
struct MidiHeader
{
    unsigned char* data = nullptr;
    unsigned bufferLength = 0;
    unsigned bytesRecorded = 0;
    unsigned flags = 0;
    std::uintptr_t user = 0;
};

// Opaque port handles; None is the closed state.
enum class MidiOutHandle : std::uint64_t { None = 0 };
enum class MidiInHandle : std::uint64_t { None = 0 };

// Called on the port's own callback thread, never on the caller's thread.
// `instance` is the value given at open.
using MidiOutCallback = void (*)(MidiOutHandle handle, MidiMessage message, std::uintptr_t instance,
                                 std::uintptr_t param1, std::uintptr_t param2);
using MidiInCallback = void (*)(MidiInHandle handle, MidiMessage message, std::uintptr_t instance,
                                std::uintptr_t param1, std::uintptr_t param2);

} // namespace platform
