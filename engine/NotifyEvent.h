#pragma once

#include "DeviceReply.h"

#include <QEvent>

#include <cstddef>
#include <utility>

// Carries one decoded reply from the MIDI callback thread to the command
// manager's thread, where its fields are applied. Made with new, posted,
// deleted by Qt after delivery.
class NotifyEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = QEvent::User;

    explicit NotifyEvent(DeviceReply decoded)
        : QEvent(kType), cmdId(decoded.cmdId), result(decoded.status), reply(std::move(decoded))
    {
    }

    // A reply that carries nothing but its status.
    NotifyEvent(int cmdId, unsigned char result)
        : NotifyEvent(statusOnly(cmdId, result))
    {
    }

    // From a few places made once: one reply is under way at a time, so a
    // reply costs no allocation. Beyond them, from the heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* event) noexcept;

    const int cmdId;            // request number the reply answers
    const unsigned char result; // reply status: 0 success, anything else failure
    const DeviceReply reply;

private:
    static DeviceReply statusOnly(int cmdId, unsigned char result)
    {
        DeviceReply decoded;
        decoded.cmdId = cmdId;
        decoded.status = result;
        return decoded;
    }
};
