#include "UpdateDriver.h"

#include "CommandManager.h"
#include "DeviceSide.h"
#include "EngineIds.h"
#include "ModelCatalogue.h"
#include "StallWatchApplication.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

// The lowest catalogue index whose text finds a port, or -1.
template <typename Find>
int firstHit(Find find)
{
    for (std::size_t i = 0; i < catalogue::portNameCount; ++i) {
        int index = 0;
        if (find(QString(catalogue::portNameTable[i]), &index))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

UpdateDriver::UpdateDriver(CommandManager* m, DeviceSide* d, StallWatchApplication* a)
    : manager(m), device(d), app(a)
{
    connect(manager, &CommandManager::commandRequest, this, &UpdateDriver::onRequest);
    connect(manager, &CommandManager::progressValueChanged, this, [this](int value) { result.progress = value; });
    connect(manager, &CommandManager::commandDone, this,
            [this](bool error, int reqId, int*) { onDone(error, reqId); });
}

UpdateDriver::Result UpdateDriver::run(int timeoutMs)
{
    QEventLoop events;
    loop = &events;
    QElapsedTimer clock;
    clock.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [&] {
        finish(false, QStringLiteral("no end within %1 s (task %2)").arg(timeoutMs / 1000).arg(task));
    });
    deadline.start(timeoutMs);
    QTimer::singleShot(0, this, &UpdateDriver::begin);
    events.exec();
    loop = nullptr;
    result.updateMs = clock.elapsed();
    return result;
}

void UpdateDriver::begin()
{
    app->setContext(QStringLiteral("the port check"));
    // The dialog's port check: the first catalogue text that finds an input,
    // then the first that finds an output; both must be the same.
    QElapsedTimer portCheck;
    portCheck.start();
    const int in = firstHit([this](const QString& text, int* index) { return manager->findInPort(text, index); });
    const int out = firstHit([this](const QString& text, int* index) { return manager->findOutPort(text, index); });
    result.portCheckMs = portCheck.nsecsElapsed() / 1e6;
    if (in < 0 || in != out) {
        finish(false, QStringLiteral("the device was not detected"));
        return;
    }
    manager->setSearchName(QString(catalogue::portNameTable[static_cast<std::size_t>(in)]));
    startTask(eTask_Identify);
}

void UpdateDriver::startTask(int next)
{
    task = next;
    app->setContext(QStringLiteral("task %1").arg(next));
    manager->startTask(next);
}

void UpdateDriver::onRequest(int cmdId)
{
    app->setContext(QStringLiteral("task %1, request %2").arg(task).arg(cmdId));
    const bool firstOfTransfer = cmdId == eCmd_MetaDataTransmit || cmdId == eCmd_CompoundMetaDataTransmit;
    if (firstOfTransfer && !transferStarted) {
        // Announced before it is sent: the device has not seen it yet.
        transferStarted = true;
        markBefore = device->mark();
        threadsBefore = ThreadTimes::now();
        transferStart = QDateTime::currentMSecsSinceEpoch();
    }
}

void UpdateDriver::onDone(bool error, int reqId)
{
    if (finished)
        return;
    if (error) {
        finish(false, QStringLiteral("request %1 failed in task %2").arg(reqId).arg(task));
        return;
    }
    switch (reqId) {
    case eCmd_ModelId:
        modelId = manager->getModelId();
        if (!catalogue::isModelSlot(modelId)
            || !manager->loadUpdateFile(QString(catalogue::updateFileTable[static_cast<std::size_t>(modelId)]))) {
            finish(false, QStringLiteral("no update file for model %1").arg(modelId));
            return;
        }
        startTask(eTask_VersionCheck);
        break;
    case eCmd_VersionNumber:
        if (task == eTask_VersionCheck)
            startTask(eTask_Update);
        else if (task == eTask_Restart)
            finish(true);
        break;
    case eCmd_ChecksumNotify:
        // The checksum's reply is in, so the device has logged every message
        // of the transfer, and the restart has not been asked for yet.
        result.transferMs = QDateTime::currentMSecsSinceEpoch() - transferStart;
        result.transferThreads = ThreadTimes::now().since(threadsBefore);
        for (const ThreadTimes::Share& share : result.transferThreads) {
            if (share.name != QLatin1String(DeviceSide::kThreadName))
                result.transferCpuMs += share.ms;
        }
        markAfter = device->mark();
        transferEnded = true;
        if (manager->getSearchName() == QString(catalogue::portNameTable[0])) {
            manager->closePorts();
            manager->setSearchName(QString(catalogue::portNameTable[static_cast<std::size_t>(modelId)]));
        }
        startTask(eTask_Restart);
        break;
    default:
        break;
    }
}

void UpdateDriver::finish(bool ok, const QString& failure)
{
    if (finished)
        return;
    finished = true;
    result.ok = ok;
    result.failure = failure;
    if (ok && transferEnded)
        result.messages = device->messagesBetween(markBefore, markAfter);
    app->setContext(QStringLiteral("finished"));
    if (loop != nullptr)
        loop->quit();
}
