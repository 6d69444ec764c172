#pragma once

#include "SysExReader.h"

#include <QByteArray>
#include <QObject>

class CommandManager;

// One form of device message, both ways: builds and sends the requests of its
// form and, as a reader on the MIDI callback thread, recognises the replies of
// its form and hands them to the command manager. Holds nothing but the
// pointer back to the manager, so the two threads share no state through it.
class DeviceMessageKind : public QObject, public SysExReader
{
    Q_OBJECT
public:
    ~DeviceMessageKind() override;

    // Builds the message of the request and passes it to sendMessage; requests
    // of another form, and a missing data part, send nothing. True when a
    // message was built; whether it left is the time-out's to find out.
    bool sendRequest(int request, const QByteArray& data = {});

    bool receive(const unsigned char* data, int length) override;

protected:
    explicit DeviceMessageKind(CommandManager* manager);

    // The whole message, or empty for "send nothing".
    virtual QByteArray buildMessage(int request, const QByteArray& data) const = 0;
    // Whether the message is shown in the trace before it is recognised.
    virtual bool traced(const unsigned char* data, int length) const = 0;
    // The request that the reply answers; 0 when it is not one of this form.
    virtual int replyRequest(const unsigned char* data, int length) const = 0;

    bool hasManager() const { return manager != nullptr; }

private:
    CommandManager* const manager;
};
