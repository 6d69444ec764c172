// vek-update as a user runs it: its own process, the emulator as another, on
// a JACK server of the test's own. Runs that wait on time-outs, port searches
// or polls use vek-update-scaled, the same program with its durations scaled
// down; the rest use vek-update itself.
#include "EventKeys.h"
#include "JackServer.h"
#include "SignalChild.h"
#include "VerifyTold.h"
#include "Midi.h"
#include "SingleInstanceGuard.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <iterator>

using namespace Qt::Literals::StringLiterals;


namespace {
constexpr int kStartMs = 15000;
// check: the device runs older firmware than the one carried.
constexpr int kNewFirmware = 12;
constexpr int kStopMs = 5000;
// The scaled program's durations against the built-in ones, as the test
// command sets it. The emulator is not scaled: its delays are given in real
// milliseconds.
double timeScale()
{
    static const double scale = [] {
        const double set = qEnvironmentVariable("VEK_TEST_TIME_SCALE").toDouble();
        return set > 0 ? set : 0.1;
    }();
    return scale;
}

// A client that ends without closing stalls the server ten times this long.
constexpr int kJackClientTimeoutMs = 50;
constexpr int kServerLogLines = 15;
// What a run may take beyond its scaled waits: starting, listing ports,
// sending some 230 messages and ending, on a loaded machine.
constexpr int kRunSlackMs = 40000;
// The nominal waits of a whole update without faults: two port searches, the
// model-name polls and the version requests.
constexpr int kUpdateWaitsMs = 45000;
// Emulator ports stay away this long on entering update mode and restarting:
// well inside one scaled port search.
const QStringList kQuickDevice{u"--entry-ms"_s, u"100"_s, u"--restart-ms"_s, u"100"_s};
// A VEK-LV that the embedded file updates.
const QStringList kOldLv{u"--model"_s, u"LV"_s, u"--main-version"_s, u"1.00"_s};
const QString kLvFile = u"vek_lv_main_v1.03.udf"_s;

int scaled(int nominalMs)
{
    return int(std::ceil(nominalMs * timeScale()));
}

// How long a run that waits `waitsMs` (built-in durations) beyond a whole
// update may take before it counts as hung.
int runBound(int waitsMs)
{
    return kRunSlackMs + scaled(kUpdateWaitsMs + waitsMs);
}

enum class Program { Real, Scaled };

struct Run {
    int exitCode = -1;
    bool ended = false; // within its bound
    qint64 ms = 0;
    QString out;
    QString err;
    QString trace;      // the protocol trace, when the run wrote one
    QString deviceLog;  // the emulator's log
    QString serverLog;  // the JACK server's last lines
    QString story() const
    {
        // Progress lines would push the end out of the message.
        static const QRegularExpression progress(u"^\\{\"blocks\".*\\n"_s, QRegularExpression::MultilineOption);
        return u"exit code %1 after %2 ms\n"_s.arg(exitCode).arg(ms) + QString(out).remove(progress) + err
               + tail(u"the trace"_s, trace) + tail(u"the device's log"_s, deviceLog)
               + (serverLog.trimmed().isEmpty() ? QString() : u"\nlast lines of the JACK server:\n"_s + serverLog);
    }
    static QString tail(const QString& what, const QString& fileName)
    {
        constexpr qsizetype kLines = 30;
        QFile file(fileName);
        if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly))
            return {};
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        return u"\nlast lines of %1:\n"_s.arg(what) + lines.mid(std::max<qsizetype>(0, lines.size() - kLines)).join(u'\n');
    }
};

// The emulator as its own process; stopped with SIGTERM at the end of the scope.
class Emulator
{
public:
    Emulator(const QProcessEnvironment& env, const QString& flashFile)
        : flashFile(flashFile)
        , logFile(flashFile + u".log"_s)
    {
        process.setProcessEnvironment(env);
        // Its log goes to a file: a pipe nobody drains during a run would stall it.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    ~Emulator() { stop(); }

    bool start(const QStringList& arguments, QString* log)
    {
        QFile::remove(logFile);
        process.start(QStringLiteral(VEK_EMULATOR_PATH),
                      kQuickDevice + arguments + QStringList{u"--flash-file"_s, flashFile, u"--log"_s, logFile});
        if (!process.waitForStarted(kStartMs))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kStartMs && process.state() == QProcess::Running) {
            QFile file(logFile);
            if (file.open(QIODevice::ReadOnly)) {
                *log = QString::fromUtf8(file.readAll());
                if (log->contains("ports presented"_L1))
                    return true;
            }
            QTest::qWait(50);
        }
        return false;
    }

    // As a device pulled out: no chance to release anything.
    void kill()
    {
        process.kill();
        process.waitForFinished(kStopMs);
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(kStopMs))
            process.kill();
        process.waitForFinished(kStopMs);
    }

    QString log() const { return logFile; }

    QByteArray flash() const
    {
        QFile file(flashFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString flashFile;
    QString logFile;
    QProcess process;
};

// Waits (bounded) until the MIDI system shows no VEK port: a stopped
// device's ports may take a moment to go, and a new one must not meet them.
// The names still shown when it gives up. With `text`: only ports whose names contain it.
QStringList vekPortsLeft(QLatin1StringView text = "Arvendale"_L1)
{
    QStringList left;
    QElapsedTimer timer;
    timer.start();
    do {
        left.clear();
        for (const auto& ports : {platform::midiInList(), platform::midiOutList()}) {
            for (const platform::MidiPortInfo& port : ports) {
                if (port.name.contains(text))
                    left << port.name;
            }
        }
        if (left.isEmpty())
            break;
        QTest::qWait(100);
    } while (timer.elapsed() < kStartMs);
    return left;
}

QByteArray embeddedSectors(const QString& fileName)
{
    const std::unique_ptr<UpdateFile> file = UpdateFixture::loadEmbedded(fileName);
    return file ? UpdateFixture::sectorData(*file) : QByteArray();
}

// The names of the MIDI input ports a VEK shows now.
QStringList vekInputs()
{
    QStringList names;
    for (const platform::MidiPortInfo& port : platform::midiInList()) {
        if (port.name.contains("Arvendale"_L1))
            names << port.name;
    }
    return names;
}

// The events of JSON lines named `event`, in order.
QList<QJsonObject> jsonEvents(const QString& out, QLatin1StringView event)
{
    QList<QJsonObject> events;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.value(u"event"_s).toString() == event)
            events << object;
    }
    return events;
}

// What the README or the man page says of the JSON events: each event's
// member names, and the values of each member that holds a key.
struct JsonDocs {
    QHash<QString, QSet<QString>> members;
    QHash<QString, QSet<QString>> values;
    QString problem; // why it could not be read; empty when read

    // The README's section: a table of events and their members, then a
    // table per member that holds a key, headed by its name in backticks.
    static JsonDocs fromReadme(const QString& path)
    {
        JsonDocs docs;
        const QString text = readAll(path, &docs.problem);
        const qsizetype start = text.indexOf(u"### JSON for scripts"_s);
        if (start < 0) {
            docs.problem = u"no JSON section in "_s + path;
            return docs;
        }
        const qsizetype end = text.indexOf(u"\n## "_s, start);
        static const QRegularExpression quoted(u"`([^`]+)`"_s);
        static const QRegularExpression valueHead(u"^\\| `(\\w+)` \\|"_s);
        QString table; // "event", a member's name, or empty outside a table
        for (const QString& line : text.mid(start, end - start).split(u'\n')) {
            if (!line.startsWith(u'|')) {
                table.clear();
                continue;
            }
            const QStringList cells = line.split(u'|', Qt::SkipEmptyParts);
            if (table.isEmpty()) {
                const QRegularExpressionMatch head = valueHead.match(line);
                table = line.startsWith(u"| event |"_s) ? u"event"_s : head.hasMatch() ? head.captured(1) : u"?"_s;
                continue;
            }
            const QRegularExpressionMatch first = quoted.match(cells.value(0));
            if (!first.hasMatch())
                continue; // the rule under the head
            if (table == "event"_L1) {
                for (auto it = quoted.globalMatch(cells.mid(1).join(u'|')); it.hasNext();)
                    docs.members[first.captured(1)].insert(it.next().captured(1));
            } else {
                docs.values[table].insert(first.captured(1));
            }
        }
        return docs;
    }

    // The man page's section: ".SS Events" and ".SS Values of \fBname\fR",
    // each entry a ".TP" line, its name in bold, then what it holds.
    static JsonDocs fromManPage(const QString& path)
    {
        JsonDocs docs;
        const QStringList lines = readAll(path, &docs.problem).split(u'\n');
        static const QRegularExpression bold(u"\\\\fB(.+?)\\\\fR"_s);
        static const QRegularExpression valuesHead(u"^\\.SS Values of \\\\fB(\\w+)\\\\fR"_s);
        QString section;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch head = valuesHead.match(lines[i]);
            if (lines[i].startsWith(u".SS"_s))
                section = lines[i] == ".SS Events"_L1 ? u"event"_s : head.hasMatch() ? head.captured(1) : QString();
            if (lines[i] != ".TP"_L1 || section.isEmpty() || i + 2 >= lines.size())
                continue;
            const QString name = bold.match(lines[i + 1]).captured(1);
            if (section != "event"_L1) {
                docs.values[section].insert(QString(name).remove(u'\\'));
                continue;
            }
            for (auto it = bold.globalMatch(lines[i + 2]); it.hasNext();)
                docs.members[name].insert(it.next().captured(1).remove(u'\\'));
        }
        if (docs.members.isEmpty() && docs.problem.isEmpty())
            docs.problem = u"no events in "_s + path;
        return docs;
    }

    static QString readAll(const QString& path, QString* problem)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            *problem = u"cannot read "_s + path;
        return QString::fromUtf8(file.readAll());
    }

    // Why this event breaks what is documented; empty when it does not.
    QString undocumented(const QJsonObject& event) const
    {
        const QString name = event.value(u"event"_s).toString();
        if (!members.contains(name))
            return u"the event \"%1\" is not documented"_s.arg(name);
        for (auto it = event.begin(); it != event.end(); ++it) {
            if (it.key() == "event"_L1)
                continue;
            if (!members[name].contains(it.key()))
                return u"\"%1\" of \"%2\" is not documented"_s.arg(it.key(), name);
            if (it->isString() && it->toString().isEmpty())
                return u"\"%1\" of \"%2\" is \"\", not null"_s.arg(it.key(), name);
            if (values.contains(it.key()) && !values[it.key()].contains(it->toString()))
                return u"\"%1\": \"%2\" is not a documented value"_s.arg(it.key(), it->toString());
            // Objects and lists inside: their members are named in the event's entry.
            QList<QJsonObject> inner;
            if (it->isObject())
                inner << it->toObject();
            for (const QJsonValue& v : it->toArray())
                inner << v.toObject();
            for (const QJsonObject& o : inner) {
                for (auto m = o.begin(); m != o.end(); ++m) {
                    // The summary counts results by their keys.
                    const bool known = it.key() == "results"_L1 ? values[u"result"_s].contains(m.key())
                                                                 : members[name].contains(m.key());
                    if (!known)
                        return u"\"%1\" in \"%2\" of \"%3\" is not documented"_s.arg(m.key(), it.key(), name);
                    if (m->isString() && m->toString().isEmpty())
                        return u"\"%1\" in \"%2\" of \"%3\" is \"\", not null"_s.arg(m.key(), it.key(), name);
                }
            }
        }
        return {};
    }
};

// A list of areas as "MAIN 1.00 1.03", - for null, areas apart by commas.
QString areaText(const QJsonValue& list)
{
    if (!list.isArray())
        return list.isNull() ? u"null"_s : u"not a list"_s;
    QStringList areas;
    for (const QJsonValue& v : list.toArray()) {
        const QJsonObject a = v.toObject();
        const auto text = [&](const char* member) {
            const QJsonValue value = a.value(QLatin1StringView(member));
            return value.isNull() ? u"-"_s : value.isString() ? value.toString() : u"?"_s;
        };
        areas << u"%1 %2 %3"_s.arg(text("area"), text("device"), text("file"));
    }
    return areas.join(u", "_s);
}

// A device's ports: a pair of names.
bool portPair(const QJsonValue& ports)
{
    const QJsonObject pair = ports.toObject();
    return ports.isObject() && pair.size() == 2 && pair.value(u"in"_s).isString() && pair.value(u"out"_s).isString();
}

// The input port of an event's pair.
QString inPort(const QJsonObject& event)
{
    return event.value(u"ports"_s).toObject().value(u"in"_s).toString();
}

// The run's events in brief, each with the key it carries: "found:normal",
// "versions[MAIN 1.00 1.03]", "phase:erasing", "done:completed",
// "device:failed/update-failed" (a row of update --all), "port:no-input" ...;
// progress left out.
QString outline(const QString& out)
{
    QStringList said;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        const QString event = o.value(u"event"_s).toString();
        const auto member = [&](const char* name) { return o.value(QLatin1StringView(name)).toString(); };
        QString brief = event;
        if (event == "found"_L1)
            brief += u':' + member("mode");
        else if (event == "identified"_L1)
            brief += u':' + member("model");
        else if (event == "versions"_L1)
            brief += u'[' + areaText(o.value(u"versions"_s)) + u']';
        else if (event == "phase"_L1 || event == "notice"_L1 || event == "question"_L1)
            brief += u':' + member(qPrintable(event));
        else if (event == "port"_L1)
            brief += u':' + member("why");
        else if (event == "done"_L1 || event == "error"_L1)
            brief += u':' + member("outcome");
        else if (event == "device"_L1 && o.contains(u"result"_s))
            brief += u':' + member("result") + u'/' + (o.value(u"outcome"_s).isNull() ? u"-"_s : member("outcome"));
        else if (event == "device"_L1)
            brief += u':' + member("mode") + (o.contains(u"versions"_s) ? u'[' + areaText(o.value(u"versions"_s)) + u']'
                                                                      : QString());
        else if (event == "progress"_L1)
            continue;
        // Which MIDI systems this machine has is its own business.
        if (brief == "notice:midi-system-unavailable"_L1)
            continue;
        said << brief;
    }
    return said.join(u' ');
}

// Several devices on one machine, two of one model: an update of every device
// must bring each back under its own name with its own model's file.
struct OneOfSeveral {
    QString model;
    int instance;
    QString name; // its port name in normal operation
    QString file;
};
const OneOfSeveral kSeveral[] = {
    {u"MX"_s, 1, u"Arvendale VEK-MX-1"_s, u"vek_mx_main_v1.00.udf"_s},
    {u"MX"_s, 2, u"Arvendale VEK-MX 2-1"_s, u"vek_mx_main_v1.00.udf"_s},
    {u"KN"_s, 1, u"Arvendale VEK-KN-2"_s, u"vek_kn_main_v1.00.udf"_s},
};
constexpr int kSeveralCount = int(std::size(kSeveral));

} // namespace

namespace {
constexpr int kOk = 0;
constexpr int kLost = 4;
constexpr int kInvalid = 5;
constexpr int kFailed = 7;
const char* const kCompletedSays = "Completed!";
const char* const kLostSays = "Error: Communication with VEK was lost.\nPlease check the connection and reboot this software.";
const char* const kFailedSays = "Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again.";

// A reply delay in real milliseconds that comes after the last of `tries`
// scaled time-outs of `timeOutMs`, with room for the updater's timers to be late.
QString past(int request, int timeOutMs, int tries = 1)
{
    constexpr int kLateTimersMs = 1500;
    return u"--delay %1:%2"_s.arg(request).arg(tries * scaled(timeOutMs) + kLateTimersMs);
}

QTestData& row(const char* name)
{
    return QTest::newRow(name);
}
} // namespace

class TestVekUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    // vek-update itself: nothing here waits on a duration.
    void usage_data();
    void usage();
    void listShowsEachDevice();
    void checkSaysWhatTheWindowSays();
    void checkExitCodeTellsTheAnswer_data();
    void checkExitCodeTellsTheAnswer();
    void portChoosesByText_data();
    void portChoosesByText();
    void anotherUpdaterRuns();
    void jsonKeysAreDocumented_data();
    void jsonKeysAreDocumented();

    // The scaled program.
    void errorReports_data();
    void errorReports();
    void jsonLinesEndInOneFinalEvent_data();
    void jsonLinesEndInOneFinalEvent();
    void updateWritesTheFile_data();
    void updateWritesTheFile();
    void recoversADeviceInUpdateMode();
    void interruptDuringWritingIsRefused();
    void thirdInterruptAbandonsTheUpdate_data();
    void thirdInterruptAbandonsTheUpdate();
    void serverGoneWhileWriting();
    void deviceKilledMidTransferIsRecovered();
    void updateAllWritesEachDevice();
    void updateAllGoesOnPastAFailureAndRecoversItFirst();
    void updateAllJobsLinesNameTheirDevice();
    void interruptDuringAllLeavesTheRestAlone();
    void interruptDuringJobsReachesEveryRunningDevice();
    void faultsBeforeWriting_data();
    void faultsBeforeWriting() { deviceFault(); }
    void faultsWhileSendingBlocks_data();
    void faultsWhileSendingBlocks() { deviceFault(); }
    void faultsAfterTheBlocks_data();
    void faultsAfterTheBlocks() { deviceFault(); }
    void severalDevices_data();
    void severalDevices();
    void refusalSaysHowToRecoverTheOther();
    void listedPortTextsChooseEachDevice();
    void jsonOfRealRuns_data();
    void jsonOfRealRuns();

private:
    QString path(const QString& name) const { return dir.filePath(name); }
    bool startDevice(Emulator& device, const QStringList& arguments);
    QProcess* launch(Program program, const QStringList& arguments);
    // An update of a VEK-LV that has begun to write; null if it does not get there.
    QProcess* updaterWriting(Emulator& device, QString* out);
    // The same that has shown `phase` on stdout, the device started with `options` besides.
    QProcess* updaterAt(Emulator& device, const QString& phase, const QStringList& options, QString* out);
    Run finish(QProcess* process, int boundMs);
    Run run(Program program, const QStringList& arguments, const QByteArray& input = {},
            int boundMs = runBound(0));
    static void faultColumns();
    void deviceFault();
    // The devices of kSeveral at main version 0.90; `faults` for the one at `failing`.
    bool startSeveral(std::vector<std::unique_ptr<Emulator>>* devices, int failing = -1,
                      const QStringList& faults = {});
    QString severalFlash(int i) const { return path(u"several%1.bin"_s.arg(i)); }

    QTemporaryDir dir;
    QTemporaryDir runtimeDir; // the updaters' per-user directory, private to this test
    JackServer jack;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<QProcess>> processes;
};

void TestVekUpdate::initTestCase()
{
    if (QStandardPaths::findExecutable(u"jackd"_s).isEmpty())
        QSKIP("jackd is not installed");
    QVERIFY(dir.isValid() && runtimeDir.isValid());
    QString why;
    jack.setClientTimeoutMs(kJackClientTimeoutMs);
    QVERIFY2(jack.start(&why), qPrintable(why));
    platform::setMidiBackends(platform::kMidiBackendSystem);
    env = jack.clientEnvironment();
    env.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir.path());
}

void TestVekUpdate::cleanupTestCase()
{
    jack.stop();
}

void TestVekUpdate::cleanup()
{
    for (const auto& p : processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(kStopMs);
        }
    }
    processes.clear();
    // A port that outlives its emulator is the server's business; the next
    // case may still meet it, so it is told.
    const QStringList left = vekPortsLeft();
    if (!left.isEmpty())
        qWarning("ports of a stopped emulator stay: %s", qPrintable(left.join(u", "_s)));
    // vek-update ends without closing all of its clients; the next case must
    // not time its replies through the stall that leaves.
    if (!jack.waitUntilCycling(kStartMs))
        qWarning("the JACK server does not run its cycles");
    QFile::remove(path(u"flash.bin"_s));
    QFile::remove(path(u"flash2.bin"_s));
    QFile::remove(path(u"trace.log"_s));
    for (int i = 0; i <= kSeveralCount; ++i)
        QFile::remove(severalFlash(i));
}

bool TestVekUpdate::startDevice(Emulator& device, const QStringList& arguments)
{
    QString log;
    // The server may need a moment before it takes a new client: try twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (device.start(arguments, &log))
            return true;
        device.stop();
    }
    qWarning("emulator did not come up: %s", qPrintable(log));
    return false;
}

QProcess* TestVekUpdate::launch(Program program, const QStringList& arguments)
{
    processes.push_back(std::make_unique<QProcess>());
    QProcess* process = processes.back().get();
    QProcessEnvironment environment = env;
    if (program == Program::Scaled)
        environment.insert(u"VEK_TEST_TIME_SCALE"_s, QString::number(timeScale()));
    process->setProcessEnvironment(environment);
    process->start(program == Program::Scaled ? QStringLiteral(VEK_UPDATE_SCALED_PATH) : QStringLiteral(VEK_UPDATE_PATH),
                   arguments);
    return process;
}

QProcess* TestVekUpdate::updaterWriting(Emulator& device, QString* out)
{
    // Slow blocks leave time to act while writing: 160 blocks of 20 ms.
    return updaterAt(device, u"Writing..."_s, {u"--delay"_s, u"7:20"_s}, out);
}

QProcess* TestVekUpdate::updaterAt(Emulator& device, const QString& phase, const QStringList& options, QString* out)
{
    if (!startDevice(device, kOldLv + options))
        return nullptr;
    QProcess* updater = launch(Program::Scaled, {u"update"_s, u"--yes"_s, u"--log"_s, path(u"trace.log"_s)});
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < runBound(0) && updater->state() != QProcess::NotRunning) {
        updater->waitForReadyRead(50);
        *out += QString::fromUtf8(updater->readAllStandardOutput());
        if (out->contains(phase))
            return updater;
    }
    qWarning("the update did not get to %s: %s", qPrintable(phase), qPrintable(*out));
    return nullptr;
}

Run TestVekUpdate::finish(QProcess* process, int boundMs)
{
    Run r;
    QElapsedTimer timer;
    timer.start();
    // A process that has already ended does not wait.
    r.ended = process->waitForFinished(boundMs) || process->state() == QProcess::NotRunning;
    if (!r.ended) {
        process->kill();
        process->waitForFinished(kStopMs);
    }
    r.ms = timer.elapsed();
    r.out = QString::fromUtf8(process->readAllStandardOutput());
    r.err = QString::fromUtf8(process->readAllStandardError());
    r.exitCode = r.ended && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    r.serverLog = jack.logTail(kServerLogLines);
    return r;
}

Run TestVekUpdate::run(Program program, const QStringList& arguments, const QByteArray& input, int boundMs)
{
    QProcess* process = launch(program, arguments);
    process->waitForStarted(kStartMs);
    process->write(input);
    process->closeWriteChannel();
    return finish(process, boundMs);
}

void TestVekUpdate::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    QTest::newRow("no command") << QStringList{} << 2 << "vek-update: Name a command";
    QTest::newRow("unknown command") << QStringList{u"flash"_s} << 2 << "vek-update: Unknown command \"flash\".";
    QTest::newRow("unknown option") << QStringList{u"update"_s, u"--fast"_s} << 2 << "Unknown option 'fast'";
    QTest::newRow("update option on check") << QStringList{u"check"_s, u"--yes"_s} << 2 << "--yes is not an option of check";
    QTest::newRow("port on list") << QStringList{u"list"_s, u"--port"_s, u"VEK"_s} << 2 << "--port is not an option of list";
    QTest::newRow("log file cannot be made") << QStringList{u"check"_s, u"--log"_s, u"/nonexistent/dir/trace.log"_s} << 2
                                            << "vek-update: Cannot open the log file";
    // Started by its whole path, as here and on Windows always.
    QTest::newRow("help names the program") << QStringList{u"--help"_s} << 0
                                            << "Usage: vek-update [options] list|check|update\n";
    QTest::newRow("help lists the exit codes") << QStringList{u"--help"_s} << 0 << " 8  the device has newer firmware";
    QTest::newRow("help lists the JSON keys") << QStringList{u"--help"_s} << 0
                                              << "\n  outcome   completed, up-to-date, device-newer,";
    QTest::newRow("help tells the exit code of --all") << QStringList{u"--help"_s} << 0
                                                       << "otherwise with the code of the first device that did not";
    QTest::newRow("all on check") << QStringList{u"check"_s, u"--all"_s} << 2 << "--all is not an option of check";
    QTest::newRow("stop on error alone") << QStringList{u"update"_s, u"--stop-on-error"_s} << 2
                                         << "--stop-on-error needs --all";
    QTest::newRow("jobs alone") << QStringList{u"update"_s, u"--yes"_s, u"--jobs"_s, u"2"_s} << 2 << "--jobs needs --all";
    QTest::newRow("jobs 0") << QStringList{u"update"_s, u"--all"_s, u"--yes"_s, u"--jobs"_s, u"0"_s} << 2
                            << "--jobs 0: not a number from 1 to 32";
    QTest::newRow("jobs not a number") << QStringList{u"update"_s, u"--all"_s, u"--yes"_s, u"--jobs"_s, u"two"_s}
                                       << 2 << "--jobs two: not a number from 1 to 32";
    QTest::newRow("jobs without yes") << QStringList{u"update"_s, u"--all"_s, u"--jobs"_s, u"2"_s} << 2
                                      << "--jobs above 1 needs --yes";
    QTest::newRow("help tells --jobs") << QStringList{u"--help"_s} << 0 << "update --all --jobs N writes up to N devices";
}

void TestVekUpdate::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    const Run r = run(Program::Real, arguments);
    VERIFY_TOLD(r.exitCode == exitCode && (r.out + r.err).contains(says), r.story());
}

void TestVekUpdate::listShowsEachDevice()
{
    Emulator st(env, path(u"flash.bin"_s));
    Emulator kn(env, path(u"flash2.bin"_s));
    QVERIFY(startDevice(st, {u"--model"_s, u"ST"_s, u"--instance"_s, u"3"_s}));
    QVERIFY(startDevice(kn, {u"--model"_s, u"KN"_s, u"--update-mode"_s}));

    const Run r = run(Program::Real, {u"list"_s});
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    // A head row, and each column under its head.
    const QString head = lines.first();
    QVERIFY2(head.startsWith(u"Model"_s) && head.endsWith(u"Mode"_s), qPrintable(r.out));
    for (const QString& l : lines.mid(1)) {
        QVERIFY2(l.indexOf(u" JACK "_s) + 1 == head.indexOf(u"Backend"_s), qPrintable(r.out));
        QVERIFY2(l.indexOf(u"Arvendale"_s) == head.indexOf(u"Ports"_s), qPrintable(r.out));
    }
    const QString st3 = lines.filter(u"Arvendale VEK-ST 3-1"_s).value(0);
    QVERIFY2(st3.startsWith(u"VEK-ST"_s) && st3.contains(u"  3  "_s) && st3.contains(u"JACK"_s)
                 && st3.endsWith(u"normal"_s),
             qPrintable(r.out));
    const QString update = lines.filter(u"Arvendale VEK Series"_s).value(0);
    QVERIFY2(update.contains(u"update mode"_s), qPrintable(r.out));

    st.stop();
    kn.stop();
    QVERIFY(vekPortsLeft().isEmpty());
    const Run none = run(Program::Real, {u"list"_s});
    QCOMPARE(none.exitCode, 3);
    QVERIFY(none.err.contains(u"Error: VEK is not detected."_s));
}

void TestVekUpdate::checkSaysWhatTheWindowSays()
{
    Emulator lv(env, path(u"flash.bin"_s));
    QVERIFY(startDevice(lv, kOldLv));
    const Run r = run(Program::Real, {u"check"_s});
    QCOMPARE(r.exitCode, kNewFirmware);
    QVERIFY2(r.out.contains(u"Model: VEK-LV"_s), qPrintable(r.out));
    QVERIFY2(r.out.contains(u"1.00 -> V1.03"_s), qPrintable(r.out));
    QVERIFY2(r.out.trimmed().endsWith(u"New firmware is available."_s), qPrintable(r.out));
    QVERIFY(lv.flash().isEmpty()); // nothing written

    // The same device again: the guard and the ports were released.
    const Run again = run(Program::Real, {u"check"_s});
    QCOMPARE(again.exitCode, kNewFirmware);
}

// A script tells "update now" from "up to date" by the exit code alone.
void TestVekUpdate::checkExitCodeTellsTheAnswer_data()
{
    QTest::addColumn<QString>("mainVersion"); // the device's; the file carries 1.03
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    QTest::newRow("older") << "1.00" << kNewFirmware << "New firmware is available.";
    QTest::newRow("the same") << "1.03" << kOk << "The latest firmware is already installed.";
    QTest::newRow("newer") << "1.05" << kOk << "The latest firmware is already installed.";
}

void TestVekUpdate::checkExitCodeTellsTheAnswer()
{
    QFETCH(QString, mainVersion);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    Emulator lv(env, path(u"flash.bin"_s));
    QVERIFY(startDevice(lv, {u"--model"_s, u"LV"_s, u"--main-version"_s, mainVersion}));
    for (const QStringList& arguments : {QStringList{u"check"_s}, QStringList{u"check"_s, u"--json"_s}}) {
        const Run r = run(Program::Real, arguments);
        VERIFY_TOLD(r.exitCode == exitCode && r.out.contains(says), r.story());
    }
    QVERIFY(lv.flash().isEmpty());
}

void TestVekUpdate::portChoosesByText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    QTest::newRow("no port") << "VEK-XY" << 3 << "Error: No MIDI input port name contains \"VEK-XY\"";
    QTest::newRow("one port") << "vek-st 3" << kNewFirmware << "New firmware is available.";
    QTest::newRow("two ports") << "VEK-" << 2 << "is contained in several port names";
}

void TestVekUpdate::portChoosesByText()
{
    QFETCH(QString, text);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    Emulator st(env, path(u"flash.bin"_s));
    Emulator rn(env, path(u"flash2.bin"_s));
    QVERIFY(startDevice(st, {u"--model"_s, u"ST"_s, u"--instance"_s, u"3"_s, u"--main-version"_s, u"0.90"_s}));
    QVERIFY(startDevice(rn, {u"--model"_s, u"RN"_s}));
    const Run r = run(Program::Real, {u"check"_s, u"--port"_s, text});
    VERIFY_TOLD(r.exitCode == exitCode && (r.out + r.err).contains(says), r.story());
    if (exitCode == kNewFirmware)
        QVERIFY2(r.out.contains(u"Model: VEK-ST"_s), qPrintable(r.out));
}

void TestVekUpdate::anotherUpdaterRuns()
{
    SingleInstanceGuard other(QDir(runtimeDir.path()).filePath(u"vek-firmware-updater"_s));
    QVERIFY(QDir().mkpath(other.directory()));
    QCOMPARE(other.claim(), SingleInstanceGuard::Claim::Acquired);
    const Run r = run(Program::Real, {u"check"_s});
    QCOMPARE(r.exitCode, 9);
    QVERIFY2(r.err.contains(u"Error: Another VEK Firmware Updater (window or command line) is running"_s), qPrintable(r.err));
}

void TestVekUpdate::errorReports_data()
{
    QTest::addColumn<QStringList>("device"); // empty: no device at all
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    const QStringList update{u"update"_s, u"--yes"_s};
    QTest::newRow("not detected") << QStringList{} << QStringList{u"check"_s} << 3
                                  << "Error: VEK is not detected.\nPlease check the connection and reboot this software.";
    QTest::newRow("lost: versions unanswered") << QStringList{u"--no-reply"_s, u"1:always"_s} << QStringList{u"check"_s} << 4
                                               << "Error: Communication with VEK was lost.\nPlease check the connection";
    QTest::newRow("invalid model") << QStringList{u"--model-id"_s, u"7"_s} << QStringList{u"check"_s} << 5
                                   << "Error: Invalid model ID detected.";
    // The series entry has no firmware: no model this program updates, not damaged data.
    QTest::newRow("invalid model: model without firmware") << QStringList{u"--model-id"_s, u"0"_s}
                                                           << QStringList{u"check"_s} << 5
                                                           << "Error: Invalid model ID detected.";
    QTest::newRow("update failed: blocks refused") << QStringList{u"--main-version"_s, u"0.90"_s, u"--ng"_s, u"7:always"_s}
                                                   << update << 7 << "Error: Update failed.\nPlease check the connection";
    QTest::newRow("downgrade refused") << QStringList{u"--main-version"_s, u"1.05"_s} << update << 8
                                       << "Downgrade refused";
    QTest::newRow("not confirmed") << QStringList{u"--main-version"_s, u"0.90"_s} << QStringList{u"update"_s} << 10
                                   << "Cancelled: nothing was written.";
}

void TestVekUpdate::errorReports()
{
    QFETCH(QStringList, device);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    Emulator emulator(env, path(u"flash.bin"_s));
    if (!device.isEmpty())
        QVERIFY(startDevice(emulator, QStringList{u"--model"_s, u"ST"_s} + device));
    const Run r = run(Program::Scaled, arguments);
    VERIFY_TOLD(r.exitCode == exitCode && r.err.contains(says), r.story());
    // No warning of a file that was never there.
    VERIFY_TOLD(!r.err.contains(u"QFSFileEngine"_s), r.story());
}

void TestVekUpdate::jsonLinesEndInOneFinalEvent_data()
{
    QTest::addColumn<QStringList>("device");
    QTest::addColumn<QString>("final");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("areas"); // the final event's versions: "area device file", one per area

    QTest::newRow("update") << QStringList{u"--model"_s, u"BT"_s, u"--main-version"_s, u"1.00"_s} << "done"
                            << QStringList{u"found"_s, u"identified"_s, u"versions"_s, u"phase"_s, u"progress"_s}
                            << "";
    QTest::newRow("no device") << QStringList{} << "error" << QStringList{} << "";
    QTest::newRow("old version after the restart")
        << QStringList{u"--model"_s, u"BT"_s, u"--main-version"_s, u"1.00"_s, u"--keep-version"_s} << "error"
        << QStringList{u"found"_s, u"identified"_s, u"versions"_s, u"phase"_s, u"progress"_s} << "MAIN 1.00 1.02";
}

void TestVekUpdate::jsonLinesEndInOneFinalEvent()
{
    QFETCH(QStringList, device);
    QFETCH(QString, final);
    QFETCH(QStringList, events);
    QFETCH(QString, areas);

    Emulator emulator(env, path(u"flash.bin"_s));
    if (!device.isEmpty())
        QVERIFY(startDevice(emulator, device));
    const Run r = run(Program::Scaled, {u"update"_s, u"--yes"_s, u"--json"_s});
    QStringList seen;
    int finals = 0;
    int lastProgress = -1;
    for (const QString& line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        const QString event = object.value(u"event"_s).toString();
        QVERIFY2(!event.isEmpty(), qPrintable(line));
        QCOMPARE(finals, 0); // nothing after the final event
        if (event == "done"_L1 || event == "error"_L1) {
            ++finals;
            QCOMPARE(event, final);
            QCOMPARE(object.value(u"code"_s).toInt(), r.exitCode);
            QStringList listed;
            for (const QJsonValue& v : object.value(u"versions"_s).toArray()) {
                const QJsonObject area = v.toObject();
                listed << QStringList{area.value(u"area"_s).toString(), area.value(u"device"_s).toString(),
                                      area.value(u"file"_s).toString()}
                              .join(u' ');
            }
            QCOMPARE(listed.join(u", "_s), areas);
        }
        if (event == "progress"_L1) {
            QVERIFY(object.value(u"blocks"_s).toInt() > lastProgress);
            lastProgress = object.value(u"blocks"_s).toInt();
            QCOMPARE(object.value(u"total"_s).toInt(), 160);
        }
        seen << event;
    }
    QCOMPARE(finals, 1);
    for (const QString& event : events)
        QVERIFY2(seen.contains(event), qPrintable(seen.join(u' ')));
    if (final == "done"_L1)
        QCOMPARE(lastProgress, 160);
}

void TestVekUpdate::updateWritesTheFile_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("after");

    QTest::newRow("VEK-MX") << "MX" << "0.90" << "vek_mx_main_v1.00.udf" << "1.00";
    QTest::newRow("VEK-ST") << "ST" << "0.90" << "vek_st_main_v1.00.udf" << "1.00";
    QTest::newRow("VEK-RN") << "RN" << "0.90" << "vek_rn_main_v1.00.udf" << "1.00";
    QTest::newRow("VEK-LV") << "LV" << "1.00" << "vek_lv_main_v1.03.udf" << "1.03";
    QTest::newRow("VEK-KN") << "KN" << "0.90" << "vek_kn_main_v1.00.udf" << "1.00";
    QTest::newRow("VEK-BT") << "BT" << "1.00" << "vek_bt_main_v1.02.udf" << "1.02";
}

void TestVekUpdate::updateWritesTheFile()
{
    QFETCH(QString, model);
    QFETCH(QString, device);
    QFETCH(QString, file);
    QFETCH(QString, after);

    Emulator emulator(env, path(u"flash.bin"_s));
    QVERIFY(startDevice(emulator, {u"--model"_s, model, u"--main-version"_s, device}));
    const Run r = run(Program::Scaled, {u"update"_s, u"--yes"_s, u"--log"_s, path(u"trace.log"_s)});
    VERIFY_TOLD(r.exitCode == 0, r.story());
    QVERIFY2(r.out.contains(u"Model: VEK-"_s + model), qPrintable(r.out));
    // Not a terminal: one plain line per phase, in order.
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    const QStringList expected{u"Firmware: %1 -> V%2"_s.arg(device, after),
                               u"Erasing..."_s,
                               u"Writing..."_s,
                               u"Rebooting..."_s,
                               u"Firmware: "_s + after,
                               u"Completed!"_s};
    QCOMPARE(lines.mid(lines.indexOf(expected.first())), expected);
    QVERIFY(emulator.flash() == embeddedSectors(file));
    QFile trace(path(u"trace.log"_s));
    QVERIFY(trace.open(QIODevice::ReadOnly));
    QVERIFY(trace.readAll().contains("---> request -- eCmd_ChecksumNotify"));
    trace.remove();
}

void TestVekUpdate::recoversADeviceInUpdateMode()
{
    Emulator device(env, path(u"flash.bin"_s));
    // Left in update mode, its versions equal to the file's: written all the same.
    QVERIFY(startDevice(device, {u"--model"_s, u"KN"_s, u"--update-mode"_s}));
    Run r = run(Program::Scaled, {u"update"_s, u"--yes"_s, u"--log"_s, path(u"trace.log"_s)});
    r.trace = path(u"trace.log"_s);
    r.deviceLog = device.log();
    VERIFY_TOLD(r.exitCode == 0, r.story());
    QVERIFY2(r.err.contains(u"The device is in update mode"_s) && r.err.contains(u"Recovering"_s), qPrintable(r.err));
    QVERIFY2(r.out.trimmed().endsWith(u"Completed!"_s), qPrintable(r.out));
    QVERIFY(device.flash() == embeddedSectors(u"vek_kn_main_v1.00.udf"_s));
}

void TestVekUpdate::interruptDuringWritingIsRefused()
{
    Emulator device(env, path(u"flash.bin"_s));
    QString out;
    QProcess* updater = updaterWriting(device, &out);
    QVERIFY(updater);
    signalChild(*updater, SIGINT);
    Run r = finish(updater, runBound(0));
    r.trace = path(u"trace.log"_s);
    r.deviceLog = device.log();
    VERIFY_TOLD(r.exitCode == 0, out + r.story());
    QVERIFY2(r.err.contains(u"Please wait until the update process is complete."_s), qPrintable(r.err));
    QVERIFY(r.out.trimmed().endsWith(u"Completed!"_s));
    QVERIFY(device.flash() == embeddedSectors(kLvFile));
}

void TestVekUpdate::thirdInterruptAbandonsTheUpdate_data()
{
    QTest::addColumn<QString>("phase");        // shown when the interrupts come
    QTest::addColumn<QStringList>("options");  // the device's, besides the model's
    QTest::addColumn<QString>("says");
    // Slow blocks leave time to act while writing: 160 blocks of 20 ms.
    QTest::newRow("while writing") << u"Writing..."_s << QStringList{u"--delay"_s, u"7:20"_s}
                                   << u"the device stays in update mode. Run \"vek-update update\" to recover it."_s;
    // Away past the interrupts: the run knows only that the restart was asked for.
    QTest::newRow("while rebooting") << u"Rebooting..."_s << QStringList{u"--restart-ms"_s, u"3000"_s}
        << u"Interrupted after the restart was requested: the device may be back with the new firmware."_s;
}

void TestVekUpdate::thirdInterruptAbandonsTheUpdate()
{
    QFETCH(QString, phase);
    QFETCH(QStringList, options);
    QFETCH(QString, says);
    Emulator device(env, path(u"flash.bin"_s));
    QString out;
    QProcess* updater = updaterAt(device, phase, options, &out);
    QVERIFY(updater);
    // Apart: signals of one kind sent at once may arrive as one.
    for (int i = 0; i < 3; ++i) {
        signalChild(*updater, SIGINT);
        QTest::qWait(300);
    }
    Run r = finish(updater, kStopMs * 2);
    r.trace = path(u"trace.log"_s);
    r.deviceLog = device.log();
    VERIFY_TOLD(r.exitCode == 10 && r.err.contains(says), out + r.story());
}

// The MIDI server stops while the firmware is written: the run fails, and
// says that the server went away, not only that the update failed. The
// server of the other cases is stopped (one process of libjack cannot keep a
// client on one server while it reaches another), and started again.
void TestVekUpdate::serverGoneWhileWriting()
{
    Emulator device(env, path(u"flash.bin"_s));
    QString out;
    QProcess* updater = updaterWriting(device, &out);
    QVERIFY(updater);
    jack.stop();
    const auto restart = qScopeGuard([&] {
        QString why;
        if (!jack.start(&why))
            qWarning("the JACK server did not start again: %s", qPrintable(why));
        env = jack.clientEnvironment();
        env.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir.path());
    });
    // Its block time-outs, each block sent three times.
    Run r = finish(updater, runBound(3 * 5000));
    r.trace = path(u"trace.log"_s);
    r.deviceLog = device.log();
    VERIFY_TOLD(r.ended && r.exitCode == kFailed && r.err.contains(kFailedSays)
                    && r.err.contains(u"The MIDI server went away during the run"_s),
                out + r.story());
    QVERIFY(!r.out.contains(kCompletedSays));
}

void TestVekUpdate::deviceKilledMidTransferIsRecovered()
{
    Emulator device(env, path(u"flash.bin"_s));
    QString out;
    QProcess* updater = updaterWriting(device, &out);
    QVERIFY(updater);
    QTest::qWait(300); // a few sectors in
    device.kill();
    // Back after a power cycle, still in update mode, as the real device is.
    Emulator again(env, path(u"flash2.bin"_s));
    QVERIFY(startDevice(again, {u"--model"_s, u"LV"_s, u"--update-mode"_s}));
    const Run failed = finish(updater, runBound(3 * 5000));
    VERIFY_TOLD(failed.ended && failed.exitCode == kFailed && failed.err.contains(kFailedSays), out + failed.story());
    QVERIFY(!failed.out.contains(u"Completed!"_s));
    QVERIFY(device.flash() != embeddedSectors(kLvFile));

    const Run second = run(Program::Scaled, {u"update"_s, u"--yes"_s});
    VERIFY_TOLD(second.exitCode == 0 && second.err.contains(u"Recovering"_s), second.story());
    QVERIFY(again.flash() == embeddedSectors(kLvFile));
}

bool TestVekUpdate::startSeveral(std::vector<std::unique_ptr<Emulator>>* devices, int failing,
                                 const QStringList& faults)
{
    for (int i = 0; i < kSeveralCount; ++i) {
        devices->push_back(std::make_unique<Emulator>(env, severalFlash(i)));
        const OneOfSeveral& d = kSeveral[i];
        const QStringList arguments{u"--model"_s, d.model, u"--instance"_s, QString::number(d.instance),
                                    u"--main-version"_s, u"0.90"_s};
        if (!startDevice(*devices->back(), arguments + (i == failing ? faults : QStringList{})))
            return false;
    }
    return true;
}

void TestVekUpdate::updateAllWritesEachDevice()
{
    std::vector<std::unique_ptr<Emulator>> devices;
    QVERIFY(startSeveral(&devices));
    Run r = run(Program::Scaled, {u"update"_s, u"--all"_s, u"--yes"_s, u"--log"_s, path(u"trace.log"_s)}, {},
                kSeveralCount * runBound(0));
    r.trace = path(u"trace.log"_s);
    VERIFY_TOLD(r.exitCode == 0, r.story());
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    for (int i = 0; i < kSeveralCount; ++i) {
        const OneOfSeveral& d = kSeveral[i];
        QVERIFY2(devices[std::size_t(i)]->flash() == embeddedSectors(d.file), qPrintable(d.name));
        // Its row of the table: model, instance, port, before, after, result.
        const QStringList row = lines.filter(d.name).filter(QRegularExpression(u"updated$"_s));
        QVERIFY2(row.size() == 1, qPrintable(r.out));
        QCOMPARE(row.first().split(u' ', Qt::SkipEmptyParts).mid(0, 2),
                 (QStringList{u"VEK-"_s + d.model, QString::number(d.instance)}));
        QVERIFY2(row.first().contains(QRegularExpression(u"  0\\.90  +1\\.00  +updated$"_s)), qPrintable(row.first()));
    }
    // Each back under its own name; none left in update mode.
    const QStringList inputs = vekInputs();
    for (const OneOfSeveral& d : kSeveral)
        QVERIFY2(!inputs.filter(d.name).isEmpty(), qPrintable(inputs.join(u", "_s)));
    QVERIFY2(inputs.filter(u"VEK Series"_s).isEmpty(), qPrintable(inputs.join(u", "_s)));

    // Without --all one device is not chosen for the user: each is named.
    const Run check = run(Program::Real, {u"check"_s});
    VERIFY_TOLD(check.exitCode == 2 && check.err.contains(u"Error: 3 VEK devices are connected"_s), check.story());
}

// Written at the same time, each device's lines say which device they are of.
void TestVekUpdate::updateAllJobsLinesNameTheirDevice()
{
    std::vector<std::unique_ptr<Emulator>> devices;
    QVERIFY(startSeveral(&devices));
    const Run r = run(Program::Scaled, {u"update"_s, u"--all"_s, u"--yes"_s, u"--jobs"_s, u"3"_s}, {},
                      kSeveralCount * runBound(0));
    VERIFY_TOLD(r.exitCode == 0, r.story());
    for (int i = 0; i < kSeveralCount; ++i) {
        const OneOfSeveral& d = kSeveral[i];
        const QString label = u"VEK-%1 %2: "_s.arg(d.model).arg(d.instance);
        // The end of each run is a notice, on stderr.
        const QString all = u'\n' + r.out + u'\n' + r.err;
        for (const QString& said : {u"Found \""_s, u"Writing..."_s, u"Rebooting..."_s, u"Completed!"_s})
            VERIFY_TOLD(all.contains(u"\n"_s + label + said), r.story());
        QVERIFY2(devices[std::size_t(i)]->flash() == embeddedSectors(d.file), qPrintable(d.name));
    }
    // The table's rows are not any device's.
    VERIFY_TOLD(r.out.contains(QRegularExpression(u"^Model +Instance +Port"_s, QRegularExpression::MultilineOption)),
                r.story());
}

void TestVekUpdate::updateAllGoesOnPastAFailureAndRecoversItFirst()
{
    constexpr int kFailing = 1; // the second VEK-MX refuses every block
    std::vector<std::unique_ptr<Emulator>> devices;
    QVERIFY(startSeveral(&devices, kFailing, {u"--ng"_s, u"7:always"_s}));
    // A VEK-ST port that answers with the model ID of a VEK-KN is not written.
    Emulator impostor(env, path(u"flash.bin"_s));
    QVERIFY(startDevice(impostor, {u"--model"_s, u"ST"_s, u"--instance"_s, u"3"_s, u"--model-id"_s, u"5"_s}));
    const QStringList all{u"update"_s, u"--all"_s, u"--yes"_s, u"--json"_s};
    const Run failed = run(Program::Scaled, all, {}, (kSeveralCount + 1) * runBound(0));
    const QList<QJsonObject> rows = jsonEvents(failed.out, "device"_L1);
    QCOMPARE(rows.size(), kSeveralCount + 1);
    // The exit code is the first failure's, in the order the devices went.
    const auto firstFailure = std::find_if(rows.begin(), rows.end(),
                                           [](const QJsonObject& o) { return o.value(u"code"_s).toInt() != 0; });
    VERIFY_TOLD(firstFailure != rows.end() && failed.exitCode == firstFailure->value(u"code"_s).toInt(), failed.story());
    const auto impostorRow = std::find_if(rows.begin(), rows.end(), [](const QJsonObject& o) {
        return inPort(o).contains(u"Arvendale VEK-ST 3-1"_s);
    });
    VERIFY_TOLD(impostorRow != rows.end() && impostorRow->value(u"result"_s).toString() == u"failed"_s
                 && impostorRow->value(u"code"_s).toInt() == kInvalid, failed.story());
    QVERIFY(impostor.flash().isEmpty());
    for (int i = 0; i < kSeveralCount; ++i) {
        const OneOfSeveral& d = kSeveral[i];
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const QJsonObject& o) {
            return inPort(o).contains(d.name);
        });
        VERIFY_TOLD(row != rows.end(), failed.story());
        const QJsonObject& o = *row;
        // The row itself and the whole run tell why a field is not as expected.
        const QString told = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + u'\n' + failed.story();
        VERIFY_TOLD(o.value(u"model"_s).toString() == u"VEK-"_s + d.model && o.value(u"instance"_s).toInt() == d.instance
                        && o.value(u"before"_s).toString() == u"0.90"_s,
                    told);
        if (i == kFailing) {
            VERIFY_TOLD(o.value(u"result"_s).toString() == u"failed"_s
                            && o.value(u"reason"_s).toString() == u"Error: Update failed. It stays in update mode."_s
                            && o.value(u"code"_s).toInt() == kFailed,
                        told);
            QVERIFY(devices[std::size_t(i)]->flash() != embeddedSectors(d.file));
        } else {
            VERIFY_TOLD(o.value(u"result"_s).toString() == u"updated"_s && o.value(u"after"_s).toString() == u"1.00"_s,
                        told);
            QVERIFY2(devices[std::size_t(i)]->flash() == embeddedSectors(d.file), qPrintable(d.name));
        }
    }
    const QList<QJsonObject> summary = jsonEvents(failed.out, "summary"_L1);
    QVERIFY2(summary.size() == 1 && failed.out.trimmed().endsWith(u'}')
                 && summary.first().value(u"code"_s).toInt() == failed.exitCode,
             qPrintable(failed.out));
    impostor.stop();
    QVERIFY(vekPortsLeft("VEK-ST 3-1"_L1).isEmpty());
    QVERIFY2(!vekInputs().filter(u"Arvendale VEK Series 2-1"_s).isEmpty(), qPrintable(vekInputs().join(u", "_s)));

    // Power-cycled, the failed one is still in update mode and now writes
    // well: it goes first, the others are up to date.
    devices[kFailing]->stop();
    QVERIFY(vekPortsLeft("VEK Series 2-1"_L1).isEmpty());
    Emulator again(env, severalFlash(kSeveralCount));
    QVERIFY(startDevice(again, {u"--model"_s, u"MX"_s, u"--instance"_s, u"2"_s, u"--update-mode"_s}));
    const Run recovered = run(Program::Scaled, all, {}, kSeveralCount * runBound(0));
    VERIFY_TOLD(recovered.exitCode == 0, recovered.story());
    const QList<QJsonObject> after = jsonEvents(recovered.out, "device"_L1);
    QCOMPARE(after.size(), kSeveralCount);
    QVERIFY2(inPort(after.first()).contains(u"Arvendale VEK Series 2-1"_s), qPrintable(recovered.out));
    QCOMPARE(after.first().value(u"model"_s).toString(), u"VEK-MX"_s);
    QCOMPARE(after.first().value(u"result"_s).toString(), u"updated"_s);
    for (const QJsonObject& row : after.mid(1))
        QCOMPARE(row.value(u"result"_s).toString(), u"up-to-date"_s);
    QVERIFY(again.flash() == embeddedSectors(kSeveral[kFailing].file));
    const QStringList inputs = vekInputs();
    QVERIFY2(!inputs.filter(kSeveral[kFailing].name).isEmpty() && inputs.filter(u"VEK Series"_s).isEmpty(),
             qPrintable(inputs.join(u", "_s)));
}

void TestVekUpdate::interruptDuringAllLeavesTheRestAlone()
{
    // Slow blocks leave time to interrupt the first device's writing.
    std::vector<std::unique_ptr<Emulator>> devices;
    for (int i = 0; i < 2; ++i) {
        devices.push_back(std::make_unique<Emulator>(env, severalFlash(i)));
        QVERIFY(startDevice(*devices.back(), {u"--model"_s, kSeveral[i].model, u"--instance"_s,
                                              QString::number(kSeveral[i].instance), u"--main-version"_s, u"0.90"_s,
                                              u"--delay"_s, u"7:20"_s}));
    }
    QProcess* updater = launch(Program::Scaled, {u"update"_s, u"--all"_s, u"--yes"_s, u"--json"_s});
    QString out;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < runBound(0) && updater->state() != QProcess::NotRunning && !out.contains(u"Writing..."_s)) {
        updater->waitForReadyRead(50);
        out += QString::fromUtf8(updater->readAllStandardOutput());
    }
    QVERIFY2(out.contains(u"Writing..."_s), qPrintable(out));
    signalChild(*updater, SIGINT);
    Run r = finish(updater, 2 * runBound(0));
    r.out = out + r.out;
    VERIFY_TOLD(r.exitCode == 10, r.story());
    QVERIFY2(r.out.contains(u"Please wait until the update process is complete."_s), qPrintable(r.out));
    const QList<QJsonObject> rows = jsonEvents(r.out, "device"_L1);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].value(u"result"_s).toString(), u"updated"_s);
    QCOMPARE(rows[1].value(u"result"_s).toString(), u"not-started"_s);
    // The one not started was not touched.
    const int untouched = rows[1].value(u"instance"_s).toInt() == 2 ? 1 : 0;
    QVERIFY(devices[std::size_t(untouched)]->flash().isEmpty());
    QVERIFY(devices[std::size_t(1 - untouched)]->flash() == embeddedSectors(kSeveral[1 - untouched].file));
}

// With two written at once, an interrupt is refused by both, which finish;
// the third is not started.
void TestVekUpdate::interruptDuringJobsReachesEveryRunningDevice()
{
    std::vector<std::unique_ptr<Emulator>> devices;
    for (int i = 0; i < kSeveralCount; ++i) {
        devices.push_back(std::make_unique<Emulator>(env, severalFlash(i)));
        QVERIFY(startDevice(*devices.back(), {u"--model"_s, kSeveral[i].model, u"--instance"_s,
                                              QString::number(kSeveral[i].instance), u"--main-version"_s, u"0.90"_s,
                                              u"--delay"_s, u"7:20"_s}));
    }
    QProcess* updater
        = launch(Program::Scaled, {u"update"_s, u"--all"_s, u"--yes"_s, u"--json"_s, u"--jobs"_s, u"2"_s});
    QString out;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < runBound(0) && updater->state() != QProcess::NotRunning
           && out.count(u"Writing..."_s) < 2) {
        updater->waitForReadyRead(50);
        out += QString::fromUtf8(updater->readAllStandardOutput());
    }
    QVERIFY2(out.count(u"Writing..."_s) == 2, qPrintable(out));
    signalChild(*updater, SIGINT);
    Run r = finish(updater, 2 * runBound(0));
    r.out = out + r.out;
    VERIFY_TOLD(r.exitCode == 10, r.story());
    // Each running device's run said it refuses.
    QCOMPARE(jsonEvents(r.out, "notice"_L1).size() >= 2, true);
    QStringList refused;
    for (const QJsonObject& o : jsonEvents(r.out, "notice"_L1)) {
        if (o.value(u"notice"_s).toString() == u"please-wait"_s)
            refused << o.value(u"job"_s).toString();
    }
    refused.sort();
    VERIFY_TOLD(refused.size() == 2 && refused.first() != refused.last(), r.story());
    const QList<QJsonObject> rows = jsonEvents(r.out, "device"_L1);
    QCOMPARE(rows.size(), kSeveralCount);
    int notStarted = 0;
    for (int i = 0; i < kSeveralCount; ++i) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const QJsonObject& o) {
            return inPort(o).contains(kSeveral[i].name);
        });
        QVERIFY(row != rows.end());
        const QByteArray flash = devices[std::size_t(i)]->flash();
        if (row->value(u"result"_s).toString() == u"not-started"_s) {
            ++notStarted;
            QVERIFY(flash.isEmpty());
        } else {
            VERIFY_TOLD(row->value(u"result"_s).toString() == u"updated"_s && flash == embeddedSectors(kSeveral[i].file),
                        r.story());
        }
    }
    QCOMPARE(notStarted, 1);
}

void TestVekUpdate::faultColumns()
{
    QTest::addColumn<QString>("faults"); // the emulator's options
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");   // on stderr for an error, on stdout for success
    QTest::addColumn<int>("waitsMs");    // built-in time-outs and searches the run waits out
}


// Occurrences of request 1: the first is the check before the update, the
// second the read in update mode, the third the read after the restart.
void TestVekUpdate::faultsBeforeWriting_data()
{
    faultColumns();
    // Identification: three model-ID requests 5 s apart.
    row("model ID unanswered") << "--no-reply 15:always" << kLost << kLostSays << 15000;
    row("model ID answered the third time") << "--no-reply 15:2" << kOk << kCompletedSays << 15000;
    row("model ID later than three time-outs") << past(15, 5000, 3) << kLost << kLostSays << 15000;
    row("model ID 0: no firmware for it") << "--model-id 0" << kInvalid << "Error: Invalid model ID detected." << 0;
    row("model ID 7") << "--model-id 7" << kInvalid << "Error: Invalid model ID detected." << 0;
    // The versions before the update.
    // The versions are asked three times, 5 s apart; a device's failure is final.
    row("versions unanswered three times") << "--no-reply 1:3" << kLost << kLostSays << 15000;
    row("version reply lost once") << "--no-reply 1" << kOk << kCompletedSays << 5000;
    row("version request lost once") << "--lose 1" << kOk << kCompletedSays << 5000;
    row("versions NG") << "--ng 1" << kLost << kLostSays << 0;
    row("versions later than three time-outs") << past(1, 5000, 3) << kLost << kLostSays << 15000;
    // Entering update mode: the device still shows its normal ports.
    // Still in normal operation: asked again (three retries, four searches), then lost.
    row("update mode refused") << "--no-update-mode" << kLost << kLostSays << 4 * 15000;
    row("update-mode entry request lost once") << "--lose 2" << kOk << kCompletedSays << 15000;
    // Away longer than one port search: the retry finds it.
    row("update mode after the first search") << u"--entry-ms %1"_s.arg(scaled(15000 + 6000)) << kOk << kCompletedSays
                                              << 30000;
    // Away for good: three retries of the entry, four searches, then lost.
    row("update-mode ports never shown") << "--entry-ms 600000" << kLost << kLostSays << 4 * 15000;
    row("update-mode confirmation NG") << "--ng 2" << kLost << kLostSays << 0;
    row("update-mode confirmation NG one byte too long") << "--long-ng 2" << kLost << kLostSays << 0;
    row("update-mode confirmation unanswered") << "--no-reply 2" << kLost << kLostSays << 61000;
    row("update-mode confirmation after its time-out") << past(2, 61000) << kLost << kLostSays << 61000;
    row("confirmation before the model name") << "--confirm-first" << kLost << kLostSays << 0;
    row("model name unanswered") << "--no-reply 4:always" << kLost << kLostSays << 5000;
    row("model name NG") << "--ng 4" << kLost << kLostSays << 0;
    row("model name NG one byte too long") << "--long-ng 4" << kLost << kLostSays << 0;
    row("model name after the polls") << past(4, 1000, 5) << kLost << kLostSays << 5000;
    row("versions in update mode unanswered") << "--no-reply 1:3@2" << kLost << kLostSays << 15000;
    row("version request in update mode lost once") << "--lose 1@2" << kOk << kCompletedSays << 5000;
    // In update mode the reply's versions are not read, but its status is.
    row("versions in update mode NG") << "--ng 1@2" << kFailed << kFailedSays << 0;
    row("versions in update mode NG one byte too long") << "--long-ng 1@2" << kFailed << kFailedSays << 0;
    // Replies not of their form, the requests sent back, the device's text shown.
    row("long model-ID message of another model before the reply") << "--long-reply 15/2000/2" << kOk
                                                                   << kCompletedSays << 0;
    row("long NG copy before every reply") << "--long-reply 0:always/2000" << kOk << kCompletedSays << 0;
    row("requests echoed by a MIDI thru loop") << "--echo" << kOk << kCompletedSays << 0;
    row("version text with a terminal escape") << u"--main-version 0.90\x1b]0;"_s << kOk
                                               << u"Firmware: 0.90\\x1b]0; -> V1.03\n"_s << 0;
}

// The embedded file: sectors 12 to 31 of eight blocks each; block 5 is the
// fifth of sector 12.
void TestVekUpdate::faultsWhileSendingBlocks_data()
{
    faultColumns();
    // The same meta data again is harmless: a lost one costs a time-out.
    row("meta data unanswered three times") << "--no-reply 5:3" << kFailed << kFailedSays << 3 * 5000;
    row("meta data request lost once") << "--lose 5" << kOk << kCompletedSays << 5000;
    row("meta data NG") << "--ng 5" << kFailed << kFailedSays << 0;
    row("meta data after three time-outs") << past(5, 5000, 3) << kFailed << kFailedSays << 3 * 5000;
    row("sector setting unanswered three times") << "--no-reply 6:3" << kFailed << kFailedSays << 15000;
    row("sector setting NG three times") << "--ng 6:3" << kFailed << kFailedSays << 0;
    row("sector setting after three time-outs") << past(6, 5000, 3) << kFailed << kFailedSays << 15000;
    row("block unanswered three times") << "--no-reply 7:3@5" << kFailed << kFailedSays << 15000;
    row("block NG three times") << "--ng 7:3@5" << kFailed << kFailedSays << 0;
    row("block NG twice") << "--ng 7:2@5" << kOk << kCompletedSays << 0;
    row("block after three time-outs") << past(7, 5000, 3) << kFailed << kFailedSays << 15000;
    row("device gone after block 5") << "--vanish-after-block 5" << kFailed << kFailedSays << 15000;
    row("meta data NG one byte too long") << "--long-ng 5" << kFailed << kFailedSays << 0;
    row("sector setting NG one byte too long three times") << "--long-ng 6:3" << kFailed << kFailedSays << 0;
    row("block NG one byte too long three times") << "--long-ng 7:3@5" << kFailed << kFailedSays << 0;
    row("block request lost once") << "--lose 7@5" << kOk << kCompletedSays << 5000;
    // Block 5's answer comes two time-outs late, before the answers to its
    // resends, which are then stale; the next two block messages are lost.
    // However the updater's timers fall, the run must complete.
    row("late block reply, then lost blocks") << u"--late 7@5/%1 --lose 7:2@7"_s.arg(2 * scaled(5000)) << kOk
                                               << kCompletedSays << 20000;
}

void TestVekUpdate::faultsAfterTheBlocks_data()
{
    faultColumns();
    // The area status the device sends by itself: two sector restarts per update.
    row("area status withheld once") << "--no-reply 8" << kOk << kCompletedSays << 30000;
    row("area status NG three times") << "--ng 8:3" << kFailed << kFailedSays << 0;
    row("area status NG one byte too long three times") << "--long-ng 8:3" << kFailed << kFailedSays << 0;
    row("erase and write NG one byte too long three times") << "--long-ng 9:3" << kFailed << kFailedSays << 0;
    row("checksum NG one byte too long") << "--long-ng 10" << kFailed << kFailedSays << 0;
    row("one sector fails its status twice") << "--fail-sector 13:2" << kOk << kCompletedSays << 0;
    row("one sector fails its status three times") << "--fail-sector 13:3" << kFailed << kFailedSays << 0;
    row("area status after three time-outs") << past(8, 30000, 3) << kFailed << kFailedSays << 3 * 30000;
    row("erase and write unanswered three times") << "--no-reply 9:3" << kFailed << kFailedSays << 6000;
    row("erase and write NG three times") << "--ng 9:3" << kFailed << kFailedSays << 0;
    row("erase and write after three time-outs") << past(9, 2000, 3) << kFailed << kFailedSays << 6000;
    row("device gone after the last block") << "--vanish-after-block 160" << kFailed << kFailedSays << 6000;
    row("checksum unanswered three times") << "--no-reply 10:3" << kFailed << kFailedSays << 3 * 30000;
    row("checksum request lost once") << "--lose 10" << kOk << kCompletedSays << 30000;
    row("checksum NG") << "--ng 10" << kFailed << kFailedSays << 0;
    row("checksum after three time-outs") << past(10, 30000, 3) << kFailed << kFailedSays << 3 * 30000;
    // The restart: written, but not seen back.
    row("device gone after the restart") << "--no-return" << kLost << kLostSays << 15000;
    row("versions after the restart unanswered") << "--no-reply 1:always@3" << kLost << kLostSays << 15000;
    row("version request after the restart lost once") << "--lose 1@3" << kOk << kCompletedSays << 5000;
    row("version reply after the restart lost once") << "--no-reply 1@3" << kOk << kCompletedSays << 5000;
    // The device answered: not lost, but not updated either.
    row("versions after the restart NG") << "--ng 1@3" << kFailed << kFailedSays << 0;
    row("old version after the restart") << "--keep-version" << kFailed
        << "After the restart the device reports MAIN 1.00; the update wrote 1.03." << 0;
    // A restart request that never arrived: asked again while the update-mode ports stay.
    row("restart request lost once") << "--lose 11" << kOk << kCompletedSays << 3000;
    // A long OK must not stand for the device's NG over a wrongly stored flash.
    row("long checksum OK before the NG over a wrong flash") << "--store-wrong 13 --long-reply 10/2000/0" << kFailed
                                                             << kFailedSays << 0;
    // Back under other names: the device is the one new VEK of its model.
    row("back under another instance number") << "--return-instance 2" << kOk << kCompletedSays << 0;
}

// Which device a run takes, and what it says of it, with several connected.
// "written": per device, w for its model's file in its flash, - for nothing
// written, x for anything but its file (its row failed). "results": for
// update --all --json, instance:result of each row. Exit code -1: that of
// the first row that failed.
void TestVekUpdate::severalDevices_data()
{
    QTest::addColumn<QStringList>("devices"); // the emulators' options, one device each
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says"); // on stdout or stderr
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("results");

    const QStringList updateSt{u"update"_s, u"--yes"_s, u"--port"_s, u"VEK-ST"_s};
    const QStringList all{u"update"_s, u"--all"_s, u"--yes"_s, u"--json"_s};
    const QString mxInUpdateMode = u"--model MX --update-mode"_s;
    const QString oldSt = u"--model ST --main-version 0.90"_s;
    const QString alsaA = u"--model MX --port-names alsa"_s;
    const QString alsaB = u"--model MX --instance 2 --port-names alsa"_s;
    // A chosen port: the other device, left in update mode, is never taken for it.
    row("--port, another in update mode under its own update-mode name")
        << QStringList{mxInUpdateMode, oldSt} << updateSt << 2
        << "Error: A VEK is in update mode under \"Arvendale VEK Series-1" << "--" << "";
    row("--port, another in update mode under another instance")
        << QStringList{u"--model MX --instance 2 --update-mode"_s, oldSt} << updateSt << kOk << kCompletedSays << "-w"
        << "";
    row("check --port while another is in update mode") << QStringList{mxInUpdateMode, oldSt}
        << QStringList{u"check"_s, u"--port"_s, u"VEK-ST"_s} << kNewFirmware << "Model: VEK-ST" << "--" << "";
    // None chosen: nothing is written, and each device is named.
    row("check, two devices, none chosen") << QStringList{u"--model KN"_s, u"--model MX --instance 2"_s}
        << QStringList{u"check"_s} << 2 << "  VEK-MX  2  Arvendale VEK-MX 2-1" << "--" << "";
    row("update, two devices, none chosen")
        << QStringList{u"--model KN --main-version 0.90"_s, u"--model MX --main-version 0.90"_s}
        << QStringList{u"update"_s, u"--yes"_s} << 2 << "or update each of them with \"vek-update update --all\""
        << "--" << "";
    // Devices of one model told apart only by their order.
    row("--all, ALSA names, the first never back from its restart")
        << QStringList{alsaA + u" --main-version 0.90 --no-return"_s, alsaB + u" --main-version 1.00"_s} << all
        << kLost << "\"result\":\"failed\"" << "w-" << "1:failed 2:up-to-date";
    row("--all, ALSA names, the second to write")
        << QStringList{alsaA + u" --main-version 1.00"_s, alsaB + u" --main-version 0.90"_s} << all << kOk
        << "\"result\":\"updated\"" << "-w" << "1:up-to-date 2:updated";
    row("--all, ALSA names, new client numbers at each showing")
        << QStringList{alsaA + u" --main-version 0.90 --new-client-numbers"_s,
                       alsaB + u" --main-version 0.90 --new-client-numbers"_s}
        << all << kOk << "\"result\":\"updated\"" << "ww" << "1:updated 2:updated";
    row("--all, one back under another instance number")
        << QStringList{u"--model MX --main-version 0.90 --return-instance 3"_s,
                       u"--model MX --instance 2 --main-version 0.90"_s}
        << all << kOk << "\"result\":\"updated\"" << "ww" << "1:updated 2:updated";
    // Several written at once: each device by its own run, none by another's.
    const QStringList jobs = all + QStringList{u"--jobs"_s, u"4"_s};
    const QString alsaC = u"--model MX --instance 3 --port-names alsa --main-version 0.90"_s;
    row("--jobs, ALSA names, the first never back from its restart")
        << QStringList{alsaA + u" --main-version 0.90 --no-return"_s, alsaB + u" --main-version 1.00"_s} << jobs
        << kLost << "\"result\":\"failed\"" << "w-" << "1:failed 2:up-to-date";
    row("--jobs, ALSA names, new client numbers at each showing")
        << QStringList{alsaA + u" --main-version 0.90 --new-client-numbers"_s,
                       alsaB + u" --main-version 0.90 --new-client-numbers"_s, alsaC + u" --new-client-numbers"_s}
        << jobs << kOk << "\"result\":\"updated\"" << "www" << "1:updated 2:updated 3:updated";
    row("--jobs, one back under another instance number")
        << QStringList{u"--model MX --main-version 0.90 --return-instance 3"_s,
                       u"--model MX --instance 2 --main-version 0.90"_s}
        << jobs << kOk << "\"result\":\"updated\"" << "ww" << "1:updated 2:updated";
    row("--jobs, catalogue names, two of one model, two of one instance")
        << QStringList{u"--model MX --main-version 0.90"_s, u"--model MX --instance 2 --main-version 0.90"_s,
                       u"--model ST --main-version 0.90"_s, u"--model ST --instance 2 --main-version 0.90"_s}
        << jobs << kOk << "\"result\":\"updated\"" << "wwww" << "1:updated 1:updated 2:updated 2:updated";
    row("--jobs, ALSA names, a lost block, an NG erase, one never back")
        << QStringList{alsaA + u" --main-version 0.90 --lose 7@5"_s, alsaB + u" --main-version 0.90 --ng 9:3"_s,
                       alsaC + u" --no-return"_s, u"--model ST --main-version 0.90 --lose 7@9"_s}
        << jobs << -1 << "\"result\":\"failed\"" << "wxww" << "1:updated 1:updated 2:failed 3:failed";
    // The second of one update-mode name comes back after the first has
    // restarted: under the names the first left, which are its own now.
    row("--jobs, one update-mode name, the second back under the first's names")
        << QStringList{u"--model MX --instance 2 --main-version 0.90"_s,
                       u"--model ST --instance 2 --main-version 0.90 --entry-ms 3500"_s}
        << jobs << kOk << "\"result\":\"updated\"" << "ww" << "2:updated 2:updated";
    // A failure starts no other device; the one running beside it finishes.
    row("--jobs, --stop-on-error")
        << QStringList{u"--model MX --main-version 0.90 --ng 5"_s,
                       u"--model MX --instance 2 --main-version 0.90 --delay 7:5"_s, u"--model ST --main-version 0.90"_s}
        << QStringList{u"update"_s, u"--all"_s, u"--yes"_s, u"--json"_s, u"--jobs"_s, u"2"_s, u"--stop-on-error"_s}
        << kFailed << "\"result\":\"not-started\"" << "-w-" << "1:failed 1:not-started 2:updated";
    row("--jobs, catalogue names, one never back, one NG erase")
        << QStringList{u"--model MX --main-version 0.90 --no-return"_s,
                       u"--model MX --instance 2 --main-version 0.90 --ng 9:3"_s,
                       u"--model ST --main-version 0.90"_s}
        << jobs << -1 << "\"result\":\"failed\"" << "wxw" << "1:failed 1:updated 2:failed";
}

void TestVekUpdate::severalDevices()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(QString, written);
    QFETCH(QString, results);

    std::vector<std::unique_ptr<Emulator>> emulators;
    for (int i = 0; i < devices.size(); ++i) {
        emulators.push_back(std::make_unique<Emulator>(env, severalFlash(i)));
        QVERIFY(startDevice(*emulators.back(), devices[i].split(u' ', Qt::SkipEmptyParts)));
    }
    Run r = run(Program::Scaled, arguments + QStringList{u"--log"_s, path(u"trace.log"_s)}, {},
                int(devices.size()) * runBound(15000));
    r.trace = path(u"trace.log"_s);
    r.deviceLog = emulators.front()->log();
    const QList<QJsonObject> rows = jsonEvents(r.out, "device"_L1);
    if (exitCode < 0) {
        const auto failed = std::find_if(rows.begin(), rows.end(),
                                         [](const QJsonObject& o) { return o.value(u"code"_s).toInt() != 0; });
        exitCode = failed == rows.end() ? 0 : failed->value(u"code"_s).toInt();
        VERIFY_TOLD(exitCode != 0, r.story());
    }
    VERIFY_TOLD(r.ended && r.exitCode == exitCode && (r.out + r.err).contains(says), r.story());
    for (int i = 0; i < devices.size(); ++i) {
        const QStringList options = devices[i].split(u' ', Qt::SkipEmptyParts);
        const QString model = options.value(options.indexOf(u"--model"_s) + 1).toLower();
        const QByteArray file = embeddedSectors(u"vek_%1_main_v1.00.udf"_s.arg(model));
        const QByteArray flash = emulators[std::size_t(i)]->flash();
        VERIFY_TOLD(written[i] == u'w' ? flash == file : written[i] == u'x' ? flash != file : flash.isEmpty(),
                    u"device %1 (%2): %3 bytes written\n"_s.arg(i).arg(devices[i]).arg(flash.size()) + r.story());
    }
    if (!results.isEmpty()) {
        QStringList seen;
        for (const QJsonObject& o : rows)
            seen << u"%1:%2"_s.arg(o.value(u"instance"_s).toInt()).arg(o.value(u"result"_s).toString());
        seen.sort();
        VERIFY_TOLD(seen.join(u' ') == results, seen.join(u' ') + u'\n' + r.story());
    }
}

void TestVekUpdate::deviceFault()
{
    QFETCH(QString, faults);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(int, waitsMs);

    Emulator device(env, path(u"flash.bin"_s));
    QVERIFY(startDevice(device, kOldLv + faults.split(u' ', Qt::SkipEmptyParts)));
    const int bound = runBound(waitsMs);
    Run r = run(Program::Scaled, {u"update"_s, u"--yes"_s, u"--log"_s, path(u"trace.log"_s)}, {}, bound);
    r.trace = path(u"trace.log"_s);
    r.deviceLog = device.log();
    VERIFY_TOLD(r.ended, u"not ended within %1 ms\n"_s.arg(bound) + r.story());
    VERIFY_TOLD(r.exitCode == exitCode, r.story());
    VERIFY_TOLD((exitCode == kOk ? r.out : r.err).contains(says), r.story());
    // Success is said only at the end of a whole update, and never after a failure.
    VERIFY_TOLD(r.out.contains(kCompletedSays) == (exitCode == kOk), r.story());
    VERIFY_TOLD(!r.err.contains(u"QFSFileEngine"_s), r.story());
    if (r.exitCode == kOk)
        QVERIFY(device.flash() == embeddedSectors(kLvFile));
}

// The line of a refused --port names the command that recovers the device in
// update mode; once it has, the chosen device is written.
void TestVekUpdate::refusalSaysHowToRecoverTheOther()
{
    Emulator mx(env, severalFlash(0));
    Emulator st(env, severalFlash(1));
    QVERIFY(startDevice(mx, {u"--model"_s, u"MX"_s, u"--update-mode"_s}));
    QVERIFY(startDevice(st, {u"--model"_s, u"ST"_s, u"--main-version"_s, u"0.90"_s}));
    const QStringList updateSt{u"update"_s, u"--yes"_s, u"--port"_s, u"VEK-ST"_s};
    const Run refused = run(Program::Scaled, updateSt);
    static const QRegularExpression advice(u"\"vek-update update --port '([^']+)'\""_s);
    const QRegularExpressionMatch told = advice.match(refused.err);
    VERIFY_TOLD(refused.exitCode == 2 && told.hasMatch(), refused.story());

    const Run recovered = run(Program::Scaled, {u"update"_s, u"--yes"_s, u"--port"_s, told.captured(1)});
    VERIFY_TOLD(recovered.exitCode == kOk && recovered.err.contains(u"Recovering"_s), recovered.story());
    QVERIFY(mx.flash() == embeddedSectors(u"vek_mx_main_v1.00.udf"_s));
    QVERIFY(st.flash().isEmpty());

    const Run written = run(Program::Scaled, updateSt);
    VERIFY_TOLD(written.exitCode == kOk, written.story());
    QVERIFY(st.flash() == embeddedSectors(u"vek_st_main_v1.00.udf"_s));
}

// Each device that a check without --port lists is chosen by the --port text
// listed with it, under either naming scheme.
void TestVekUpdate::listedPortTextsChooseEachDevice()
{
    Emulator kn(env, severalFlash(0));
    Emulator mx(env, severalFlash(1));
    QVERIFY(startDevice(kn, {u"--model"_s, u"KN"_s}));
    QVERIFY(startDevice(mx, {u"--model"_s, u"MX"_s, u"--port-names"_s, u"alsa"_s}));
    const Run listed = run(Program::Real, {u"check"_s});
    static const QRegularExpression line(u"^  (VEK-\\w+)  \\d  .*  \\(--port \"(.+)\"\\)$"_s,
                                         QRegularExpression::MultilineOption);
    QStringList models;
    for (auto it = line.globalMatch(listed.err); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        models << m.captured(1);
        const Run chosen = run(Program::Real, {u"check"_s, u"--port"_s, m.captured(2)});
        VERIFY_TOLD(chosen.exitCode == kOk && chosen.out.contains(u"Model: "_s + m.captured(1)), chosen.story());
    }
    models.sort();
    VERIFY_TOLD(listed.exitCode == 2 && models == (QStringList{u"VEK-KN"_s, u"VEK-MX"_s}), listed.story());
}

// The keys that the README and the man page list are the ones vek-update
// gives, no more and no fewer.
void TestVekUpdate::jsonKeysAreDocumented_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("README") << u"README"_s;
    QTest::newRow("man page") << u"man"_s;
}

void TestVekUpdate::jsonKeysAreDocumented()
{
    QFETCH(QString, where);
    const JsonDocs docs = where == "README"_L1 ? JsonDocs::fromReadme(QStringLiteral(VEK_README_PATH))
                                               : JsonDocs::fromManPage(QStringLiteral(VEK_UPDATE_MAN_INCLUDE_PATH));
    QVERIFY2(docs.problem.isEmpty(), qPrintable(docs.problem));
    const auto keys = [](const auto& rows) {
        QStringList list;
        for (const auto& row : rows) {
            if (!row.key.isEmpty())
                list << QString(row.key);
        }
        list.sort();
        return list;
    };
    const QList<std::pair<QString, QStringList>> given{
        {u"phase"_s, keys(EventKeys::kPhases)},
        {u"outcome"_s, keys(EventKeys::kOutcomes)},
        {u"notice"_s, keys(EventKeys::kNotices)},
        {u"question"_s, keys(EventKeys::kQuestions)},
        {u"result"_s, keys(EventKeys::kResults)},
        {u"unread"_s, keys(EventKeys::kUnread)},
        {u"why"_s, keys(EventKeys::kPortReasons)},
        {u"mode"_s, QStringList{EventKeys::kModes[0], EventKeys::kModes[1]}},
    };
    for (const auto& [member, expected] : given) {
        QStringList documented = docs.values.value(member).values();
        documented.sort();
        QVERIFY2(documented == expected, qPrintable(u"%1: documented %2, given %3"_s.arg(
                                             member, documented.join(u", "_s), expected.join(u", "_s))));
        // Where a member holds a key, an event documents it.
        // C++17 lets no lambda capture a structured binding.
        const QString name = member;
        const bool held = std::any_of(docs.members.begin(), docs.members.end(),
                                      [&](const QSet<QString>& m) { return m.contains(name); });
        QVERIFY2(held, qPrintable(member));
    }
}

// Whole runs against the emulator in JSON: every event and member is
// documented, none says "" for no value, and each run tells the events and
// keys a script waits for. Devices: the emulators' options, one device each.
void TestVekUpdate::jsonOfRealRuns_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outline");

    const QString before = u"found:normal identified:VEK-LV versions[BOOT 1.00 -, MAIN 1.00 1.03]"_s;
    const QString written = u"phase:erasing phase:writing phase:rebooting versions[BOOT 1.00 -, MAIN 1.03 1.03]"_s;
    row("check, up to date") << QStringList{u"--model LV --main-version 1.03"_s} << QStringList{u"check"_s} << kOk
                             << "found:normal identified:VEK-LV versions[BOOT 1.00 -, MAIN 1.03 1.03] done:up-to-date";
    row("check, new firmware") << QStringList{u"--model LV --main-version 1.00"_s} << QStringList{u"check"_s}
                               << kNewFirmware
                               << before + u" done:new-firmware"_s;
    row("check, newer on the device") << QStringList{u"--model LV --main-version 1.05"_s} << QStringList{u"check"_s}
                                      << kOk << "found:normal identified:VEK-LV versions[BOOT 1.00 -, MAIN 1.05 1.03] "
                                                "notice:downgrade-possible done:device-newer";
    row("check, no device") << QStringList{} << QStringList{u"check"_s} << 3 << "error:not-detected";
    row("update") << QStringList{u"--model LV --main-version 1.00"_s} << QStringList{u"update"_s, u"--yes"_s} << kOk
                  << before + u' ' + written + u" done:completed"_s;
    // The versions after the restart are those before: said all the same.
    row("update --force") << QStringList{u"--model LV --main-version 1.03"_s}
                          << QStringList{u"update"_s, u"--yes"_s, u"--force"_s} << kOk
                          << u"found:normal identified:VEK-LV versions[BOOT 1.00 -, MAIN 1.03 1.03] notice:forcing "_s + written
                                 + u" done:completed"_s;
    row("update, blocks refused") << QStringList{u"--model LV --main-version 1.00 --ng 7:always"_s}
                                  << QStringList{u"update"_s, u"--yes"_s} << kFailed
                                  << before + u" phase:erasing phase:writing error:update-failed"_s;
    // Each device's end is a notice as it comes and a row at the end.
    row("update --all, one up to date, one failing")
        << QStringList{u"--model MX --main-version 1.00"_s, u"--model KN --main-version 0.90 --ng 7:always"_s}
        << QStringList{u"update"_s, u"--all"_s, u"--yes"_s} << kFailed
        << "found:normal identified:VEK-MX versions[BOOT 1.00 -, MAIN 1.00 1.00] notice:device-ended "
           "found:normal identified:VEK-KN versions[BOOT 1.00 -, MAIN 0.90 1.00] phase:erasing phase:writing notice:device-ended "
           "device:up-to-date/up-to-date device:failed/update-failed summary";
    // The file carries no boot area; the device in update mode names no model, so no file.
    row("list --versions") << QStringList{u"--model LV --main-version 1.00"_s, u"--model KN --instance 2 --update-mode"_s}
                           << QStringList{u"list"_s, u"--versions"_s} << kOk
                           << "device:normal[BOOT 1.00 -, MAIN 1.00 1.03] device:update[BOOT 1.00 -, MAIN 1.00 -]";
    // The second is no device: each of its ports says why.
    row("list, two devices of one model and instance") << QStringList{u"--model ST"_s, u"--model ST"_s}
                                                        << QStringList{u"list"_s} << kOk
                                                        << "device:normal port:pair-listed port:pair-listed";
}

void TestVekUpdate::jsonOfRealRuns()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, outline);

    const JsonDocs docs = JsonDocs::fromReadme(QStringLiteral(VEK_README_PATH));
    QVERIFY2(docs.problem.isEmpty(), qPrintable(docs.problem));
    std::vector<std::unique_ptr<Emulator>> emulators;
    for (int i = 0; i < devices.size(); ++i) {
        emulators.push_back(std::make_unique<Emulator>(env, severalFlash(i)));
        QVERIFY(startDevice(*emulators.back(), devices[i].split(u' ', Qt::SkipEmptyParts)));
    }
    Run r = run(Program::Scaled, arguments + QStringList{u"--json"_s, u"--log"_s, path(u"trace.log"_s)}, {},
                std::max<int>(1, int(devices.size())) * runBound(15000));
    r.trace = path(u"trace.log"_s);
    VERIFY_TOLD(r.ended && r.exitCode == exitCode, r.story());
    for (const QString& line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        VERIFY_TOLD(error.error == QJsonParseError::NoError, line);
        const QString why = docs.undocumented(event);
        VERIFY_TOLD(why.isEmpty(), why + u'\n' + line);
        // A device's ports are a pair of names.
        if (event.contains(u"ports"_s) && event.value(u"event"_s).toString() != "port"_L1)
            VERIFY_TOLD(portPair(event.value(u"ports"_s)), line);
    }
    const QString seen = ::outline(r.out);
    VERIFY_TOLD(seen == outline, u"outline: "_s + seen + u'\n' + r.story());
}

QTEST_GUILESS_MAIN(TestVekUpdate)
#include "TestVekUpdate.moc"
