/*
 * Keeps its own copy of a message in a buffer that later messages reuse.
 */
#include "MidiOutData.h"

#include <cstring>
#include <new>

MidiOutData::MidiOutData(const unsigned char* data, int length)
{
    assign(data, length);
}

MidiOutData::~MidiOutData() = default;

bool MidiOutData::assign(const unsigned char* data, int length)
{
    // Cleared first, so each failing return leaves length 0.
    size = 0;
    if (data == nullptr || length <= 0)
        return false;
    if (length > capacity) {
        bytes.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(length)]);
        // The old buffer is gone even on failure; capacity 0 makes the next call allocate.
        capacity = bytes ? length : 0;
        if (!bytes)
            return false;
    }
    std::memcpy(bytes.get(), data, static_cast<std::size_t>(length));
    size = length;
    return true;
}
