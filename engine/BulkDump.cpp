#include "BulkDump.h"

#include "CommandManager.h"
#include "DeviceMessages.h"
#include "DumpRx.h"
#include "ReplyFormat.h"

BulkDump::BulkDump(CommandManager* manager)
    : manager(manager)
{
}

BulkDump::~BulkDump() = default;

void BulkDump::sendRequest(int request, const QByteArray& data)
{
    const QByteArray message = DeviceMessages::bulkDumpMessage(request, data);
    if (manager != nullptr && !message.isEmpty())
        manager->sendMessage(message);
}

bool BulkDump::checkHeader(const unsigned char* data, int length) const
{
    return ReplyFormat::bulkFormRequest(data, length) != 0;
}

bool BulkDump::receive(const unsigned char* data, int length)
{
    if (data == nullptr || length < ReplyFormat::kBulkMinLength || manager == nullptr)
        return false;
    dumpRx(data, length);
    const int request = ReplyFormat::bulkFormRequest(data, length);
    if (request == 0)
        return false;
    manager->receiveReply(request, data, length);
    return true;
}
