/*
 * Sets size only after the bytes are copied, so length() stays 0 for null data, a length below 1
 * or failed allocation.
 */
#include "MidiOutData.h"

#include <cstring>
#include <new>

MidiOutData::MidiOutData(const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0)
        return;
    bytes.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(length)]);
    if (!bytes)
        return;
    std::memcpy(bytes.get(), data, static_cast<std::size_t>(length));
    size = length;
}

MidiOutData::~MidiOutData() = default;
