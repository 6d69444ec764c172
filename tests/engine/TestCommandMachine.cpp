// The engine's decisions without timers or ports: each row feeds inputs to a
// fresh machine and compares the actions it asks for, as one line each.
#include "AllocationCount.h"
#include "CommandMachine.h"
#include "EngineIds.h"
#include "ModelFixture.h"

#include <QTest>

using fixture::hex;

namespace {

// Two sectors (numbers 12 and 13) of two 4-byte blocks each, data 01..10 hex.
void smallFile(UFData& data, const QString& name = QStringLiteral("MAIN"), quint16 firstSector = 12)
{
    // With 4-byte blocks each 8-byte sector takes two block messages, so a sector needs the
    // replies 6, 7, 7, 8 and 9.
    UFAreaData* area = fixture::addArea(data, hex("0A 0B"), 4);
    area->areaName = name;
    area->version = QStringLiteral("1.00");
    fixture::addSector(*area, firstSector, fixture::counting(8, 1), 0x5A);
    // Counting goes on from 9, so no byte value occurs in both sectors. The last arguments, 5A and
    // 5B, come back just before the F7 of the area setting messages, which lets the rows see which
    // sector was sent.
    fixture::addSector(*area, quint16(firstSector + 1), fixture::counting(8, 9), 0x5B);
}

// The files of the tables by name: "main" the small file, "dice" the same
// area named dice, "two" a main and a dice area, "no meta" an area without
// meta data, "none" no area at all.
void fileOf(UFData& data, const QString& kind)
{
    // The conditions build on each other, so their order matters: "two" adds MAIN here and Dice
    // further down, which makes MAIN area 0, and "no meta" empties the area added here. "none"
    // matches nothing and leaves the data without areas.
    if (kind == QLatin1String("main") || kind == QLatin1String("two") || kind == QLatin1String("no meta"))
        smallFile(data);
    if (kind == QLatin1String("dice"))
        smallFile(data, QStringLiteral("dice"));
    // Spelled "Dice" here and "dice" above; rows and tests expect the separate erase and write
    // requests for both spellings. Its sectors are 20 and 21, so their messages cannot be mistaken
    // for those of sectors 12 and 13.
    if (kind == QLatin1String("two"))
        smallFile(data, QStringLiteral("Dice"), 20);
    if (kind == QLatin1String("no meta"))
        data.areas[0]->metaData.clear();
}

// One line per action: "send F0 43 ...", "arm 1 5000", "done NG 3", "log <text>".
QString describe(const CommandMachine::Action& a)
{
    using Kind = CommandMachine::Action::Kind;
    // Meaningful for arming and stopping one time-out; the other kinds leave it unused.
    const int timeOut = a.timeOut == CommandMachine::TimeOut::One ? 1 : 2;
    switch (a.kind) {
    case Kind::Trace:
        return QStringLiteral("log ") + a.text;
    case Kind::Warning:
        return QStringLiteral("warn ") + a.text;
    case Kind::Announce:
        return QStringLiteral("request %1").arg(a.request);
    case Kind::Send:
        return QStringLiteral("send ") + QString::fromLatin1(a.message.toHex(' ').toUpper());
    case Kind::ArmTimeOut:
        return QStringLiteral("arm %1 %2").arg(timeOut).arg(a.ms);
    case Kind::StopTimeOut:
        return QStringLiteral("stop %1").arg(timeOut);
    case Kind::StopTimers:
        return QStringLiteral("stop all");
    case Kind::StartPolling:
        return QStringLiteral("poll %1").arg(a.ms);
    case Kind::StopPolling:
        return QStringLiteral("stop polling");
    case Kind::LookForPorts:
        // The three lookups get different words because a row must show which one was asked for: a
        // search, opening the ports, or opening the normal ports when an update starts over.
        if (a.lookup == CommandMachine::PortLookup::Search)
            return QStringLiteral("search ports");
        return a.lookup == CommandMachine::PortLookup::Open ? QStringLiteral("open ports")
                                                            : QStringLiteral("open normal ports");
    case Kind::Progress:
        return QStringLiteral("progress %1").arg(a.value);
    case Kind::Report:
        return QStringLiteral("done %1 %2").arg(a.error ? "NG" : "OK").arg(a.request);
    }
    return {};
}

// Plays the owner of the machine: carries nothing out, answers each report
// and each port search as told, and writes down every action.
class Driver
{
public:
    explicit Driver(const UFData* file) { machine.useFile(file); }

    // Works through a batch, then through the batch that its report or search led to, until one
    // comes back empty. So one input runs as far as the machine can go without a new reply, tick
    // or time-out: "task 1" passes the port lookup and its report and ends with the version
    // request out.
    void feed(CommandMachine::Actions actions)
    {
        while (!actions.empty()) {
            CommandMachine::Actions next;
            for (const CommandMachine::Action& a : actions) {
                // Once an answer has produced follow-up actions, nothing may be left in the
                // current batch; a further action would come out of order with them. The macro
                // leaves feed() at that point and marks the test as failed.
                QVERIFY2(next.empty(), "a report or a search ends its input");
                lines << describe(a);
                if (a.kind == CommandMachine::Action::Kind::Report) {
                    // While holding, the report is written down but not answered, as if the
                    // listener had not returned yet. A later report replaces the held one, so
                    // "release" answers the latest.
                    if (holding) {
                        held = a.report;
                        continue;
                    }
                    // Each answered report takes one queued answer, successes included, and 0 when
                    // the queue is empty. A row must therefore queue an answer after the reports
                    // that should not get it.
                    next = machine.reportAnswered(a.report, answers.isEmpty() ? 0 : answers.takeFirst());
                } else if (a.kind == CommandMachine::Action::Kind::LookForPorts
                           && a.lookup != CommandMachine::PortLookup::NormalPorts) {
                    // The lookup for the normal ports gets no answer; the machine's further
                    // actions follow it in the same batch.
                    next = machine.portSearchDone(portsThere, pairStays);
                }
            }
            actions = std::move(next);
        }
    }

    // Reads one input, a verb and its numbers separated by single spaces. A missing number reads
    // as 0, so "reply 4" is a reply with status 0, a confirmation, and "reply 7 1" is a refusal.
    void run(const QString& input)
    {
        const QStringList w = input.split(QLatin1Char(' '));
        auto n = [&](int i) { return w.value(i).toInt(); };
        const QString& verb = w[0];
        if (verb == QLatin1String("task")) {
            feed(machine.startTask(n(1)));
        } else if (verb == QLatin1String("reply")) {
            // The echo fields keep their defaults unless the input names them. "reply 7" thus
            // confirms whichever block is in flight, while "reply 7 0 block 1" says that it
            // belongs to block 1.
            DeviceReply reply;
            reply.cmdId = n(1);
            reply.status = static_cast<quint8>(n(2));
            if (w.value(3) == QLatin1String("block"))
                reply.echoedBlock = n(4);
            if (w.value(3) == QLatin1String("sector"))
                reply.echoedSector = n(4);
            feed(machine.reply(reply));
        } else if (verb == QLatin1String("replies")) { // replies N times: confirmed steps
            for (int i = 0; i < n(2); ++i)
                run(QStringLiteral("reply %1").arg(n(1)));
        } else if (verb == QLatin1String("timeout")) {
            feed(machine.timeOut(n(1) == 1 ? CommandMachine::TimeOut::One : CommandMachine::TimeOut::Two));
        } else if (verb == QLatin1String("ticks")) {
            for (int i = 0; i < n(1); ++i)
                feed(machine.pollTick());
        } else if (verb == QLatin1String("appeared")) {
            feed(machine.portsAppeared());
        } else if (verb == QLatin1String("ports")) { // on, off, or stay: not found, the open pair still there
            // "stay" sets both flags: the search finds nothing and the pair already open is still
            // there. "off" clears both.
            portsThere = w.value(1) == QLatin1String("on");
            pairStays = w.value(1) == QLatin1String("stay");
        } else if (verb == QLatin1String("answer")) {
            answers << n(1);
        } else if (verb == QLatin1String("hold")) {
            holding = true;
        } else if (verb == QLatin1String("release")) {
            // Holding ends before the answer is given, so that reports in the actions that follow
            // are answered at once and not held again.
            holding = false;
            feed(machine.reportAnswered(held, answers.isEmpty() ? 0 : answers.takeFirst()));
        } else if (verb == QLatin1String("clear")) {
            // Empties the record only. The machine keeps its state and the driver its port flags
            // and queued answers, so a row can run up to a point and compare just what comes after
            // it.
            lines.clear();
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown input: ") + input));
        }
    }

    CommandMachine machine;
    QStringList lines;
    bool portsThere = true;
    bool pairStays = false;
    QList<int> answers;
    bool holding = false;
    quint64 held = 0;
};

// The lines that begin with one of the prefixes; all when there are none.
QStringList kept(const QStringList& lines, const QStringList& prefixes)
{
    // An empty prefix list means that the row compares the complete record, trace lines and timers
    // included.
    if (prefixes.isEmpty())
        return lines;
    QStringList out;
    for (const QString& line : lines) {
        for (const QString& prefix : prefixes) {
            if (line.startsWith(prefix)) {
                out << line;
                // Stops at the first match, so a line that fits two prefixes is taken once.
                // Prefixes are matched at the start of the line: "request" does not pick up "log
                // ---> request".
                break;
            }
        }
    }
    return out;
}

// Reports and requests only: the shape of a run.
const QStringList kFlow = {QStringLiteral("request"), QStringLiteral("done")};

QStringList times(const QString& line, int count)
{
    return QStringList(count, line);
}

// The update task started: the update-mode entry sent, the port search on.
QStringList updateUntilSearch()
{
    return {QStringLiteral("task 2"), QStringLiteral("clear")};
}

// The update task up to the versions read, the transfer's first request out.
QStringList updateUntilTransfer()
{
    // The tick finds the ports, 4 is the model name, 2 the confirmation of the update mode and 1
    // the versions. The order counts: a 2 before the 4 ends the task as a failure. After the last
    // reply the meta data request is out, number 5 for one area and 12 for two.
    return {QStringLiteral("task 2"), QStringLiteral("ticks 1"), QStringLiteral("reply 4"),
            QStringLiteral("reply 2"), QStringLiteral("reply 1"), QStringLiteral("clear")};
}

// One sector of the small file written: its setting, two blocks, its status, its erase and write.
QStringList sectorReplies()
{
    return {QStringLiteral("reply 6"), QStringLiteral("reply 7"), QStringLiteral("reply 7"),
            QStringLiteral("reply 8"), QStringLiteral("reply 9")};
}

// What kFlow keeps of sectors written without a failure. It begins with the request of the
// setting, so the caller supplies what comes before it, and it ends with the last erase and write,
// leaving out the request that follows.
QStringList sectorDones(int sectors)
{
    QStringList out;
    for (int s = 0; s < sectors; ++s) {
        out << "request 6" << "done OK 6";
        out << "request 7" << "done OK 7" << "request 7" << "done OK 7";
        out << "request 8" << "done OK 8" << "request 9" << "done OK 9";
    }
    return out;
}

} // namespace

// Checks the machine through its action lists alone, so replies, ticks and time-outs come exactly
// when a row says so. requestCommand() looks at the complete actions of one step, inputs() at the
// course of a run, and untraced() repeats the rows of inputs() with the trace off. The remaining
// tests cover what a row cannot express: allocations, a file with two areas and version lists in a
// reply.
class TestCommandMachine : public QObject
{
    Q_OBJECT
private slots:
    void requestCommand_data();
    void requestCommand();
    void inputs_data();
    void inputs();
    void untraced_data() { inputs_data(); }
    void untraced();
    void blocksTakeNoAllocation();
    void twoAreas();
    void versionsAfterRestart();
};

// Each request as its process issues it: the process's trace line, the
// request's, the bytes sent and the time-out armed, up to the next process.
void TestCommandMachine::requestCommand_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QStringList>("actions");
    // Process lines begin with a line break inside the text. requestCommand() uses this same
    // beginning to find where a step ends.
    const QString sect = QStringLiteral("log \n*** process -- ");
    // The same way into the transfer as updateUntilTransfer(), but without "clear", because
    // requestCommand() looks for the step in the whole record.
    const QStringList transfer = {"task 2", "ticks 1", "reply 4", "reply 2", "reply 1"};
    // Ends with the area status confirmed, so the erase request is already out: 9 for the main
    // file, 13 for the dice file. Rows that use it need no further reply to see that step.
    const QStringList firstSector = transfer + QStringList{"reply 5", "reply 6", "reply 7", "reply 7", "reply 8"};

    // The end of a task is a step of its own: the machine goes to eProcess_None first and reports
    // afterwards. A listener that starts a task in the report thus finds the old one finished.
    QTest::newRow("0 none") << "main" << QStringList{"task 1", "reply 1"}
                            << QStringList{sect + "eProcess_None", "done OK 1"};
    // This request is guarded by time-out 2, not 1. The port search and the model name request run
    // meanwhile, and the 61000 ms cover them as well.
    QTest::newRow("1 update mode entry")
        << "main" << QStringList{"task 2"}
        << QStringList{sect + "eProcess_UpdateModeEntryRequest", "request 2", "log ---> request -- eCmd_UpdateModeEntry",
                       "send F0 43 30 3E 14 00 70 0A 01 F7", "log   startTimeOut2 : id=2 time=61000", "arm 2 61000"};
    // Entering the search looks for nothing yet; it just starts the polling, and the first lookup
    // comes with a tick or with news of ports.
    QTest::newRow("2 port search") << "main" << QStringList{"task 2"}
                                   << QStringList{sect + "eProcess_PortSearch", "poll 3000"};
    // The first model-name request goes out at once.
    QTest::newRow("3 model name")
        << "main" << QStringList{"task 2", "ticks 1"}
        << QStringList{sect + "eProcess_ModelNameRequest", "poll 1000", "request 4", "log ---> request -- eCmd_ModelName",
                       "send F0 43 30 3E 14 00 70 01 F7"};
    // Time-out 1 is armed after the message has gone out, in this order in each row that sends and
    // waits. The reply or the time-out then decides the next step.
    QTest::newRow("4 version number")
        << "main" << QStringList{"task 1"}
        << QStringList{sect + "eProcess_VersionNumberRequest", "request 1", "log ---> request -- eCmd_VersionNumber",
                       "send F0 43 30 3E 14 00 70 02 F7", "log   startTimeOut1 : id=1 time=5000", "arm 1 5000"};
    // The file's two meta data bytes 0A 0B follow the command byte 01 and are filled up with zeros
    // to eight bytes. The trace names the area by its index, here 0.
    QTest::newRow("5 meta data") << "main" << transfer
                                 << QStringList{sect + "eProcess_MetaDataTransmit", "request 5",
                                                "log ---> request -- eCmd_MetaDataTransmit area=0",
                                                "send F0 43 00 3E 00 0B 14 00 70 01 0A 0B 00 00 00 00 00 00 7A F7",
                                                "log   startTimeOut1 : id=5 time=5000", "arm 1 5000"};
    QTest::newRow("6 area setting")
        << "main" << (transfer + QStringList{"reply 5"})
        << QStringList{sect + "eProcess_UpdateAreaSettingRequest------------------", "request 6",
                       "log ---> request -- eCmd_UpdateAreaSetting area=0 sector=0",
                       "send F0 43 30 3E 14 00 70 03 00 00 0C 00 00 00 00 08 00 5A F7",
                       "log   startTimeOut1 : id=6 time=5000", "arm 1 5000"};
    // The trace counts sectors from 0 within the area, while the message carries the sector's own
    // number: sector=1 goes out as 0D, which is 13.
    QTest::newRow("6 area setting, second sector")
        << "main" << (firstSector + QStringList{"reply 9"})
        << QStringList{sect + "eProcess_UpdateAreaSettingRequest------------------", "request 6",
                       "log ---> request -- eCmd_UpdateAreaSetting area=0 sector=1",
                       "send F0 43 30 3E 14 00 70 03 00 00 0D 00 00 00 00 08 00 5B F7",
                       "log   startTimeOut1 : id=6 time=5000", "arm 1 5000"};
    // Blocks are counted from 0 in the trace and from 1 in the message: block=0 is sent as 00 00
    // 01, followed by the data 01 to 04.
    QTest::newRow("7 block")
        << "main" << (transfer + QStringList{"reply 5", "reply 6"})
        << QStringList{sect + "eProcess_UpdateDataTransmit sect=0 block=0", "request 7",
                       "log ---> request -- eCmd_UpdateDataTransmit area=0 sector=0 block=0",
                       "send F0 43 00 3E 00 0E 14 00 70 05 00 00 01 01 02 03 04 00 00 00 00 00 F7",
                       "log   startTimeOut1 : id=7 time=5000", "arm 1 5000"};
    // The next block is sent as 00 00 02 with the data 05 to 08. The number in the message is also
    // the one that a stale reply is compared with.
    QTest::newRow("7 second block")
        << "main" << (transfer + QStringList{"reply 5", "reply 6", "reply 7"})
        << QStringList{sect + "eProcess_UpdateDataTransmit sect=0 block=1", "request 7",
                       "log ---> request -- eCmd_UpdateDataTransmit area=0 sector=0 block=1",
                       "send F0 43 00 3E 00 0E 14 00 70 05 00 00 02 05 06 07 08 00 00 00 00 6F F7",
                       "log   startTimeOut1 : id=7 time=5000", "arm 1 5000"};
    // The device reports by itself: nothing is sent.
    QTest::newRow("8 area status") << "main" << (transfer + QStringList{"reply 5", "reply 6", "reply 7", "reply 7"})
                                   << QStringList{sect + "eProcess_UpdateAreaStatus", "request 8",
                                                  "log ---> request -- eCmd_UpdateAreaStatus",
                                                  "log   startTimeOut1 : id=8 time=30000", "arm 1 30000"};
    // For an area not named dice, one request covers erasing and writing and gets 2000 ms. It
    // names the sector by its number, 0C for 12.
    QTest::newRow("9 erase and write")
        << "main" << firstSector
        << QStringList{sect + "eProcess_SectorEraseAndUpdateRequest", "request 9",
                       "log ---> request -- eCmd_SectorEraseAndUpdate", "send F0 43 30 3E 14 00 70 07 00 00 0C F7",
                       "log   startTimeOut1 : id=9 time=2000", "arm 1 2000"};
    // Both sectors must have been erased and written before the checksum goes out, so the row
    // feeds the whole reply cycle of the second sector after the first one's 9.
    QTest::newRow("10 checksum") << "main"
                                 << (firstSector + QStringList{"reply 9", "reply 6", "reply 7", "reply 7", "reply 8",
                                                               "reply 9"})
                                 << QStringList{sect + "eProcess_ChecksumNotify", "request 10",
                                                "log ---> request -- eCmd_ChecksumNotify",
                                                "send F0 43 10 3E 14 00 70 08 00 00 78 F7",
                                                "log   startTimeOut1 : id=10 time=30000", "arm 1 30000"};
    // No time-out is armed, since no reply is awaited. The restart counts as done when a later
    // port search finds the ports, and that search has a limit of its own.
    QTest::newRow("11 restart") << "main" << QStringList{"task 3"}
                                << QStringList{sect + "eProcess_RestartRequest", "request 11",
                                               "log ---> request -- eCmd_Restart", "send F0 43 30 3E 14 00 70 0A 02 F7"};
    // With two areas, one message carries the meta data of both, eight bytes each, before the
    // areas are sent one by one. The single-area rows go straight to request 5.
    QTest::newRow("12 compound meta data")
        << "two" << transfer
        << QStringList{sect + "eProcess_CompoundMetaDataTransmit", "request 12",
                       "log ---> request -- eCmd_CompoundMetaDataTransmit",
                       "send F0 43 00 3E 00 13 14 00 70 03 0A 0B 00 00 00 00 00 00 0A 0B 00 00 00 00 00 00 63 F7",
                       "log   startTimeOut1 : id=12 time=5000", "arm 1 5000"};
    // A dice area has separate steps, so this time-out is 1000 ms instead of the 2000 ms for the
    // combined request.
    QTest::newRow("13 erase") << "dice" << firstSector
                              << QStringList{sect + "eProcess_SectorEraseRequest", "request 13",
                                             "log ---> request -- eCmd_SectorErase",
                                             "send F0 43 30 3E 14 00 70 05 00 00 0C F7",
                                             "log   startTimeOut1 : id=13 time=1000", "arm 1 1000"};
    // The write goes out only after the erase is confirmed, hence the added "reply 13". Both
    // requests name the same sector.
    QTest::newRow("14 write") << "dice" << (firstSector + QStringList{"reply 13"})
                              << QStringList{sect + "eProcess_SectorUpdateRequest", "request 14",
                                             "log ---> request -- eCmd_SectorUpdate",
                                             "send F0 43 30 3E 14 00 70 06 00 00 0C F7",
                                             "log   startTimeOut1 : id=14 time=1000", "arm 1 1000"};
    // This step has no "---> request" line between the announcement and the message, unlike the
    // other requests that send something.
    QTest::newRow("15 model id") << "main" << QStringList{"task 0"}
                                 << QStringList{sect + "eProcess_ModelIdRequest", "request 15",
                                                "send F0 43 30 3E 18 00 00 00 00 F7",
                                                "log   startTimeOut1 : id=15 time=5000", "arm 1 5000"};
    // A step with nothing to send fails at once instead of waiting for a reply that cannot come.
    QTest::newRow("meta data, none in the area")
        << "no meta" << transfer
        << QStringList{sect + "eProcess_MetaDataTransmit", "request 5",
                       "log ---> request -- eCmd_MetaDataTransmit area=0",
                       "warn   request 5: nothing to send (area=0 sector=0 block=0)", "log          --- NG", "stop all"};
    // Without areas the request ends before its line.
    QTest::newRow("meta data, no areas") << "none" << transfer
                                         << QStringList{sect + "eProcess_MetaDataTransmit", "request 5",
                                                        "log          --- NG", "stop all"};
}

// Runs the inputs, cuts the named step out of the record and compares it whole. A missing, extra
// or reordered action within the step therefore fails the row.
void TestCommandMachine::requestCommand()
{
    QFETCH(QString, file);
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, actions);
    UFData data;
    fileOf(data, file);
    Driver d(&data);
    for (const QString& input : inputs)
        d.run(input);
    // From the process's line (its last time) to the next process's.
    const int from = int(d.lines.lastIndexOf(actions.first()));
    // The last occurrence is needed because a step can run more than once: in the row for the
    // second sector the same process line is there for both sectors. If it is missing, the message
    // shows the whole record.
    QVERIFY2(from >= 0, qPrintable(d.lines.join(u'|')));
    QStringList entry{d.lines[from]};
    // Stops at the next process line, or at the end of the record when the step is the last one.
    for (int i = from + 1; i < d.lines.size() && !d.lines[i].startsWith(QLatin1String("log \n*** process")); ++i)
        entry << d.lines[i];
    QCOMPARE(entry, actions);
}

// (inputs from a fresh machine with the small file) -> the actions, or those
// of them that begin with the kept prefixes.
void TestCommandMachine::inputs_data()
{
    // A row with an empty "keep" fixes each action and its order. Rows about the course of a run
    // keep just a few kinds, so that a change in trace wording or timers does not break them.
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QStringList>("keep");
    QTest::addColumn<QStringList>("actions");

    // ---- tasks and the port search ----
    QTest::newRow("identify, ports open")
        << QStringList{"task 0", "reply 15"} << QStringList{}
        << QStringList{"stop all", "open ports", "done OK 3", "log \n*** process -- eProcess_ModelIdRequest",
                       "request 15", "send F0 43 30 3E 18 00 00 00 00 F7", "log   startTimeOut1 : id=15 time=5000",
                       "arm 1 5000", "log   stopTimeOut1 : id=15", "stop 1", "stop all",
                       "log \n*** process -- eProcess_None", "done OK 15"};
    // Identification opens the ports once and fails at once when they are missing. It does not
    // poll, unlike the searches in the update and restart tasks.
    QTest::newRow("identify, no ports")
        << QStringList{"ports off", "task 0"} << QStringList{}
        << QStringList{"stop all", "open ports", "stop all", "log \n*** process -- eProcess_None", "done NG 3"};
    // Two resends after time-outs, then the failure.
    QTest::newRow("identify, device silent")
        << QStringList{"task 0", "timeout 1", "timeout 1", "timeout 1"} << QStringList{"request", "done", "log   asking"}
        << QStringList{"done OK 3", "request 15", "log   asking again, 1 more time(s) after this",
                       "request 15", "log   asking again, 0 more time(s) after this", "request 15", "done NG 15"};
    QTest::newRow("version check reads the versions")
        << QStringList{"task 1", "reply 1"} << kFlow << QStringList{"done OK 3", "request 1", "done OK 1"};
    // A refusal is an answer from the device, so it is not asked again; a silent device gets two
    // more requests, as the row before last shows.
    QTest::newRow("version refused: final at once")
        << QStringList{"task 1", "reply 1 3"} << kFlow << QStringList{"done OK 3", "request 1", "done NG 1"};
    // Numbers outside the four tasks 0 to 3 give no action, not even the "stop all" that begins
    // the others, so a running task is left alone.
    QTest::newRow("task 4 starts nothing") << QStringList{"task 4", "task -1"} << QStringList{} << QStringList{};
    QTest::newRow("update: entry, then the search")
        << QStringList{"task 2"} << QStringList{}
        << QStringList{"stop all", "log \n*** process -- eProcess_UpdateModeEntryRequest", "request 2",
                       "log ---> request -- eCmd_UpdateModeEntry", "send F0 43 30 3E 14 00 70 0A 01 F7",
                       "log   startTimeOut2 : id=2 time=61000", "arm 2 61000",
                       "log \n*** process -- eProcess_PortSearch", "poll 3000"};
    // Each tick is one lookup, and the fifth without a result ends the task: at 3000 ms per tick,
    // about 15 seconds. Time-out 2 is stopped along with the rest because the update-mode entry
    // armed it and it would otherwise still be running.
    QTest::newRow("update: five failed ticks")
        << (updateUntilSearch() + QStringList{"ports off", "ticks 4", "clear", "ticks 1"}) << QStringList{}
        << QStringList{"log --- port search step (tick)", "request 3", "log ---> request -- eCmd_PortSearch",
                       "search ports", "stop 1", "stop 2", "stop polling",
                       "log <--- notify -- eProcess_PortSearch task3", "log          --- NG", "stop all",
                       "log \n*** process -- eProcess_None", "done NG 3"};
    // Found on a tick: the model-name search starts with its first request,
    // and that tick counts nothing down.
    QTest::newRow("update: found on a tick")
        << (updateUntilSearch() + QStringList{"ports off", "ticks 2", "ports on", "clear", "ticks 1"})
        << QStringList{}
        << QStringList{"log --- port search step (tick)", "request 3", "log ---> request -- eCmd_PortSearch",
                       "search ports", "stop polling", "log <--- notify -- eProcess_PortSearch task3",
                       "log          --- OK", "done OK 3", "log \n*** process -- eProcess_ModelNameRequest", "poll 1000",
                       "request 4", "log ---> request -- eCmd_ModelName", "send F0 43 30 3E 14 00 70 01 F7"};
    // The first name request went out on the tick that found the ports. Five ticks bring five
    // more, six in all, and the fifth also ends the task, without another interval for a reply.
    QTest::newRow("update: model name count runs out after five more")
        << (updateUntilSearch() + QStringList{"ticks 1", "clear", "ticks 5"}) << kFlow
        << (times("request 4", 5) + QStringList{"done NG 4"});
    // The confirmation counts only after the name has been read. Coming first it ends the task,
    // and the failure is reported under 4, the request being waited for, not under 2.
    QTest::newRow("update: confirmation before the name")
        << (updateUntilSearch() + QStringList{"ticks 1", "clear", "reply 2"}) << QStringList{}
        << QStringList{"log   stopTimeOut2 : id=4 ", "stop 2", "log <--- notify -- eCmd_UpdateModeEntry",
                       "log          --- NG", "stop all", "log \n*** process -- eProcess_None", "done NG 4"};
    // The name stops the polling, the confirmation stops time-out 2, and then the versions are
    // requested. There is no "done" line for either reply: the listener hears nothing of these
    // steps when they succeed.
    QTest::newRow("update: name, then confirmation")
        << (updateUntilSearch() + QStringList{"ticks 1", "clear", "reply 4", "reply 2"}) << QStringList{}
        << QStringList{"stop polling", "log <--- notify -- eCmd_ModelName", "log   stopTimeOut2 : id=4 ", "stop 2",
                       "log <--- notify -- eCmd_UpdateModeEntry", "log \n*** process -- eProcess_VersionNumberRequest",
                       "request 1", "log ---> request -- eCmd_VersionNumber", "send F0 43 30 3E 14 00 70 02 F7",
                       "log   startTimeOut1 : id=1 time=5000", "arm 1 5000"};
    // Time-out 2 was armed with the update-mode entry and still runs here. When it fires the task
    // fails at once, even though polling ticks are left.
    QTest::newRow("update: time-out 2 while waiting for the name")
        << (updateUntilSearch() + QStringList{"ticks 1", "clear", "timeout 2"}) << QStringList{}
        << QStringList{"log slotTimeOut2 : 4\n", "stop all", "log          --- NG", "stop all",
                       "log \n*** process -- eProcess_None", "done NG 4"};
    // A search step on news of ports neither counts down nor fails the search.
    QTest::newRow("restart: port news, nothing found, then found")
        << QStringList{"task 3", "ports off", "appeared", "appeared", "ports on", "clear", "appeared"}
        << QStringList{}
        << QStringList{"log --- port search step (port notification)", "request 3",
                       "log ---> request -- eCmd_PortSearch", "search ports", "stop polling",
                       "log <--- notify -- eProcess_PortSearch task4", "log          --- OK", "done OK 3",
                       "log \n*** process -- eProcess_VersionNumberRequest", "request 1",
                       "log ---> request -- eCmd_VersionNumber", "send F0 43 30 3E 14 00 70 02 F7",
                       "log   startTimeOut1 : id=1 time=5000", "arm 1 5000"};
    // Two notifications in a row give two complete lookups; the second is not merged with the
    // first or put off to the next tick.
    QTest::newRow("port news: a search step at once, each time")
        << QStringList{"task 3", "ports off", "clear", "appeared", "appeared"} << QStringList{}
        << QStringList{"log --- port search step (port notification)", "request 3",
                       "log ---> request -- eCmd_PortSearch", "search ports",
                       "log --- port search step (port notification)", "request 3",
                       "log ---> request -- eCmd_PortSearch", "search ports"};
    // During a version request news of ports changes nothing: no lookup, no trace line, and the
    // request stays in flight.
    QTest::newRow("port news outside a search") << QStringList{"task 1", "clear", "appeared"}
                                                << QStringList{} << QStringList{};
    // Update-mode ports still there: the restart is asked again on a tick, not on news of ports, twice at most.
    QTest::newRow("restart: update-mode ports stay")
        << QStringList{"task 3", "ports stay", "clear", "appeared", "ticks 5"}
        << QStringList{"request", "send", "done"}
        << QStringList{"request 3", "request 3", "request 11", "send F0 43 30 3E 14 00 70 0A 02 F7", "request 3",
                       "request 11", "send F0 43 30 3E 14 00 70 0A 02 F7", "request 3", "request 3", "request 3",
                       "done NG 3"};

    // ---- the transfer ----
    QTest::newRow("whole transfer of the small file")
        << (updateUntilTransfer() + QStringList{"reply 5"} + sectorReplies() + sectorReplies()
            + QStringList{"reply 10"})
        << QStringList{"request", "done", "progress"}
        << (QStringList{"done OK 5", "request 6", "done OK 6", "request 7", "done OK 7",
                        "progress 1", "request 7", "done OK 7", "progress 2", "request 8", "done OK 8",
                        "request 9", "done OK 9", "request 6", "done OK 6", "request 7", "done OK 7",
                        "progress 3", "request 7", "done OK 7", "progress 4", "request 8",
                        "done OK 8", "request 9", "done OK 9", "request 10", "done OK 10"});
    // A refusal and a time-out use up the same two resends. The listener hears nothing of them:
    // after three requests there is one "done OK 7", and progress moves by one.
    QTest::newRow("block fails twice, then goes")
        << (updateUntilTransfer() + QStringList{"reply 5", "reply 6", "reply 7 1", "timeout 1", "reply 7"})
        << QStringList{"request", "done", "progress", "log          --- NG"}
        << QStringList{"done OK 5", "request 6", "done OK 6", "request 7", "log          --- NG",
                       "request 7", "log          --- NG", "request 7", "done OK 7", "progress 1", "request 7"};
    // The third failure in a row is final and reported. A block is thus sent three times at most
    // before the transfer ends.
    QTest::newRow("block fails three times")
        << (updateUntilTransfer() + QStringList{"reply 5", "reply 6", "clear", "reply 7 1", "reply 7 1", "reply 7 1"})
        << kFlow << QStringList{"request 7", "request 7", "done NG 7"};
    // A failed status sends the sector again from its setting, uncounted.
    QTest::newRow("area status fails once")
        << (updateUntilTransfer()
            + QStringList{"reply 5", "reply 6", "reply 7", "reply 7", "reply 8 1", "reply 6", "reply 7", "reply 7",
                          "reply 8"})
        << QStringList{"request", "done", "progress"}
        << QStringList{"done OK 5", "request 6", "done OK 6", "request 7", "done OK 7", "progress 1",
                       "request 7", "done OK 7", "progress 2", "request 8", "request 6", "done OK 6", "request 7",
                       "done OK 7", "request 7", "done OK 7", "request 8", "done OK 8", "request 9"};
    // The failures are counted for the sector, not for the pass: the confirmed setting and blocks
    // in between do not reset the count, and the third bad status ends the transfer.
    QTest::newRow("area status fails three times")
        << (updateUntilTransfer()
            + QStringList{"reply 5", "replies 6 1", "replies 7 2", "reply 8 1", "reply 6", "replies 7 2", "reply 8 1",
                          "reply 6", "replies 7 2", "clear", "reply 8 1"})
        << QStringList{} << QStringList{"log   stopTimeOut1 : id=8", "stop 1", "log          --- NG", "stop all",
                                        "log \n*** process -- eProcess_None", "done NG 8"};
    // Only the erase and write request is repeated, not the sector's data, in contrast to a failed
    // area status, which sends the blocks again.
    QTest::newRow("erase and write fails three times")
        << (updateUntilTransfer() + QStringList{"reply 5", "reply 6", "reply 7", "reply 7", "reply 8", "clear",
                                                "timeout 1", "timeout 1", "timeout 1"})
        << kFlow << QStringList{"request 9", "request 9", "done NG 9"};
    // A lost meta data message is sent again; a refused one is final.
    QTest::newRow("meta data lost, then refused")
        << (updateUntilTransfer() + QStringList{"timeout 1", "reply 5 1"}) << kFlow
        << QStringList{"request 5", "done NG 5"};
    // A refused checksum is not repeated by the machine itself. The failure is reported, and the
    // listener's answer decides whether the area is written again.
    QTest::newRow("checksum refused") << (updateUntilTransfer() + QStringList{"reply 5"} + sectorReplies()
                                          + sectorReplies() + QStringList{"clear", "reply 10 1"})
                                      << kFlow << QStringList{"done NG 10"};

    // ---- replies the step does not read ----
    // A late reply of the block before confirms nothing and keeps the time-out.
    QTest::newRow("stale block reply")
        << (updateUntilTransfer()
            + QStringList{"reply 5", "reply 6", "reply 7", "clear", "reply 7 0 block 1", "timeout 1"})
        << QStringList{"log   stale", "request", "done"}
        << QStringList{"log   stale reply 7: echoes 1, 2 is in flight; ignored", "request 7"};
    // Request 6 is in flight, so the replies 9 and 1 belong to other steps and leave no line at
    // all. Time-out 1 must stay armed through them: when it fires, the setting is sent again as if
    // nothing had come in.
    QTest::newRow("stray reply keeps the guard")
        << (updateUntilTransfer() + QStringList{"reply 5", "clear", "reply 9", "reply 1", "timeout 1"})
        << QStringList{"log", "request", "done"}
        << QStringList{"log slotTimeOut : 6\n", "log          --- NG",
                       "log \n*** process -- eProcess_UpdateAreaSettingRequest------------------", "request 6",
                       "log ---> request -- eCmd_UpdateAreaSetting area=0 sector=0",
                       "log   startTimeOut1 : id=6 time=5000"};
    // The restart task is searching for ports and waits for no reply. The time-out is noted in the
    // trace but uses up no resend and does not end the search.
    QTest::newRow("time-out nobody waits for")
        << QStringList{"task 3", "clear", "timeout 1"} << QStringList{} << QStringList{"log slotTimeOut : 3\n"};
    // Task 1 has ended, so a repeated reply is traced under eProcess_None. It must not lead to a
    // second report.
    QTest::newRow("reply after the end") << QStringList{"task 1", "reply 1", "clear", "reply 1"} << QStringList{}
                                         << QStringList{"log <--- notify -- eProcess_None"};

    // ---- the listener's answers ----
    QTest::newRow("retry of a failed search starts the update over")
        << (updateUntilSearch() + QStringList{"ports off", "answer 1", "ticks 5"}) << kFlow + QStringList{"open"}
        << (times("request 3", 5) + QStringList{"done NG 3", "open normal ports", "request 2"});
    // Answer 1 goes back to the setting of the area's first sector; meta data and versions are not
    // sent again. Progress restarts as well, so the first repeated block reports 1 and not 5.
    QTest::newRow("retry of a failed checksum writes the area again")
        << (updateUntilTransfer() + QStringList{"reply 5"} + sectorReplies() + sectorReplies()
            + QStringList{"answer 1", "clear", "reply 10 1", "reply 6", "reply 7"})
        << QStringList{"request", "done", "progress", "log \n"}
        << QStringList{"log \n*** process -- eProcess_None", "done NG 10",
                       "log \n*** process -- eProcess_UpdateAreaSettingRequest------------------", "request 6",
                       "done OK 6", "log \n*** process -- eProcess_UpdateDataTransmit sect=0 block=0", "request 7",
                       "done OK 7", "progress 1", "log \n*** process -- eProcess_UpdateDataTransmit sect=0 block=1",
                       "request 7"};
    QTest::newRow("retry answer outside the update has no effect")
        << QStringList{"answer 1", "task 0", "timeout 1", "timeout 1", "timeout 1", "clear", "timeout 1"}
        << QStringList{} << QStringList{"log slotTimeOut : 15\n"};
    // Both answers go to successes, the first to "done OK 3" and the second to "done OK 1". The
    // late time-out shows that nothing was restarted, since it leaves just its trace line.
    QTest::newRow("retry answer to a success has no effect")
        << QStringList{"answer 1", "task 1", "answer 1", "reply 1", "clear", "timeout 1"} << QStringList{}
        << QStringList{"log slotTimeOut : 1\n"};

    // ---- a report is the last thing the machine does ----
    // The step that follows a report waits for its answer; a task started
    // meanwhile drops it.
    QTest::newRow("report held: the next step waits")
        << QStringList{"hold", "task 1", "clear", "reply 1"} << QStringList{}
        << QStringList{"log <--- notify -- eProcess_None"};
    // "release" answers the held report with 0, and only then does the version request follow.
    QTest::newRow("report answered: the next step follows")
        << QStringList{"hold", "task 1", "clear", "release"} << kFlow << QStringList{"request 1"};
    // Task 3 starts while the report of task 1 is still open. The late answer carries the old
    // report's number, so the version request of task 1 does not break into the restart.
    QTest::newRow("task started inside a report drops its next step")
        << QStringList{"hold", "task 1", "task 3", "clear", "release"} << QStringList{} << QStringList{};
    QTest::newRow("retry answer after another task started is dropped")
        << QStringList{"ports off", "hold", "task 0", "task 1", "answer 1", "clear", "release"} << QStringList{}
        << QStringList{};
}

// Each row gets a fresh machine and the small file, so rows do not depend on one another.
// Filtering happens after the run and does not influence what the machine does.
void TestCommandMachine::inputs()
{
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, keep);
    QFETCH(QStringList, actions);
    UFData file;
    smallFile(file);
    Driver d(&file);
    for (const QString& input : inputs)
        d.run(input);
    QCOMPARE(kept(d.lines, keep), actions);
}

// With the trace not read the machine makes no trace action, and every other
// action as it does with it read.
void TestCommandMachine::untraced()
{
    // The rows' expected actions are not used here; the traced machine supplies them. Both drivers
    // get each input, "hold", "answer" and "clear" included, so their records cover the same
    // stretch.
    QFETCH(QStringList, inputs);
    UFData file;
    smallFile(file);
    Driver traced(&file);
    Driver untraced(&file);
    untraced.machine.setTracing(false);
    for (const QString& input : inputs) {
        traced.run(input);
        untraced.run(input);
    }
    QStringList expected;
    for (const QString& line : traced.lines) {
        // Warnings have their own prefix "warn" and stay in the comparison: switching the trace
        // off must not remove them.
        if (!line.startsWith(QLatin1String("log ")))
            expected << line;
    }
    QCOMPARE(untraced.lines, expected);
}

// As the command manager carries the actions out: the batches are given back,
// each report answered 0 and each search finds the device.
void carryOut(CommandMachine& machine, CommandMachine::Actions actions, int* sends)
{
    while (!actions.empty()) {
        CommandMachine::Actions next;
        for (const CommandMachine::Action& a : actions) {
            if (a.kind == CommandMachine::Action::Kind::Report)
                next = machine.reportAnswered(a.report, 0);
            else if (a.kind == CommandMachine::Action::Kind::LookForPorts
                     && a.lookup != CommandMachine::PortLookup::NormalPorts)
                next = machine.portSearchDone(true);
            else if (a.kind == CommandMachine::Action::Kind::Send)
                ++*sends;
        }
        // The batch goes back after the loop has finished reading it. Returning it lets the
        // machine use its storage again, without which each step would need a new list; the
        // moved-from variable then takes the next batch.
        machine.recycle(std::move(actions));
        actions = std::move(next);
    }
}

// With the trace not read, a confirmed block and the next block's request
// take no allocation once the first blocks have gone.
void TestCommandMachine::blocksTakeNoAllocation()
{
    // Where allocations cannot be counted the result would be 0 whatever the machine does, so the
    // test is skipped rather than passed.
    if (!AllocationCount::available())
        QSKIP("the sanitizer's allocator is not counted");
    constexpr int kBlockSize = 16;
    constexpr int kBlocks = 12;
    constexpr int kWarm = 3;
    UFData file;
    UFAreaData* area = fixture::addArea(file, hex("0A 0B"), kBlockSize);
    area->areaName = QStringLiteral("MAIN");
    // All blocks lie in one sector, 12 x 16 = 192 bytes, so the measured stretch has no change of
    // sector and none of the steps that come with it.
    fixture::addSector(*area, 12, fixture::counting(kBlockSize * kBlocks, 1), 0x5A);
    CommandMachine machine;
    machine.useFile(&file);
    machine.setTracing(false);
    int sends = 0;
    const auto reply = [&](int cmdId) {
        DeviceReply r;
        r.cmdId = cmdId;
        carryOut(machine, machine.reply(r), &sends);
    };
    carryOut(machine, machine.startTask(eTask_Update), &sends);
    carryOut(machine, machine.pollTick(), &sends);
    // The replies in the order in which the update asks for them. The last one, the confirmed
    // setting, already sends the first block.
    for (const int cmdId : {eCmd_ModelName, eCmd_UpdateModeEntry, eCmd_VersionNumber, eCmd_MetaDataTransmit,
                            eCmd_UpdateAreaSetting})
        reply(cmdId);
    // The first three confirmations stay outside the count, so that lists and buffers used again
    // later can reach their size.
    for (int i = 0; i < kWarm; ++i)
        reply(eCmd_UpdateDataTransmit);
    const int before = sends;
    int taken = 0;
    {
        AllocationCount count;
        // Stops one short of the last block, because its confirmation leads to the area status and
        // not to another block. With 12 blocks and 3 warm-up replies, i runs from 3 to 10: eight
        // replies, eight messages.
        for (int i = kWarm; i < kBlocks - 1; ++i)
            reply(eCmd_UpdateDataTransmit);
        // Read while the counter still lives and compared after its scope, so the comparisons
        // themselves are not part of the measured stretch.
        taken = count.taken();
    }
    QCOMPARE(sends - before, kBlocks - 1 - kWarm); // each confirmed block sent the next
    QCOMPARE(taken, 0);
}

// Two selected areas: the compound meta data first, then each area; only the
// second area's checksum ends the transfer. A dice area erases and writes apart.
void TestCommandMachine::twoAreas()
{
    UFData file;
    fileOf(file, QStringLiteral("two"));
    Driver d(&file);
    // Two areas of two sectors with two blocks each make 8. The total is known from the file
    // alone, before a task starts.
    QCOMPARE(d.machine.totalBlocks(), 8);
    for (const QString& input : updateUntilTransfer())
        d.run(input);
    d.run(QStringLiteral("reply 12"));
    d.run(QStringLiteral("reply 5"));
    for (int s = 0; s < 2; ++s) {
        for (const QString& input : sectorReplies())
            d.run(input);
    }
    // The first area's checksum is confirmed without a report to the listener; the machine goes on
    // to the meta data of the second area.
    d.run(QStringLiteral("reply 10"));
    d.run(QStringLiteral("reply 5"));
    for (int s = 0; s < 2; ++s) {
        // The dice area answers 13 and 14 where the main area has the single 9, so sectorReplies()
        // does not fit here.
        for (const char* input : {"reply 6", "reply 7", "reply 7", "reply 8", "reply 13", "reply 14"})
            d.run(QString::fromLatin1(input));
    }
    d.run(QStringLiteral("reply 10"));

    QStringList dice;
    for (int s = 0; s < 2; ++s) {
        dice << "request 6" << "done OK 6" << "request 7" << "done OK 7" << "request 7" << "done OK 7";
        dice << "request 8" << "done OK 8" << "request 13" << "done OK 13" << "request 14" << "done OK 14";
    }
    // The compound meta data went out with the versions read.
    const QStringList expected = QStringList{"done OK 12", "request 5", "done OK 5"} + sectorDones(2)
        + QStringList{"request 10", "request 5", "done OK 5"} + dice + QStringList{"request 10", "done OK 10"};
    QCOMPARE(kept(d.lines, kFlow), expected);
    // Progress runs on over both areas and ends at the total of 8, with no restart at the second
    // area.
    QCOMPARE(kept(d.lines, {QStringLiteral("progress")}).last(), QStringLiteral("progress 8"));
    // Area 2's sectors carry their own numbers.
    QVERIFY(d.lines.contains(QStringLiteral("send F0 43 30 3E 14 00 70 05 00 00 15 F7")));
}

// After the restart each area must run the file's version; how the read ended is kept.
void TestCommandMachine::versionsAfterRestart()
{
    struct Case {
        const char* name;
        QList<AreaVersion> device;
        unsigned char status;
        CommandMachine::VersionRead read;
        const char* last;
    };
    // Names and versions are compared loosely: device area "main" with "V1.00" matches the file's
    // "MAIN" with "1.00". A different number is a mismatch, and so is an area of the file that the
    // device does not list, even if it lists another one.
    const Case cases[] = {
        {"same numbers", {{"main", "V1.00"}}, 0, CommandMachine::VersionRead::Read, "done OK 1"},
        {"other minor", {{"MAIN", "1.01"}}, 0, CommandMachine::VersionRead::Mismatch, "done NG 1"},
        {"area missing", {{"BOOT", "1.00"}}, 0, CommandMachine::VersionRead::Mismatch, "done NG 1"},
        {"refused", {}, 3, CommandMachine::VersionRead::Refused, "done NG 1"},
    };
    for (const Case& c : cases) {
        UFData file;
        smallFile(file);
        Driver d(&file);
        d.run(QStringLiteral("task 3"));
        // One tick is enough, as the driver's ports are there by default: the search succeeds and
        // the version request goes out, ready for the reply below.
        d.run(QStringLiteral("ticks 1"));
        DeviceReply reply;
        reply.cmdId = eCmd_VersionNumber;
        reply.status = c.status;
        reply.versions = c.device;
        // The reply is built here because the text inputs cannot carry a version list. It still
        // passes through feed(), so its report is recorded and answered like any other.
        d.feed(d.machine.reply(reply));
        QVERIFY2(d.lines.last() == QLatin1String(c.last), c.name);
        QVERIFY2(d.machine.versionRead() == c.read, c.name);
        // A refused read leaves the list empty, since there were no versions to compare. The list
        // alone therefore does not show success; versionRead() has to be asked too.
        QCOMPARE(d.machine.versionMismatches().size(), c.read == CommandMachine::VersionRead::Mismatch ? 1 : 0);
    }
    // Time-outs: asked twice more, then unanswered.
    UFData file;
    smallFile(file);
    Driver d(&file);
    for (const char* input : {"task 1", "timeout 1", "timeout 1", "timeout 1"})
        d.run(QString::fromLatin1(input));
    QCOMPARE(d.lines.last(), QStringLiteral("done NG 1"));
    // A refusal, a mismatch and silence all end in "done NG 1". versionRead() is what tells them
    // apart.
    QVERIFY(d.machine.versionRead() == CommandMachine::VersionRead::Unanswered);
}

// The test needs no window system, so it runs with a core application only. The test class is
// declared in a source file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestCommandMachine)
#include "TestCommandMachine.moc"
