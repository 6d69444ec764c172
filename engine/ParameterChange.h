#pragma once

#include "SysExReader.h"

#include <QByteArray>
#include <QObject>

class CommandManager;

// Builds and sends the short request messages; as a reader, recognises the
// short replies and hands them to the command manager.
class ParameterChange : public QObject, public SysExReader
{
    Q_OBJECT
public:
    explicit ParameterChange(CommandManager* manager);
    ~ParameterChange() override;

    // Builds the message of the request and passes it to sendMessage; requests
    // this class does not build, and a missing data part, send nothing.
    void sendRequest(int request, const QByteArray& data = {});

    bool checkHeader(const unsigned char* data, int length) const override;
    bool receive(const unsigned char* data, int length) override;

private:
    CommandManager* manager;
};
