#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class HostLink;
class UFData;

// Drives a whole update the way the updater does, with its order, time-outs
// and retry budgets, building every request with the project's own message
// builders. Records what happened so a test can check the device's part.
class ScriptedHost
{
public:
    struct Result
    {
        bool ok = false;
        int failedRequest = 0; // request number of the step that failed for good
        QString failure;
        int modelId = -1;
        QStringList versionsBefore; // "NAME=VERSION"
        QStringList versionsAfter;
        int timeouts = 0;        // requests that got no reply in time
        int ngReplies = 0;       // replies with a failure status
        int failedAreaStatus = 0;
        QVector<int> ngSectors;  // sectors of failed area status reports
        int blocksConfirmed = 0;
        QStringList trace;       // "-> 7" / "<- 06 00" lines
    };

    explicit ScriptedHost(HostLink* link);

    // Identify, enter update mode, transfer every area of data, restart and
    // read the versions again.
    Result update(const UFData& data);

    // One request and the reply with the given command byte; false on time-out.
    bool exchange(const QByteArray& request, int replyCommand, QByteArray* reply, int timeoutMs);

    static int replyCommand(const QByteArray& reply);
    static int replyStatus(const QByteArray& reply);
    static QStringList versions(const QByteArray& reply);

private:
    enum class Step { Ok, Ng, Timeout };
    Step request(const QByteArray& message, int replyCommand, int timeoutMs, QByteArray* reply = nullptr);
    bool retried(int request, const std::function<Step()>& step, Result* r);
    bool fail(Result* r, int request, const QString& why);
    bool enterUpdateMode(const UFData& data, Result* r);
    bool transferArea(const UFData& data, int areaIndex, Result* r);
    bool transferSector(const UFData& data, int areaIndex, int sector, int* recovery, Result* r);

    HostLink* link;
    Result* current = nullptr;
};
