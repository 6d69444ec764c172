#pragma once

#include <QEvent>

// Carries one recognised reply from the MIDI callback thread to the command
// manager's thread. Made with new, posted, deleted by Qt after delivery.
class NotifyEvent : public QEvent
{
public:
    static constexpr QEvent::Type kType = QEvent::User;

    NotifyEvent(int cmdId, unsigned char result)
        : QEvent(kType), cmdId(cmdId), result(result)
    {
    }

    int cmdId;            // request number the reply answers
    unsigned char result; // reply status: 0 success, anything else failure
};
