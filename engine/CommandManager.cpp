#include "CommandManager.h"

#include "BulkDump.h"
#include "DeviceText.h"
#include "Midi.h"
#include "MidiDevManager.h"
#include "MidiInDev.h"
#include "MidiInDevObserver.h"
#include "MidiOutDev.h"
#include "NotifyEvent.h"
#include "ParameterChange.h"
#include "PortRecogniser.h"
#include "ReplyFormat.h"
#include "SharedPorts.h"
#include "SysExDispatcher.h"
#include "Timing.h"
#include "TraceCategory.h"
#include "UFAreaData.h"
#include "VersionText.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimerEvent>
#include <QtDebug>

#include <algorithm>

namespace {

// A device in update mode presents ports whose names contain this text.
const char* const kUpdateModePortName = "Arvendale VEK Series";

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

// By the text alone, each port that contains it counts as a device of its
// own: the pairs of the first ports of each direction, the second, ...
std::vector<PortRecogniser::Pair> pairsContaining(const QString& text, const QStringList& inputs,
                                                  const QStringList& outputs)
{
    const auto containing = [&](const QStringList& names) {
        QList<int> found;
        for (int i = 0; i < names.size(); ++i) {
            if (!names[i].isEmpty() && names[i].contains(text, Qt::CaseInsensitive))
                found << i;
        }
        return found;
    };
    const QList<int> ins = containing(inputs);
    const QList<int> outs = containing(outputs);
    std::vector<PortRecogniser::Pair> pairs;
    if (ins.isEmpty() || outs.isEmpty())
        return pairs;
    for (qsizetype i = 0; i < std::max(ins.size(), outs.size()); ++i) {
        PortRecogniser::Pair pair;
        pair.in = ins.value(i, ins.last());
        pair.out = outs.value(i, outs.last());
        pairs.push_back(pair);
    }
    return pairs;
}

} // namespace

CommandManager::CommandManager(QObject* parent)
    : QObject(parent)
{
    machine.useFile(&updateFile.data);
    connect(&timeOut1.timer(), &QTimer::timeout, this, &CommandManager::slotTimeOut1);
    connect(&timeOut2.timer(), &QTimer::timeout, this, &CommandManager::slotTimeOut2);

    // One pair of message kinds reads the replies.
    parameterChange = new ParameterChange(this);
    bulkDump = new BulkDump(this);
    observer = std::make_unique<MidiInDevObserver>(new SysExDispatcher(parameterChange, bulkDump));
    devManager = std::make_unique<MidiDevManager>();
    // Told on a thread of the MIDI system: the news is queued to this thread,
    // once for the notices that come before its step runs.
    devManager->watchPorts([this] {
        if (!portNewsQueued.exchange(true))
            QMetaObject::invokeMethod(this, &CommandManager::portsAppeared, Qt::QueuedConnection);
    });
    // A service's first client takes long to make: it is made while the rest starts.
    platform::prepareMidiPorts();
}

CommandManager::~CommandManager()
{
    if (portsOwner != 0)
        SharedPorts::shared().leave(portsOwner);
    devManager->watchPorts({});
    closePorts();
    devManager->releaseDevs();
    devManager.reset();
    inDev = nullptr;
    outDev = nullptr;
    observer.reset();
    parameterChange = nullptr;
    bulkDump = nullptr;
}

bool CommandManager::sendMessage(const QByteArray& message)
{
    if (outDev == nullptr || message.isEmpty())
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.constData());
    {
        // A copy of its own: the machine builds its next message where this one is.
        const std::lock_guard<std::mutex> guard(sentLock);
        lastSent.assign(bytes, bytes + message.size());
    }
    return outDev->send(bytes, message.size());
}

// ---- the machine's actions ----

CommandMachine& CommandManager::input()
{
    machine.setTracing(lcVekTrace().isDebugEnabled());
    return machine;
}

void CommandManager::carryOut(CommandMachine::Actions actions)
{
    using Kind = CommandMachine::Action::Kind;
    using TimeOut = CommandMachine::TimeOut;
    while (!actions.empty()) {
        CommandMachine::Actions next;
        for (const CommandMachine::Action& a : actions) {
            switch (a.kind) {
            case Kind::Trace:
                qCDebug(lcVekTrace, "%s", qPrintable(a.text));
                break;
            case Kind::Warning:
                qWarning("%s", qPrintable(a.text));
                break;
            case Kind::Announce:
                emit commandRequest(a.request);
                break;
            case Kind::Send:
                // Whether it left is the time-out's to find out.
                sendMessage(a.message);
                break;
            case Kind::ArmTimeOut:
                (a.timeOut == TimeOut::One ? timeOut1 : timeOut2).arm(platform::scaledMs(a.ms));
                break;
            case Kind::StopTimeOut:
                (a.timeOut == TimeOut::One ? timeOut1 : timeOut2).disarm();
                break;
            case Kind::StopTimers:
                timeOut1.disarm();
                timeOut2.disarm();
                stopPollTimer();
                break;
            case Kind::StartPolling:
                stopPollTimer();
                pollTimerId = startTimer(platform::scaledMs(a.ms), Qt::PreciseTimer);
                break;
            case Kind::StopPolling:
                stopPollTimer();
                break;
            case Kind::LookForPorts:
                switch (a.lookup) {
                case CommandMachine::PortLookup::Search: {
                    const bool found = searchPort();
                    // Back on ports of its own: another device may move now.
                    if (found && (machine.task() == eTask_Update || machine.task() == eTask_Restart))
                        endTurn();
                    // Only the restart search keeps a pair it did not find (openDevicePorts).
                    next = input().portSearchDone(found, !found && outDev != nullptr && inDev != nullptr);
                    break;
                }
                case CommandMachine::PortLookup::Open: {
                    const bool found = openDevicePorts();
                    if (found && (machine.task() == eTask_Update || machine.task() == eTask_Restart))
                        endTurn();
                    next = input().portSearchDone(found);
                    break;
                }
                case CommandMachine::PortLookup::NormalPorts:
                    tryPortPair(searchName);
                    break;
                }
                break;
            case Kind::Progress:
                emit progressValueChanged(a.value);
                break;
            case Kind::Report: {
                // The machine has settled: a listener may run a modal loop or
                // start another task from here.
                int answer = 0;
                emit commandDone(a.error, a.request, &answer);
                next = input().reportAnswered(a.report, answer);
                break;
            }
            }
        }
        machine.recycle(std::move(actions));
        actions = std::move(next);
    }
}

void CommandManager::startTask(int t)
{
    if (t >= eTask_Identify && t <= eTask_Restart)
        decoderTask = t;
    if (t == eTask_Identify) {
        othersPorts.clear();
        following = false;
    }
    // Every port shown now but the device's own pair is another device's.
    // Without a pair open its own ports are not known: nothing is set aside.
    if (t == eTask_Update && inDev != nullptr && outDev != nullptr) {
        othersPorts = inPortNames() + outPortNames();
        othersPorts.removeAll(inDevName);
        othersPorts.removeAll(outDevName);
        following = true;
    }
    carryOut(input().startTask(t));
}

void CommandManager::sharePorts(const QString& entryTurn, const QString& restartTurn)
{
    if (portsOwner == 0)
        portsOwner = SharedPorts::shared().join();
    entryTurnKey = entryTurn;
    restartTurnKey = restartTurn;
}

void CommandManager::awaitTurn(int task, std::function<void()> then)
{
    const QString key = task == eTask_Update ? entryTurnKey : task == eTask_Restart ? restartTurnKey : QString();
    if (portsOwner == 0 || key.isEmpty()) {
        then();
        return;
    }
    if (!SharedPorts::shared().holdsTurn(portsOwner))
        qCDebug(lcVekTrace, "--- waiting for the turn of \"%s\" to leave the ports", qPrintable(key));
    SharedPorts::shared().requestTurn(portsOwner, key, this, [this, key, then = std::move(then)] {
        qCDebug(lcVekTrace, "--- the turn of \"%s\" to leave the ports", qPrintable(key));
        then();
    });
}

void CommandManager::endTurn()
{
    if (portsOwner != 0)
        SharedPorts::shared().endTurn(portsOwner);
}

// ---- timers ----

void CommandManager::stopPollTimer()
{
    if (pollTimerId != 0) {
        killTimer(pollTimerId);
        pollTimerId = 0;
    }
}

void CommandManager::timerEvent(QTimerEvent* event)
{
    if (event == nullptr || pollTimerId == 0 || event->timerId() != pollTimerId)
        return;
    carryOut(input().pollTick());
}

void CommandManager::slotTimeOut1()
{
    if (!timeOut1.expired())
        return;
    carryOut(input().timeOut(CommandMachine::TimeOut::One));
}

void CommandManager::slotTimeOut2()
{
    if (!timeOut2.expired())
        return;
    carryOut(input().timeOut(CommandMachine::TimeOut::Two));
}

void CommandManager::portsAppeared()
{
    // Notices from now on are news for another step.
    portNewsQueued.store(false);
    carryOut(input().portsAppeared());
}

// ---- replies ----

void CommandManager::receiveReply(int cmdId, const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0 || cmdId < 0 || cmdId >= kCommandCount)
        return;
    if (ReplyFormat::replyLength(cmdId) == ReplyFormat::kNoDecoder)
        return;
    if (isEchoOfLastSent(data, length)) {
        qCDebug(lcVekTrace, "  echo of the request just sent: ignored");
        return;
    }
    // While an update runs the version list of the device stays as it was.
    const bool readVersionEntries = decoderTask.load() != eTask_Update;
    DeviceReply reply = ReplyFormat::decode(cmdId, data, length, readVersionEntries);
    if (!reply.confirms) {
        qCDebug(lcVekTrace, "  reply %d of %d bytes, not of its form and no failure: ignored", cmdId, length);
        return;
    }
    auto* event = new NotifyEvent(std::move(reply));
    repliesPosted.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(this, event);
}

// A MIDI thru loop between the ports sends each request back as it went out;
// the model-ID request would read as model ID 0.
bool CommandManager::isEchoOfLastSent(const unsigned char* data, int length) const
{
    const std::lock_guard<std::mutex> guard(sentLock);
    return static_cast<std::size_t>(length) == lastSent.size() && std::equal(data, data + length, lastSent.begin());
}

void CommandManager::customEvent(QEvent* event)
{
    repliesPosted.load(std::memory_order_acquire);
    if (event == nullptr || event->type() != NotifyEvent::kType)
        return;
    const auto* notify = dynamic_cast<const NotifyEvent*>(event);
    if (notify == nullptr)
        return;
    carryOut(input().reply(notify->reply));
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

std::vector<platform::MidiSystemStatus> CommandManager::midiSystems() const
{
    return devManager ? devManager->getSystems() : std::vector<platform::MidiSystemStatus>();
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
    const QStringList inputs = ownCandidates(true);
    const QStringList outputs = ownCandidates(false);
    if (recogniser == nullptr)
        return findIn(outputs, text, out, outName) && findIn(inputs, text, in, inName);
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

bool CommandManager::midiServerGone() const
{
    return serverWentAway || (outDev != nullptr && outDev->serverGone());
}

void CommandManager::closePorts()
{
    if (outDev != nullptr && outDev->serverGone())
        serverWentAway = true;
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
    qCDebug(lcVekTrace, "--- searchPort");
    return openDevicePorts();
}

QStringList CommandManager::ownCandidates(bool input) const
{
    QStringList names = input ? devManager->getInDevNames() : devManager->getOutDevNames();
    // The pairs of the devices other runs of this process write are theirs,
    // whenever they took them.
    const QStringList othersRuns = portsOwner != 0 ? SharedPorts::shared().othersPairs(portsOwner) : QStringList();
    if (!othersPorts.isEmpty() || !othersRuns.isEmpty()) {
        // Blanked, not removed: the indices stay those of the listing.
        for (QString& name : names) {
            if (othersPorts.contains(name) || othersRuns.contains(name))
                name.clear();
        }
    }
    return names;
}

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
        qCDebug(lcVekTrace, "--- %s: recognised by the %s names: \"%s\" | \"%s\"", qPrintable(text),
                qPrintable(scheme), qPrintable(DeviceText::shown(inName)), qPrintable(DeviceText::shown(outName)));
    }
    return openPair(text, in, out, inName, outName, scheme);
}

bool CommandManager::tryNewPortPair(const QString& text)
{
    if (!devManager || text.isEmpty())
        return false;
    QStringList inputs = ownCandidates(true);
    QStringList outputs = ownCandidates(false);
    // A new pair that the name of another device moving now names is that
    // device's, though its run may not have taken it yet.
    if (portsOwner != 0) {
        for (const QString& key : SharedPorts::shared().othersTurnKeys(portsOwner)) {
            for (QStringList* names : {&inputs, &outputs}) {
                for (QString& name : *names) {
                    if (name.contains(key, Qt::CaseInsensitive))
                        name.clear();
                }
            }
        }
    }
    const std::vector<PortRecogniser::Pair> pairs
        = recogniser != nullptr ? recogniser->findModelPairs(text, inputs, outputs) : pairsContaining(text, inputs, outputs);
    if (pairs.size() > 1) {
        untold = true;
        qCDebug(lcVekTrace, "--- %s: %d devices that were not there before it left fit; none can be told to be it",
                qPrintable(text), int(pairs.size()));
        return false;
    }
    if (pairs.empty())
        return false;
    const PortRecogniser::Pair& pair = pairs.front();
    if (pair.in < 0 || pair.out < 0 || pair.in >= inputs.size() || pair.out >= outputs.size())
        return false;
    qCDebug(lcVekTrace, "--- %s: found as the one new device of its kind: \"%s\" | \"%s\"", qPrintable(text),
            qPrintable(inputs[pair.in]), qPrintable(outputs[pair.out]));
    return openPair(text, pair.in, pair.out, inputs[pair.in], outputs[pair.out], pair.scheme);
}

// The pair open now stays when the search finds the same two ports, still
// connected; any other pair replaces it. A pair opened halfway is closed
// again, so a failed search leaves no port open.
bool CommandManager::openPair(const QString& text, int in, int out, const QString& inName, const QString& outName,
                              const QString& scheme)
{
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
        if (portsOwner != 0)
            SharedPorts::shared().setPair(portsOwner, inName, outName);
        if (!kept)
            serverWentAway = false; // a server took the new pair
        return true;
    }
    qCDebug(lcVekTrace, "--- %s: found, but not opened", qPrintable(text));
    closePorts();
    inDevName.clear();
    outDevName.clear();
    return false;
}

bool CommandManager::openDevicePorts()
{
    if (portsOwner != 0) {
        // A port another run took and that is gone now left with its device;
        // the system may give its name to this device's new port.
        const QStringList shown = inPortNames() + outPortNames();
        SharedPorts::shared().forgetGone(shown);
        othersPorts.erase(std::remove_if(othersPorts.begin(), othersPorts.end(),
                                         [&](const QString& name) {
                                             return !shown.contains(name)
                                                 && SharedPorts::shared().takenByOther(portsOwner, name);
                                         }),
                          othersPorts.end());
    }
    const QString updateModeName
        = updateModeSearchName.isEmpty() ? QString::fromLatin1(kUpdateModePortName) : updateModeSearchName;
    const QString anyUpdateMode = QString::fromLatin1(kUpdateModePortName);
    // Once the other devices' ports are set aside, a device not found by its
    // name may still be the one new device of its kind: instance numbers and
    // clients are given anew as devices come and go.
    const bool followed = following;
    untold = false;
    bool found = false;
    switch (machine.task()) {
    case eTask_Identify:
    case eTask_VersionCheck:
        found = (updateModeFirst && tryPortPair(updateModeName)) || tryPortPair(searchName);
        break;
    case eTask_Update:
        if (followed && updateModeSearchName.isEmpty())
            found = tryNewPortPair(anyUpdateMode);
        else
            found = tryPortPair(updateModeName) || (followed && tryNewPortPair(anyUpdateMode));
        break;
    case eTask_Restart:
        found = tryPortPair(searchName)
            || (followed && tryNewPortPair(modelSearchName.isEmpty() ? searchName : modelSearchName));
        // The pair the restart request went through stays open while the
        // device still shows it, so that it can be asked again.
        if (!found && openPairStillShown())
            return false;
        break;
    default:
        break;
    }
    if (!found)
        closePorts();
    return found;
}

// The open pair is still connected and listed under the names it was opened by.
bool CommandManager::openPairStillShown() const
{
    if (!devManager || outDev == nullptr || inDev == nullptr || !outDev->isOpenOn(outDevName)
        || !inDev->isOpenOn(inDevName))
        return false;
    // Not every system tells an open port that its device went: the listing does.
    return devManager->getOutDevNames().contains(outDevName) && devManager->getInDevNames().contains(inDevName);
}

// ---- update file and versions ----

bool CommandManager::loadUpdateFile(const QString& path)
{
    clearUpdateFile();
    if (!updateFile.load(path)) {
        clearUpdateFile();
        return false;
    }
    for (UFAreaData* area : updateFile.data.areas)
        area->selected = true;
    machine.useFile(&updateFile.data);
    return true;
}

// The counters go with the file, so no transfer walks a file that is gone.
void CommandManager::clearUpdateFile()
{
    updateFile.clear();
    machine.useFile(&updateFile.data);
}

bool CommandManager::parseVersion(const QString& text, int* major, int* minor)
{
    return VersionText::parse(text, major, minor);
}

bool CommandManager::isAreaVersionDifferent(int areaIndex) const
{
    const QVector<UFAreaData*>& areas = updateFile.data.areas;
    const UFAreaData* area = areaIndex >= 0 && areaIndex < areas.size() ? areas[areaIndex] : nullptr;
    if (area == nullptr || area->version.isEmpty())
        return false;
    for (const AreaVersion& entry : machine.deviceVersions()) {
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
