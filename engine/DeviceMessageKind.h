#pragma once

#include "SysExReader.h"

#include <QObject>

class CommandManager;

// One form of device message: as a reader on the MIDI callback thread it
// recognises the replies of its form and hands them to the command manager. Holds nothing but the
// pointer back to the manager, so the two threads share no state through it.
class DeviceMessageKind : public QObject, public SysExReader
{
    Q_OBJECT
public:
    ~DeviceMessageKind() override;

    bool receive(const unsigned char* data, int length) override;

protected:
    explicit DeviceMessageKind(CommandManager* manager);

    // Whether the message is shown in the trace before it is recognised.
    virtual bool traced(const unsigned char* data, int length) const = 0;
    // The request that the reply answers; 0 when it is not one of this form.
    virtual int replyRequest(const unsigned char* data, int length) const = 0;

    bool hasManager() const { return manager != nullptr; }

private:
    CommandManager* const manager;
};
