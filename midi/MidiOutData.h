#pragma once

#include <memory>

// One queued outgoing message: its own copy of the bytes. The sender uses
// one again for a later message: its buffer grows only for a longer one.
class MidiOutData
{
public:
    // length 0 when the copy could not be made.
    MidiOutData(const unsigned char* data, int length);
    virtual ~MidiOutData();

    MidiOutData(const MidiOutData&) = delete;
    MidiOutData& operator=(const MidiOutData&) = delete;

    // Replaces the message; false (and length 0) when the copy could not be made.
    bool assign(const unsigned char* data, int length);

    const unsigned char* data() const { return bytes.get(); }
    int length() const { return size; }

private:
    std::unique_ptr<unsigned char[]> bytes;
    int capacity = 0;
    int size = 0;
};
