#include "ParameterChange.h"

#include "CommandManager.h"
#include "DeviceMessages.h"
#include "DumpRx.h"
#include "ReplyFormat.h"

ParameterChange::ParameterChange(CommandManager* manager)
    : manager(manager)
{
}

ParameterChange::~ParameterChange() = default;

void ParameterChange::sendRequest(int request, const QByteArray& data)
{
    const QByteArray message = DeviceMessages::parameterMessage(request, data);
    if (manager != nullptr && !message.isEmpty())
        manager->sendMessage(message);
}

bool ParameterChange::checkHeader(const unsigned char* data, int length) const
{
    return ReplyFormat::isShortForm(data, length);
}

bool ParameterChange::receive(const unsigned char* data, int length)
{
    dumpRx(data, length);
    const int request = ReplyFormat::shortFormRequest(data, length);
    if (request == 0)
        return false;
    if (manager != nullptr)
        manager->receiveReply(request, data, length);
    return true;
}
