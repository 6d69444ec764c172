#pragma once

#include "SysExReader.h"

#include <QByteArray>
#include <QObject>

class CommandManager;

// Builds and sends the bulk dump messages; as a reader, recognises the bulk
// replies and hands them to the command manager.
class BulkDump : public QObject, public SysExReader
{
    Q_OBJECT
public:
    explicit BulkDump(CommandManager* manager);
    ~BulkDump() override;

    // data begins with the command byte. Requests other than 5, 7 and 12, and
    // empty data, send nothing.
    void sendRequest(int request, const QByteArray& data = {});

    bool checkHeader(const unsigned char* data, int length) const override;
    bool receive(const unsigned char* data, int length) override;

private:
    CommandManager* manager;
};
