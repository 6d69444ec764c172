#include "ParameterChange.h"

#include "ReplyFormat.h"

ParameterChange::ParameterChange(CommandManager* manager)
    : DeviceMessageKind(manager)
{
}

bool ParameterChange::checkHeader(const unsigned char* data, int length) const
{
    return ReplyFormat::isShortForm(data, length);
}

// Every message that reaches this reader is shown, before any test.
bool ParameterChange::traced(const unsigned char* data, int length) const
{
    return data != nullptr && length > 0;
}

int ParameterChange::replyRequest(const unsigned char* data, int length) const
{
    return ReplyFormat::shortFormRequest(data, length);
}
