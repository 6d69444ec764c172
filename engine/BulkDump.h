#pragma once

#include "DeviceMessageKind.h"

// The bulk dump messages (meta data, compound meta data, blocks); as a
// reader, the bulk replies.
class BulkDump : public DeviceMessageKind
{
    Q_OBJECT
public:
    explicit BulkDump(CommandManager* manager);

    bool checkHeader(const unsigned char* data, int length) const override;

protected:
    bool traced(const unsigned char* data, int length) const override;
    int replyRequest(const unsigned char* data, int length) const override;
};
