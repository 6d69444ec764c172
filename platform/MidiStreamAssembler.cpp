#include "MidiStreamAssembler.h"

namespace platform {
namespace {

constexpr unsigned char kFirstStatus = 0x80;
constexpr unsigned char kSysExStart = 0xF0;
constexpr unsigned char kSysExEnd = 0xF7;
constexpr unsigned char kFirstRealTime = 0xF8;

// Length of a message by its status byte, from 0x80 in steps of 16; the
// system common messages (0xF1 to 0xF6) by their own row.
constexpr std::size_t kChannelLength[] = {3, 3, 3, 3, 2, 2, 3};
constexpr std::size_t kSystemCommonLength[] = {0, 2, 3, 2, 0, 0, 1, 0};

std::size_t lengthOf(unsigned char status)
{
    if (status < kSysExStart)
        return kChannelLength[(status - kFirstStatus) >> 4];
    return kSystemCommonLength[status - kSysExStart];
}

} // namespace

MidiStreamAssembler::MidiStreamAssembler(std::size_t maxLength) : maxLength(maxLength)
{
    message.reserve(maxLength);
}

void MidiStreamAssembler::feed(const unsigned char* data, std::size_t length, const Whole& whole)
{
    if (data == nullptr)
        return;
    for (std::size_t i = 0; i < length; ++i)
        take(data[i], whole);
}

void MidiStreamAssembler::reset()
{
    message.clear();
    expected = 0;
    inSysEx = false;
    overlong = false;
}

void MidiStreamAssembler::take(unsigned char byte, const Whole& whole)
{
    if (byte >= kFirstRealTime)
        return; // may come anywhere, even inside a message
    if (byte < kFirstStatus) {
        if (!inSysEx && expected == 0)
            return; // data of no message begun here
        if (message.size() >= maxLength) {
            overlong = true;
            return;
        }
        message.push_back(byte);
        if (!inSysEx && message.size() == expected) {
            whole(message.data(), message.size());
            reset();
        }
        return;
    }
    if (byte == kSysExEnd) {
        const bool complete = inSysEx && !overlong && message.size() < maxLength;
        if (complete) {
            message.push_back(byte);
            whole(message.data(), message.size());
        }
        reset();
        return;
    }
    // Any other status byte ends what was begun: a message cut short is dropped.
    reset();
    if (byte == kSysExStart) {
        inSysEx = true;
        message.push_back(byte);
        return;
    }
    expected = lengthOf(byte);
    if (expected == 0)
        return; // undefined status byte
    message.push_back(byte);
    if (expected == 1) {
        whole(message.data(), message.size());
        reset();
    }
}

} // namespace platform
