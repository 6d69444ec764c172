/*
 * Passes each incoming message through a trace test, a dump and recognition, in that order;
 * recognised replies return true, even when no manager exists to receive them.
 */
#include "DeviceMessageKind.h"

#include "CommandManager.h"
#include "DumpRx.h"

DeviceMessageKind::DeviceMessageKind(CommandManager* manager)
    : manager(manager)
{
}

DeviceMessageKind::~DeviceMessageKind() = default;

bool DeviceMessageKind::receive(const unsigned char* data, int length)
{
    if (!traced(data, length))
        return false;
    dumpRx(data, length);
    const int request = replyRequest(data, length);
    if (request == 0)
        return false;
    if (manager != nullptr)
        manager->receiveReply(request, data, length);
    return true;
}
