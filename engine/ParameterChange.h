#pragma once

#include "DeviceMessageKind.h"

// The short messages: parameter requests and the parameter change of the
// checksum request; as a reader, the short replies.
class ParameterChange : public DeviceMessageKind
{
    Q_OBJECT
public:
    explicit ParameterChange(CommandManager* manager);

    bool checkHeader(const unsigned char* data, int length) const override;

protected:
    bool traced(const unsigned char* data, int length) const override;
    int replyRequest(const unsigned char* data, int length) const override;
};
