#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace platform {

// Reads a MIDI byte stream that arrives in pieces (one piece may hold part of
// a message, several messages, or real-time bytes amid a System Exclusive) and
// hands on each whole message once, byte for byte. Real-time bytes are no part
// of any message and are dropped; a System Exclusive cut off by another status
// byte, or longer than the limit, is dropped whole.
class MidiStreamAssembler
{
public:
    using Whole = std::function<void(const unsigned char* data, std::size_t length)>;

    explicit MidiStreamAssembler(std::size_t maxLength);

    void feed(const unsigned char* data, std::size_t length, const Whole& whole);
    // Forgets a message begun: the stream was interrupted.
    void reset();

private:
    void take(unsigned char byte, const Whole& whole);

    const std::size_t maxLength;
    std::vector<unsigned char> message;
    std::size_t expected = 0; // length of the message begun; 0 for a System Exclusive or none
    bool inSysEx = false;
    bool overlong = false; // the System Exclusive begun is dropped at its end
};

} // namespace platform
