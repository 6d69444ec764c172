/*
 * Accepts only messages that begin with 0xF0 0x43, then returns the result of the reader that got
 * them. With either reader missing, everything is refused.
 */
#include "SysExDispatcher.h"

#include "SysEx.h"
#include "SysExReader.h"

namespace {
constexpr unsigned char kManufacturer = 0x43;
}

SysExDispatcher::SysExDispatcher(SysExReader* parameterChange, SysExReader* bulkDump)
    : parameterChange(parameterChange), bulkDump(bulkDump)
{
}

SysExDispatcher::~SysExDispatcher()
{
    delete bulkDump;
    delete parameterChange;
}

bool SysExDispatcher::dispatch(const unsigned char* data, int length)
{
    if (parameterChange == nullptr || bulkDump == nullptr)
        return false;
    // Testing the length first keeps data[1] within the message.
    if (data == nullptr || length < 2 || data[0] != sysex::kStart || data[1] != kManufacturer)
        return false;
    if (parameterChange->checkHeader(data, length))
        return parameterChange->receive(data, length);
    return bulkDump->receive(data, length);
}
