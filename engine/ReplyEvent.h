#pragma once

#include "DeviceReply.h"
#include "NotifyEvent.h"

// A NotifyEvent that also carries what the decoder read, so the decoded fields
// cross from the MIDI callback thread to the command manager's thread inside
// the posted event and nothing is shared between the two.
class ReplyEvent : public NotifyEvent
{
public:
    explicit ReplyEvent(DeviceReply reply)
        : NotifyEvent(reply.cmdId, reply.status), reply(std::move(reply))
    {
    }

    DeviceReply reply;
};
