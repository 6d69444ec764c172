#include "BulkDump.h"

#include "ReplyFormat.h"

BulkDump::BulkDump(CommandManager* manager)
    : DeviceMessageKind(manager)
{
}

bool BulkDump::checkHeader(const unsigned char* data, int length) const
{
    return ReplyFormat::bulkFormRequest(data, length) != 0;
}

// Too short for a bulk reply, or nobody to hand it to: dropped without a line.
bool BulkDump::traced(const unsigned char* data, int length) const
{
    return data != nullptr && length >= ReplyFormat::kBulkMinLength && hasManager();
}

int BulkDump::replyRequest(const unsigned char* data, int length) const
{
    return ReplyFormat::bulkFormRequest(data, length);
}
