/*
 * Runs a command manager against an emulated device inside one test and keeps a record of both
 * sides. The rig's slots stamp each commandDone and commandRequest, a sink turns the device's
 * incoming trace lines into messages, and a message handler gathers the engine's debug lines in
 * file-wide lists. In a scripted run the commandDone slot itself starts the next task until an
 * outcome is set, while the test waits in an event loop that lets both sides work. Durations pass
 * through one scale, to be set before the rig is built.
 */
#include "EngineFixture.h"

#include "EngineIds.h"
#include "Timing.h"
#include "TraceCategory.h"
#include "UFAreaData.h"
#include "UFSector.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"
#include "VirtualDevicePorts.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace enginetest {

namespace {
// g_log drops its oldest line beyond this number. g_lineCounts is not trimmed, so traceCount()
// still finds lines that have left the tail.
constexpr int kStoryLines = 40;
constexpr int kSlackMs = 5000; // real time added to every wait, for loaded machines
// Erase and write times of the files made here, in 100 ms: long enough that a
// loaded machine does not turn a prompt answer into a time-out.
constexpr qint16 kSectorTime = 30;

// The engine's trace, caught from any thread; only its tail is kept, for failure messages.
QMutex g_logMutex;
QStringList g_log;
QHash<QString, int> g_lineCounts; // every line of the whole run, counted
QtMessageHandler g_previousHandler = nullptr;

// Debug and info lines are kept here and go no further. Warnings and worse pass to the handler
// installed before, so they still show in the test's output.
void catchTrace(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        if (g_previousHandler)
            g_previousHandler(type, context, message);
        return;
    }
    QMutexLocker lock(&g_logMutex);
    ++g_lineCounts[message];
    g_log.append(message);
    if (g_log.size() > kStoryLines)
        g_log.removeFirst();
}

// Joins three 7-bit groups, highest first, and keeps the low 16 bits: 00 00 0C gives 12, 00 01 00
// gives 128. The result is -1 when fewer than three bytes remain from pos.
int decode3(const QByteArray& bytes, int pos)
{
    if (bytes.size() < pos + 3)
        return -1;
    const auto b = [&](int i) { return static_cast<unsigned char>(bytes[pos + i]) & 0x7F; };
    return ((b(0) << 14) | (b(1) << 7) | b(2)) & 0xFFFF;
}

// Three times the scaled duration plus the slack: at scale 1 a nominal 100 ms may take up to 5300
// real ms. A wait ends as soon as its condition holds, so the margin costs time only in a failing
// test.
int budgetMs(int nominalMs)
{
    return realMs(nominalMs) * 3 + kSlackMs;
}

// Runs the event loop until done() holds or realMs have passed. Events are
// handled as they come: the engine and the device share this thread, and a
// polling wait would add its sleep to every exchange between them.
bool spin(const std::function<bool()>& done, int realMs)
{
    if (done())
        return true;
    QDeadlineTimer deadline(realMs, Qt::PreciseTimer);
    QEventLoop loop;
    QTimer check;
    // The timer rechecks done() each millisecond and also wakes the loop when no other event
    // comes; without it an idle loop would not notice the deadline.
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    check.start();
    loop.exec();
    // Asks the condition again instead of remembering why the loop ended, so a condition that
    // comes true right at the deadline still counts.
    return done();
}
} // namespace

namespace {
double g_scale = VEK_ENGINE_TEST_SCALE;
}

double timeScale()
{
    return g_scale;
}

void useTimeScale(double factor)
{
    // The factor applies to the built-in scale, not to the current one, so calls do not add up: 2
    // followed by 3 gives three times the default, and 1 restores it.
    g_scale = VEK_ENGINE_TEST_SCALE * factor;
}

int realMs(double nominalMs)
{
    // Rounds up and returns at least 1, so a short duration does not shrink to no wait at all: 25
    // ms at scale 0.1 becomes 3.
    return std::max(1, static_cast<int>(std::ceil(nominalMs * timeScale())));
}

// Each pass takes the longest run of equal values starting at i and jumps behind it: 7 7 7 -8
// becomes "7x3 !8". A negative value stands for a failure of that number, as Seq::fail() and
// doneIds() write it.
QString runs(const QList<int>& ids)
{
    QStringList out;
    for (int i = 0; i < ids.size();) {
        int j = i;
        while (j < ids.size() && ids[j] == ids[i])
            ++j;
        const QString token = ids[i] < 0 ? QStringLiteral("!%1").arg(-ids[i]) : QString::number(ids[i]);
        out << (j - i > 1 ? QStringLiteral("%1x%2").arg(token).arg(j - i) : token);
        i = j;
    }
    return out.join(QLatin1Char(' '));
}

Seq& Seq::ok(int id, int times)
{
    for (int i = 0; i < times; ++i)
        list << id;
    return *this;
}

Seq& Seq::fail(int id)
{
    list << -id;
    return *this;
}

Seq& Seq::sectors(int count, int blocks, bool dice)
{
    for (int i = 0; i < count; ++i) {
        ok(eCmd_UpdateAreaSetting).ok(eCmd_UpdateDataTransmit, blocks).ok(eCmd_UpdateAreaStatus);
        if (dice)
            ok(eCmd_SectorErase).ok(eCmd_SectorUpdate);
        else
            ok(eCmd_SectorEraseAndUpdate);
    }
    return *this;
}

Seq& Seq::then(const Seq& more)
{
    list << more.list;
    return *this;
}

// The high half of the third byte tells the forms apart: F0 43 00 is bulk, F0 43 30 is short. The
// bulk header is two bytes longer, hence position 9 instead of 7 for the command.
bool Sent::isBulk() const
{
    return bytes.size() > 2 && (static_cast<unsigned char>(bytes[2]) >> 4) == 0;
}

int Sent::command() const
{
    const int pos = isBulk() ? 9 : 7;
    return bytes.size() > pos + 1 ? static_cast<unsigned char>(bytes[pos]) : -1;
}

int Sent::number() const
{
    if (isBulk())
        return command() == 0x05 ? decode3(bytes, 10) : -1;
    switch (command()) {
    case 0x03:
    case 0x05:
    case 0x06:
    case 0x07:
        return decode3(bytes, 8);
    default:
        return -1;
    }
}

namespace files {

QString embeddedPath(const QString& name)
{
    return QStringLiteral(VEK_UPDATEFILE_DIR "/") + name;
}

QStringList embeddedNames()
{
    return UpdateFixture::embeddedFiles();
}

// The fill depends on both position and sector number, so neighbouring sectors differ: sector 12
// begins with byte 116, sector 13 with 147. Data written to the wrong sector therefore shows in a
// comparison with sectorImage().
UdfWriter::Area area(const QString& name, const QString& version, int firstSector, int sectors, int blocks,
                     int blockSize)
{
    UdfWriter::Area a;
    a.modelName = QStringLiteral("VEK-MX");
    a.areaName = name;
    a.version = version;
    a.blockSize = blockSize;
    for (int s = 0; s < sectors; ++s) {
        UdfWriter::Sector sector;
        sector.number = static_cast<quint16>(firstSector + s);
        sector.eraseTime = kSectorTime;
        sector.writeTime = kSectorTime;
        sector.data.resize(blocks * blockSize);
        for (int i = 0; i < sector.data.size(); ++i)
            sector.data[i] = static_cast<char>((i * 7 + sector.number * 31) & 0xFF);
        a.sectors << sector;
    }
    return a;
}

QString write(const QTemporaryDir& dir, const QString& fileName, const QVector<UdfWriter::Area>& areas)
{
    UdfWriter writer;
    writer.areas = areas;
    QByteArray bytes;
    QString error;
    if (!writer.write(&bytes, &error)) {
        qWarning("cannot lay out %s: %s", qPrintable(fileName), qPrintable(error));
        return QString();
    }
    const QString path = dir.filePath(fileName);
    QFile file(path);
    // A file that cannot be opened or is written short also gives an empty path. On success the
    // file is flushed and closed when it goes out of scope, so the caller can load the path at
    // once.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

QByteArray sectorImage(const QString& path)
{
    UpdateFile file;
    return file.load(path) ? UpdateFixture::sectorData(file) : QByteArray();
}

} // namespace files

// One rig at a time: the log and the saved handler are file-wide, and a second rig would save
// catchTrace as its own predecessor, which would then call itself on a warning. The clock starts
// before the device and the manager exist because their callbacks stamp events with now().
EngineRig::EngineRig(const DeviceConfig& config, const FaultPlan& faults) : deviceConfig(config)
{
    platform::setTimeScale(timeScale());
    {
        // The lock is released before the handler goes in. catchTrace takes the same mutex, which
        // is not recursive.
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
        g_lineCounts.clear();
    }
    g_previousHandler = qInstallMessageHandler(catchTrace);
    platform::setTraceEnabled(true);
    clock.start();
    runner = std::make_unique<DeviceRunner>(VekDevice(config, faults), std::make_unique<VirtualDevicePorts>());
    runner->setTraceSink([this](const QString& line) { record(line); });
    manager = std::make_unique<CommandManager>();
    connect(manager.get(), &CommandManager::commandRequest, this,
            [this](int id) { requestList.append({now(), id}); });
    connect(manager.get(), &CommandManager::progressValueChanged, this, [this](int v) { progressList << v; });
    // Direct, so an answer written through the pointer is there when the emit returns.
    connect(manager.get(), &CommandManager::commandDone, this, &EngineRig::onDone, Qt::DirectConnection);
}

EngineRig::~EngineRig()
{
    // The engine goes first, while the device is still there, and the handler is restored last so
    // that trace lines written during the teardown are still caught.
    manager.reset();
    runner.reset();
    platform::setTraceEnabled(false);
    qInstallMessageHandler(g_previousHandler);
}

bool EngineRig::applyFaults(FaultPlan* plan, const QString& options, QString* why)
{
    const QStringList words = options.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i) {
        if (!words[i].startsWith(QLatin1String("--"))) {
            *why = QStringLiteral("\"%1\" is not an option").arg(words[i]);
            return false;
        }
        const QString name = words[i].mid(2);
        QString value;
        if (FaultPlan::optionTakesValue(name)) {
            // Steps onto the value, so the loop goes on behind it: "--ng 7:2@5" gives name "ng"
            // and value "7:2@5". Options applied before a bad one stay in the plan.
            if (++i >= words.size()) {
                *why = QStringLiteral("--%1 needs a value").arg(name);
                return false;
            }
            value = words[i];
        }
        if (!plan->applyOption(name, value, why))
            return false;
    }
    return true;
}

bool EngineRig::start()
{
    QString why;
    if (runner->start(&why))
        return true;
    qWarning("device ports: %s", qPrintable(why));
    return false;
}

void EngineRig::runLikeWindow()
{
    scripted = true;
    manager->setSearchName(deviceConfig.normalPortName());
    manager->startTask(eTask_Identify);
}

void EngineRig::onDone(bool error, int id, int* answer)
{
    doneList.append({now(), error, id});
    // Reports are recorded in any case, but they drive the run only after runLikeWindow() and
    // until there is an outcome. Tests that start tasks themselves just get the record.
    if (!scripted || result != Outcome::Running)
        return;
    if (error) {
        if (answer && retryAnswers.value(id) > 0) {
            --retryAnswers[id];
            *answer = 1;
            return;
        }
        result = Outcome::Failed;
        if (modalMs > 0) {
            // The outcome is already Failed here, so reports arriving in this nested event loop
            // are recorded and start nothing. A changed signal count shows that the engine went on
            // while the box was open.
            const int before = signalCount();
            spin([] { return false; }, realMs(modalMs));
            modalSawEvents = signalCount() != before;
        }
        return;
    }
    const int task = manager->getTask();
    if (id == eCmd_ModelId && task == eTask_Identify) {
        identified = manager->getModelId();
        if (finalTask == eTask_Identify) {
            result = Outcome::Completed;
            return;
        }
        // The window loads the identified model's file before it reads the versions.
        if (!updatePath.isEmpty() && !manager->loadUpdateFile(updatePath)) {
            result = Outcome::Failed;
            return;
        }
        manager->startTask(eTask_VersionCheck);
    } else if (id == eCmd_VersionNumber && task == eTask_VersionCheck) {
        versionChecks << manager->hasDifferentVersion();
        if (finalTask == eTask_VersionCheck) {
            result = Outcome::Completed;
            return;
        }
        // A user presses Start some time later, never inside the report.
        QTimer::singleShot(0, this, [this] { manager->startTask(eTask_Update); });
    } else if (id == eCmd_ChecksumNotify) {
        if (finalTask == eTask_Update) {
            result = Outcome::Completed;
            return;
        }
        manager->setSearchName(deviceConfig.normalPortName());
        manager->startTask(eTask_Restart);
    } else if (id == eCmd_VersionNumber && task == eTask_Restart) {
        versionChecks << manager->hasDifferentVersion();
        result = Outcome::Completed;
    }
}

void EngineRig::record(const QString& line)
{
    trace << line;
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Expects lines such as "<word> IN F0 43 ...": from the third word on they are hex bytes.
    // Lines of another kind stay in the trace only.
    if (words.size() > 2 && words[1] == QLatin1String("IN"))
        sent.append({now(), QByteArray::fromHex(words.mid(2).join(QString()).toLatin1())});
}

int EngineRig::traceCount(const QString& line) const
{
    QMutexLocker lock(&g_logMutex);
    return g_lineCounts.value(line);
}

int EngineRig::signalCount() const
{
    return doneList.size() + requestList.size() + progressList.size();
}

bool EngineRig::waitUntil(const std::function<bool()>& done, int nominalMs)
{
    return spin(done, budgetMs(nominalMs));
}

bool EngineRig::waitOutcome(int nominalMs)
{
    return waitUntil([this] { return result != Outcome::Running; }, nominalMs);
}

bool EngineRig::waitDones(int count, int nominalMs)
{
    return waitUntil([this, count] { return doneList.size() >= count; }, nominalMs);
}

bool EngineRig::quietFor(int nominalMs)
{
    const int before = signalCount();
    // The condition is false throughout, so this waits the full scaled time, without the margin
    // that waitUntil() adds.
    spin([] { return false; }, realMs(nominalMs));
    return signalCount() == before;
}

double EngineRig::now() const
{
    // Divides real time by the scale: 10 real ms at scale 0.5 count as 20. Stamps are comparable
    // only while the scale stays the same.
    return static_cast<double>(clock.nsecsElapsed()) / 1e6 / timeScale();
}

QList<int> EngineRig::doneIds() const
{
    QList<int> ids;
    for (const Done& d : doneList)
        ids << (d.error ? -d.id : d.id);
    return ids;
}

QList<int> EngineRig::requestIds() const
{
    QList<int> ids;
    for (const Event& e : requestList)
        ids << e.id;
    return ids;
}

QList<Sent> EngineRig::received(int command, bool bulk) const
{
    QList<Sent> out;
    for (const Sent& s : sent) {
        if (command < 0 || (s.command() == command && s.isBulk() == bulk))
            out << s;
    }
    return out;
}

QString EngineRig::story() const
{
    QStringList lines;
    lines << QStringLiteral("done:     %1").arg(runs(doneIds()));
    lines << QStringLiteral("requests: %1").arg(runs(requestIds()));
    lines << QStringLiteral("device, last lines:") << trace.mid(std::max(0, int(trace.size()) - 12));
    QMutexLocker lock(&g_logMutex);
    lines << QStringLiteral("engine, last lines:") << g_log;
    return lines.join(QLatin1Char('\n'));
}

} // namespace enginetest
