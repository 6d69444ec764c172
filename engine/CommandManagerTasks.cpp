// The dialog's tasks, the port search, the update file and the versions.
#include "CommandManager.h"

#include "MidiDevManager.h"
#include "MidiInDev.h"
#include "MidiInDevObserver.h"
#include "MidiOutDev.h"
#include "PortRecogniser.h"
#include "UFAreaData.h"
#include "UFSector.h"

#include <QStringList>
#include <QtDebug>

namespace {

// A device in update mode presents ports whose names contain this text.
const char* const kUpdateModePortName = "Arvendale VEK Series";

constexpr int kVersionDigitsBeforeDot = 1;
constexpr int kVersionTextWidth = 4; // the digit before the dot, the dot and two after it

// The lowest index whose name contains the text, ignoring case, and that
// name. An empty text names no device.
bool findIn(const QStringList& names, const QString& text, int* index, QString* found = nullptr)
{
    if (text.isEmpty() || index == nullptr)
        return false;
    for (int i = 0; i < names.size(); ++i) {
        if (names[i].contains(text, Qt::CaseInsensitive)) {
            *index = i;
            if (found != nullptr)
                *found = names[i];
            return true;
        }
    }
    return false;
}

// Versions are equal when both read and their numbers agree, or when their texts do.
bool sameVersion(const QString& device, const QString& file)
{
    int deviceMajor = 0;
    int deviceMinor = 0;
    int fileMajor = 0;
    int fileMinor = 0;
    if (CommandManager::parseVersion(device, &deviceMajor, &deviceMinor)
        && CommandManager::parseVersion(file, &fileMajor, &fileMinor))
        return deviceMajor == fileMajor && deviceMinor == fileMinor;
    return !device.isEmpty() && device == file;
}

} // namespace

void CommandManager::startTask(int t)
{
    if (t < eTask_Identify || t > eTask_Restart)
        return;
    ++taskRun;
    stopAllTimers();
    task = t;
    switch (t) {
    case eTask_Identify:
        if (!openDevicePorts())
            reportFinal(true, eCmd_PortSearch);
        else if (reportStep(eCmd_PortSearch))
            startProcess(eProcess_ModelIdRequest);
        break;
    case eTask_VersionCheck:
        if (!openDevicePorts())
            reportFinal(true, eCmd_PortSearch);
        else if (reportStep(eCmd_PortSearch))
            startProcess(eProcess_VersionNumberRequest);
        break;
    case eTask_Update:
        recoveryCount = kRecoveries;
        startProcess(eProcess_UpdateModeEntryRequest);
        startProcess(eProcess_PortSearch);
        break;
    case eTask_Restart:
        startProcess(eProcess_RestartRequest);
        startProcess(eProcess_PortSearch);
        break;
    default:
        break;
    }
}

// ---- ports ----

bool CommandManager::findOutPort(const QString& text, int* index)
{
    return findPort(false, text, index);
}

bool CommandManager::findInPort(const QString& text, int* index)
{
    return findPort(true, text, index);
}

QStringList CommandManager::inPortNames() const
{
    return devManager ? devManager->getInDevNames() : QStringList();
}

QStringList CommandManager::outPortNames() const
{
    return devManager ? devManager->getOutDevNames() : QStringList();
}

bool CommandManager::findPort(bool input, const QString& text, int* index) const
{
    if (devManager == nullptr || text.isEmpty())
        return false;
    if (recogniser == nullptr)
        return findIn(input ? devManager->getInDevNames() : devManager->getOutDevNames(), text, index);
    const int found = recogniser->findPort(text, input, devManager->getInDevNames(), devManager->getOutDevNames());
    if (found < 0 || index == nullptr)
        return false;
    *index = found;
    return true;
}

// The pair of one device that the text names, with its input and output names.
bool CommandManager::findPortPair(const QString& text, int* in, int* out, QString* inName, QString* outName,
                                  QString* scheme) const
{
    if (!devManager || text.isEmpty())
        return false;
    if (recogniser == nullptr)
        return findIn(devManager->getOutDevNames(), text, out, outName)
            && findIn(devManager->getInDevNames(), text, in, inName);
    const QStringList inputs = devManager->getInDevNames();
    const QStringList outputs = devManager->getOutDevNames();
    const PortRecogniser::Pair pair = recogniser->findPair(text, searchScheme, inputs, outputs);
    if (pair.in < 0 || pair.out < 0 || pair.in >= inputs.size() || pair.out >= outputs.size())
        return false;
    *in = pair.in;
    *out = pair.out;
    *inName = inputs[pair.in];
    *outName = outputs[pair.out];
    *scheme = pair.scheme;
    return true;
}

// A device object takes its index again from a new reading of the list, and
// its open checks the name it took against the list once more: with the name
// the search found compared in between, a port plugged in or out meanwhile
// fails the open instead of opening another device.
bool CommandManager::openInPort()
{
    if (!devManager || !devManager->createInDev(static_cast<unsigned>(inDevIndex), &inDev) || inDev == nullptr)
        return false;
    if (!inDevName.isEmpty() && inDev->getDevName() != inDevName)
        return false;
    // Observed before it opens: a reply that comes at once is not lost.
    inDev->addObserver(observer.get());
    if (!inDev->open()) {
        inDev->removeObserver(observer.get());
        return false;
    }
    return true;
}

bool CommandManager::openOutPort()
{
    if (!devManager || !devManager->createOutDev(static_cast<unsigned>(outDevIndex), &outDev) || outDev == nullptr)
        return false;
    if (!outDevName.isEmpty() && outDev->getDevName() != outDevName)
        return false;
    return outDev->open();
}

void CommandManager::closePorts()
{
    if (outDev != nullptr && outDev->close()) {
        outDev = nullptr;
        outDevIndex = 0;
        outDevName.clear();
    }
    if (inDev != nullptr) {
        if (!inDev->close())
            return;
        inDev->removeObserver(observer.get());
        inDev = nullptr;
        inDevIndex = 0;
        inDevName.clear();
    }
}

bool CommandManager::searchPort()
{
    qDebug("--- searchPort");
    return openDevicePorts();
}

// The pair open now stays when the search finds the same two ports, still
// connected; any other pair replaces it. A pair opened halfway is closed
// again, so a failed search leaves no port open.
bool CommandManager::tryPortPair(const QString& text)
{
    int out = 0;
    int in = 0;
    QString outName;
    QString inName;
    QString scheme;
    if (!findPortPair(text, &in, &out, &inName, &outName, &scheme))
        return false;
    if (!scheme.isEmpty()) {
        qDebug("--- %s: recognised by the %s names: \"%s\" | \"%s\"", qPrintable(text), qPrintable(scheme),
               qPrintable(inName), qPrintable(outName));
    }
    const bool kept = outDev != nullptr && inDev != nullptr && outDev->isOpenOn(outName) && inDev->isOpenOn(inName);
    if (!kept)
        closePorts();
    outDevIndex = out;
    inDevIndex = in;
    outDevName = outName;
    inDevName = inName;
    if (kept || (openInPort() && openOutPort())) {
        if (!scheme.isEmpty())
            searchScheme = scheme;
        return true;
    }
    qDebug("--- %s: found, but not opened", qPrintable(text));
    closePorts();
    inDevName.clear();
    outDevName.clear();
    return false;
}

bool CommandManager::openDevicePorts()
{
    const QString updateModeName
        = updateModeSearchName.isEmpty() ? QString::fromLatin1(kUpdateModePortName) : updateModeSearchName;
    bool found = false;
    switch (task.load()) {
    case eTask_Identify:
    case eTask_VersionCheck:
        found = tryPortPair(updateModeName) || tryPortPair(searchName);
        break;
    case eTask_Update:
        found = tryPortPair(updateModeName);
        break;
    case eTask_Restart:
        found = tryPortPair(searchName);
        break;
    default:
        break;
    }
    if (!found)
        closePorts();
    return found;
}

// ---- replies of the tasks ----

void CommandManager::notifyPortSearch(unsigned char status)
{
    qDebug("<--- notify -- eProcess_PortSearch task%d", task.load() + 1);
    if (status != 0) {
        failStep(eCmd_PortSearch);
        return;
    }
    qDebug("         --- OK");
    int next = eProcess_None;
    if (task.load() == eTask_Update)
        next = eProcess_ModelNameRequest;
    else if (task.load() == eTask_VersionCheck || task.load() == eTask_Restart)
        next = eProcess_VersionNumberRequest;
    if (next == eProcess_None)
        reportFinal(false, eCmd_PortSearch);
    else if (reportStep(eCmd_PortSearch))
        startProcess(next);
}

// The model name must come before the update-mode confirmation.
void CommandManager::notifyModelName(int cmdId, unsigned char status)
{
    if (status != 0) {
        failStep(eCmd_ModelName);
        return;
    }
    if (cmdId == eCmd_ModelName) {
        replyMask |= 1;
        qDebug("<--- notify -- eCmd_ModelName");
    } else {
        replyMask |= 2;
        qDebug("<--- notify -- eCmd_UpdateModeEntry");
    }
    if (replyMask == 3)
        startProcess(eProcess_VersionNumberRequest);
    else if (replyMask == 2)
        failStep(eCmd_ModelName);
}

void CommandManager::notifyVersionNumber(unsigned char status)
{
    if (status != 0) {
        qDebug("         --- NG");
        // A lost message costs a time-out; a device's refusal is final.
        if (status == kTimeOutStatus && askAgain(eProcess_VersionNumberRequest))
            return;
        versionRead = status == kTimeOutStatus ? VersionRead::Unanswered : VersionRead::Refused;
        reportFinal(true, eCmd_VersionNumber);
        return;
    }
    qDebug("<--- notify -- eCmd_VersionNumber");
    if (task.load() == eTask_Restart && !versionsMatchFile()) {
        versionRead = VersionRead::Mismatch;
        failStep(eCmd_VersionNumber);
        return;
    }
    versionRead = VersionRead::Read;
    if (task.load() != eTask_Update)
        reportFinal(false, eCmd_VersionNumber);
    else if (reportStep(eCmd_VersionNumber))
        startTransfer();
}

// After the restart every area of the file must run the file's version.
bool CommandManager::versionsMatchFile()
{
    versionMismatches.clear();
    for (const UFAreaData* area : updateFile.data.areas) {
        if (area->version.isEmpty())
            continue;
        QString device;
        for (const AreaVersion& entry : deviceVersions) {
            if (entry.name.compare(area->areaName, Qt::CaseInsensitive) == 0) {
                device = entry.version;
                break;
            }
        }
        if (sameVersion(device, area->version))
            continue;
        versionMismatches.append({area->areaName, device, area->version});
        qDebug("  version after restart -- area %s: device %s, file %s", qPrintable(area->areaName),
               device.isEmpty() ? "(none)" : qPrintable(device), qPrintable(area->version));
    }
    return versionMismatches.isEmpty();
}

// The model-ID reply carries no status; only a time-out or another failed
// reply fails the step, which is sent again while the resends last.
void CommandManager::notifyModelId(int cmdId, unsigned char status)
{
    if (status == 0) {
        if (cmdId == eCmd_ModelId)
            reportFinal(false, eCmd_ModelId);
        return;
    }
    if (!askAgain(eProcess_ModelIdRequest))
        reportFinal(true, eCmd_ModelId);
}

// ---- update file and versions ----

bool CommandManager::loadUpdateFile(const QString& path)
{
    clearUpdateFile();
    if (!updateFile.load(path)) {
        clearUpdateFile();
        return false;
    }
    for (UFAreaData* area : updateFile.data.areas) {
        areaBlockOffsets.append(totalBlocks);
        for (const UFSector* sector : area->sectors)
            totalBlocks += sector->blockCount;
        area->selected = true;
    }
    multiArea = updateFile.data.areas.size() > 1 ? 1 : 0;
    return true;
}

// The counters go with the file, so no transfer walks a file that is gone.
void CommandManager::clearUpdateFile()
{
    updateFile.clear();
    areaBlockOffsets.clear();
    totalBlocks = 0;
    multiArea = 0;
}

bool CommandManager::parseVersion(const QString& text, int* major, int* minor)
{
    const int dot = text.indexOf(QLatin1Char('.'));
    if (text.size() < kVersionTextWidth || dot < kVersionDigitsBeforeDot)
        return false;
    const QStringList parts = text.mid(dot - kVersionDigitsBeforeDot, kVersionTextWidth).split(QLatin1Char('.'));
    if (parts.size() != 2)
        return false;
    bool majorOk = false;
    bool minorOk = false;
    const int first = parts[0].toInt(&majorOk);
    const int second = parts[1].toInt(&minorOk);
    if (!majorOk || !minorOk)
        return false;
    if (major != nullptr)
        *major = first;
    if (minor != nullptr)
        *minor = second;
    return true;
}

bool CommandManager::isAreaVersionDifferent(int areaIndex) const
{
    const UFAreaData* area = areaAt(areaIndex);
    if (area == nullptr || area->version.isEmpty())
        return false;
    for (const AreaVersion& entry : deviceVersions) {
        if (entry.name != area->areaName)
            continue;
        int fileMajor = 0;
        int fileMinor = 0;
        int deviceMajor = 0;
        int deviceMinor = 0;
        if (entry.version.isEmpty() || !parseVersion(area->version, &fileMajor, &fileMinor)
            || !parseVersion(entry.version, &deviceMajor, &deviceMinor))
            return false;
        return fileMajor != deviceMajor || fileMinor != deviceMinor;
    }
    return false;
}

bool CommandManager::hasDifferentVersion() const
{
    for (int i = 0; i < updateFile.data.areas.size(); ++i) {
        if (isAreaVersionDifferent(i))
            return true;
    }
    return false;
}
