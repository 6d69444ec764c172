#pragma once

#include <memory>

// One queued outgoing message: its own copy of the bytes.
class MidiOutData
{
public:
    // length 0 when the copy could not be made.
    MidiOutData(const unsigned char* data, int length);
    virtual ~MidiOutData();

    MidiOutData(const MidiOutData&) = delete;
    MidiOutData& operator=(const MidiOutData&) = delete;

    const unsigned char* data() const { return bytes.get(); }
    int length() const { return size; }

private:
    std::unique_ptr<unsigned char[]> bytes;
    int size = 0;
};
