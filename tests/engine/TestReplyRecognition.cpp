/*
 * Feeds raw system exclusive bytes to a SysExDispatcher and checks what the command manager
 * receives. A test passes its bytes to deliver(), which dispatches them and then flushes the
 * posted NotifyEvents; EventLog, an event filter on the manager, records them on the way in. The
 * tests then compare the recorded command, result and DeviceReply, or the version list and model
 * ID the manager holds. Trace output is captured by a message handler and counted, to tell
 * messages dropped at once from those received but not recognized. init() builds this setup anew
 * for each test row, and cleanup() must undo it.
 */
#include "BulkDump.h"
#include "CommandManager.h"
#include "EngineIds.h"
#include "ModelFixture.h"
#include "NotifyEvent.h"
#include "ParameterChange.h"
#include "ReplyFormat.h"
#include "SysExDispatcher.h"
#include "TraceCategory.h"

#include <QTest>

using fixture::hex;

namespace {

// Pads the text with 00 to its field width, and cuts a longer one. "MAIN" at width 8 becomes four
// letters and four 00s; a text of exactly the width gets no terminating 00.
QByteArray ascii(const char* text, int width)
{
    QByteArray field(text);
    field.resize(width, '\0');
    return field;
}

// The reply is 8 header bytes, the status, 16 bytes per entry (name and version, 8 each) and the
// end byte: 10 bytes without entries, 26 with one, 42 with two. The length rows below build on
// this.
QByteArray versionReply(const QList<QPair<const char*, const char*>>& entries, int status = 0)
{
    QByteArray reply = hex("F0 43 10 3E 14 00 70 02");
    reply.append(char(status));
    for (const auto& entry : entries)
        reply += ascii(entry.first, 8) + ascii(entry.second, 8);
    reply.append(char(0xF7));
    return reply;
}

// Comes to 26 bytes: the status is at index 8, the name at 9 to 24 and F7 at 25. Rows that cut or
// overwrite bytes by index depend on this layout.
QByteArray modelNameReply(const char* name, int status = 0)
{
    QByteArray reply = hex("F0 43 10 3E 14 00 70 01");
    reply.append(char(status));
    reply += ascii(name, 16);
    reply.append(char(0xF7));
    return reply;
}

// Counts the received-data lines and keeps the test output quiet.
int g_rxLines = 0;
// Qt takes a plain function pointer as its message handler, so the count has to live outside the
// function. Lines without the prefix are swallowed.
void countRxLines(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.startsWith(QLatin1String("  RX: ")))
        ++g_rxLines;
}

// Records the NotifyEvents that reach the command manager, with what they carry.
class EventLog : public QObject
{
public:
    // Command ID and result of each event; the entry at an index belongs to the reply at the same
    // index in the other list.
    QList<QPair<int, int>> events;
    QList<DeviceReply> replies;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The type has to be compared first, because static_cast checks nothing and other events
        // pass through this filter as well.
        if (event->type() == NotifyEvent::kType) {
            const auto* notify = static_cast<NotifyEvent*>(event);
            events.append({notify->cmdId, notify->result});
            replies.append(notify->reply);
        }
        // False lets the event go on to the manager; true would stop it here, and the manager
        // would never handle it.
        return false;
    }
};

} // namespace

class TestReplyRecognition : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void recognition_data();
    void recognition();
    void versionList_data();
    void versionList();
    void versionListKeptDuringUpdate();
    void modelName_data();
    void modelName();
    void echoedValues();
    void modelId();

private:
    void deliver(const QByteArray& bytes);

    CommandManager* manager = nullptr;
    SysExDispatcher* dispatcher = nullptr;
    // Lives as long as the test object, across all tests and rows, so init() has to empty it.
    EventLog log;
    QtMessageHandler previousHandler = nullptr;
};

void TestReplyRecognition::init()
{
    manager = new CommandManager;
    dispatcher = new SysExDispatcher(new ParameterChange(manager), new BulkDump(manager));
    // The filter is bound to one manager object, so it must be installed again on each new one.
    manager->installEventFilter(&log);
    log.events.clear();
    log.replies.clear();
    g_rxLines = 0;
    // Set before tracing is switched on, so that trace lines reach the counter instead of the test
    // output. cleanup() takes the two steps back in reverse.
    previousHandler = qInstallMessageHandler(countRxLines);
    platform::setTraceEnabled(true);
}

void TestReplyRecognition::cleanup()
{
    platform::setTraceEnabled(false);
    qInstallMessageHandler(previousHandler);
    // Goes before the manager, since the two handlers it was built with were given a pointer to
    // that manager.
    delete dispatcher;
    delete manager;
}

// Makes delivery synchronous: no event loop runs in these tests, so without the flush a posted
// NotifyEvent would still be queued when the caller checks the log. Events of other types stay
// queued.
void TestReplyRecognition::deliver(const QByteArray& bytes)
{
    dispatcher->dispatch(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    QCoreApplication::sendPostedEvents(manager, NotifyEvent::kType);
}

void TestReplyRecognition::recognition_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("cmdId"); // 0: nothing posted
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("rxLine");

    // The byte at index 8 is the model ID here, not a status: 05 must give result 0, not 5.
    QTest::newRow("model id") << hex("F0 43 10 3E 18 00 00 00 05 F7") << 15 << 0 << true;
    QTest::newRow("model name") << modelNameReply("VEK-MX") << 4 << 0 << true;
    QTest::newRow("model name failed") << modelNameReply("VEK-MX", 3) << 4 << 3 << true;
    QTest::newRow("version number") << versionReply({{"MAIN", "1.00"}}) << 1 << 0 << true;
    QTest::newRow("version number failed") << versionReply({}, 1) << 1 << 1 << true;
    QTest::newRow("area setting") << hex("F0 43 10 3E 14 00 70 03 00 00 00 0C F7") << 6 << 0 << true;
    // The high nibble of the third byte is 3 here and 1 in the row above; both are taken as the
    // short form, while 4 is refused further down.
    QTest::newRow("area setting failed") << hex("F0 43 30 3E 14 00 70 03 01 00 00 0C F7") << 6 << 1 << true;
    QTest::newRow("area status") << hex("F0 43 10 3E 14 00 70 04 00 00 00 0C 00 00 00 08 00 01 36 F7") << 8 << 0 << true;
    QTest::newRow("sector erase") << hex("F0 43 10 3E 14 00 70 05 00 00 00 0C F7") << 13 << 0 << true;
    QTest::newRow("sector update") << hex("F0 43 10 3E 14 00 70 06 02 00 00 0C F7") << 14 << 2 << true;
    QTest::newRow("erase and update") << hex("F0 43 10 3E 14 00 70 07 00 00 00 0C F7") << 9 << 0 << true;
    QTest::newRow("checksum notify") << hex("F0 43 10 3E 14 00 70 09 00 F7") << 10 << 0 << true;
    // This reply has its status at index 9, one later than the other short forms. The 01 before it
    // must not be read as a failure, and in the next row the result is 7F, not 00.
    QTest::newRow("update mode entry") << hex("F0 43 10 3E 14 00 70 0A 01 00 F7") << 2 << 0 << true;
    QTest::newRow("update mode entry failed") << hex("F0 43 10 3E 14 00 70 0A 00 7F F7") << 2 << 0x7F << true;
    // With count bytes at 4 and 5, the command moves to index 9 and the status to index 10.
    QTest::newRow("meta data") << hex("F0 43 00 3E 00 03 14 00 70 02 00 0B F7") << 5 << 0 << true;
    QTest::newRow("meta data failed") << hex("F0 43 00 3E 00 03 14 00 70 02 01 0A F7") << 5 << 1 << true;
    QTest::newRow("compound meta data") << hex("F0 43 00 3E 00 03 14 00 70 04 00 09 F7") << 12 << 0 << true;
    QTest::newRow("data block") << hex("F0 43 00 3E 00 06 14 00 70 06 00 00 00 01 08 F7") << 7 << 0 << true;
    QTest::newRow("data block failed") << hex("F0 43 00 3E 00 06 14 00 70 06 04 00 00 01 04 F7") << 7 << 4 << true;
    QTest::newRow("any device number") << hex("F0 43 1F 3E 14 00 70 09 06 F7") << 10 << 6 << true;
    // Model byte 18 alone does not make a model ID reply: with 00 70 01 after it, the message is a
    // model name.
    QTest::newRow("model byte 18, command 01") << hex("F0 43 10 3E 18 00 70 01 00 56 45 4B 00 00 00 00 00 00 00 00 00 00 00 00 00 F7")
                                               << 4 << 0 << true;
    // Without count bytes the status follows the command byte.
    QTest::newRow("bulk form without count") << hex("F0 43 20 3E 14 00 70 06 05 00 00 01 F7") << 7 << 5 << true;
    // A device may add bytes: a failure counts wherever the reply holds its status.
    QTest::newRow("one byte too long, status read") << hex("F0 43 10 3E 14 00 70 09 05 00 F7") << 10 << 5 << true;
    // Removing the last name byte leaves 25 bytes. The length is wrong, but the 5 at index 8 is
    // still in place and counts.
    QTest::newRow("model name one short") << modelNameReply("VEK-MX", 5).remove(24, 1) << 4 << 5 << true;
    QTest::newRow("entry one byte too long") << hex("F0 43 10 3E 14 00 70 0A 01 7F 00 F7") << 2 << 0x7F << true;
    QTest::newRow("block one byte too long") << hex("F0 43 00 3E 00 07 14 00 70 06 7F 00 00 01 00 09 F7") << 7
                                             << 0x7F << true;
    // Too short to hold its status (or the model ID): confirms nothing.
    QTest::newRow("checksum reply without status") << hex("F0 43 10 3E 14 00 70 09 F7") << 0 << 0 << true;
    // Index 9, where the status belongs, holds the end byte. F7 must not be reported as a failure,
    // nor the 01 before it.
    QTest::newRow("entry without status") << hex("F0 43 10 3E 14 00 70 0A 01 F7") << 0 << 0 << true;
    QTest::newRow("block without status") << hex("F0 43 00 3E 00 03 14 00 70 06 F7") << 0 << 0 << true;
    QTest::newRow("model ID without its value") << hex("F0 43 10 3E 18 00 00 00 F7") << 0 << 0 << true;
    // Cut short, without its end byte: not even a failure in it counts.
    QTest::newRow("version of 9 bytes") << hex("F0 43 10 3E 14 00 70 02 01") << 0 << 0 << true;

    QTest::newRow("unmapped short command 08") << hex("F0 43 10 3E 14 00 70 08 00 F7") << 0 << 0 << true;
    QTest::newRow("unmapped bulk command 03") << hex("F0 43 00 3E 00 03 14 00 70 03 00 0A F7") << 0 << 0 << true;
    // From here to form nibble 4, each row spoils one part of the header. The message is still
    // traced as received, but nothing is posted.
    QTest::newRow("bulk, wrong address") << hex("F0 43 00 3E 00 03 14 00 71 02 00 0A F7") << 0 << 0 << true;
    QTest::newRow("bulk, wrong model byte") << hex("F0 43 00 3E 00 03 18 00 70 02 00 0A F7") << 0 << 0 << true;
    QTest::newRow("short form, wrong group byte") << hex("F0 43 10 3F 14 00 70 09 00 F7") << 0 << 0 << true;
    QTest::newRow("form nibble 4") << hex("F0 43 40 3E 14 00 70 09 00 F7") << 0 << 0 << true;
    // This row and the four after it expect no RX line either: a bulk message of 9 bytes, a short
    // one of 7, two wrong leading bytes, and a lone F0.
    QTest::newRow("bulk shorter than 10") << hex("F0 43 00 3E 00 03 14 00 70") << 0 << 0 << false;
    QTest::newRow("short form of 7 bytes") << hex("F0 43 10 3E 14 00 70") << 0 << 0 << false;
    QTest::newRow("other manufacturer") << hex("F0 44 10 3E 14 00 70 09 00 F7") << 0 << 0 << false;
    QTest::newRow("not a system exclusive") << hex("90 43 10 3E 14 00 70 09 00 F7") << 0 << 0 << false;
    QTest::newRow("one byte") << hex("F0") << 0 << 0 << false;
    // Not of its form (length, end byte) and no failure in it: nothing is posted.
    QTest::newRow("checksum OK one byte too long") << hex("F0 43 10 3E 14 00 70 09 00 00 F7") << 0 << 0 << true;
    // The same 25 bytes as the short model name above, but with status 0: a malformed reply may
    // report a failure, never a success.
    QTest::newRow("model name OK one short") << modelNameReply("VEK-MX").remove(24, 1) << 0 << 0 << true;
    QTest::newRow("block OK one byte too long") << hex("F0 43 00 3E 00 07 14 00 70 06 00 00 00 01 00 09 F7") << 0
                                                << 0 << true;
    QTest::newRow("model ID one byte too long") << hex("F0 43 10 3E 18 00 00 00 02 00 F7") << 0 << 0 << true;
    QTest::newRow("checksum NG cut short") << hex("F0 43 10 3E 14 00 70 09 7F 00 00 00") << 0 << 0 << true;
    // Has the 13 bytes of a valid area setting, so the length alone would pass; the missing F7 is
    // what rejects it.
    QTest::newRow("area setting of its length without end byte") << hex("F0 43 10 3E 14 00 70 03 00 00 00 0C 00")
                                                               << 0 << 0 << true;
}

void TestReplyRecognition::recognition()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, cmdId);
    QFETCH(int, result);
    QFETCH(bool, rxLine);

    deliver(bytes);
    if (cmdId == 0) {
        QVERIFY(log.events.isEmpty());
    } else {
        QCOMPARE(log.events.size(), 1);
        QCOMPARE(log.events[0].first, cmdId);
        QCOMPARE(log.events[0].second, result);
        // The result is carried twice, in the event and in its reply, and the two have to agree.
        QCOMPARE(int(log.replies[0].status), result);
    }
    QCOMPARE(g_rxLines, rxLine ? 1 : 0);
}

void TestReplyRecognition::versionList_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("versions");

    QTest::newRow("one entry") << versionReply({{"MAIN", "1.00"}}) << QStringList{"MAIN"} << QStringList{"1.00"};
    QTest::newRow("three entries") << versionReply({{"BOOT", "0.10"}, {"MAIN", "1.03"}, {"DICE", "2.00"}})
                                   << QStringList{"BOOT", "MAIN", "DICE"} << QStringList{"0.10", "1.03", "2.00"};
    QTest::newRow("no entries, 10 bytes") << versionReply({}) << QStringList() << QStringList();
    // Two entries make 42 bytes. Keeping 40 and adding F7 gives 41, which leaves the second entry
    // 15 of its 16 bytes, so only MAIN is read.
    QTest::newRow("41 bytes, incomplete second entry")
        << versionReply({{"MAIN", "1.00"}, {"BOOT", "0.99"}}).left(40).append(char(0xF7)) << QStringList{"MAIN"}
        << QStringList{"1.00"};
    // No 00 ends either field, so reading must stop at 8 characters and not run from the name into
    // the version.
    QTest::newRow("fields filled to their width")
        << versionReply({{"ABCDEFGH", "12345678"}}) << QStringList{"ABCDEFGH"} << QStringList{"12345678"};
}

void TestReplyRecognition::versionList()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, names);
    QFETCH(QStringList, versions);

    // Fills the list first, so that leftovers would show. The row without entries must take it
    // from two to none.
    deliver(versionReply({{"OLD1", "9.99"}, {"OLD2", "9.98"}}));
    QCOMPARE(manager->getDeviceVersions().size(), 2);

    deliver(bytes);
    const QList<AreaVersion>& list = manager->getDeviceVersions();
    QCOMPARE(list.size(), names.size()); // replaces, never appends
    for (int i = 0; i < list.size(); ++i) {
        QCOMPARE(list[i].name, names[i]);
        QCOMPARE(list[i].version, versions[i]);
    }
}

// Calls the decoder directly, since its last argument decides whether the version list is read.
// The status is decoded either way.
void TestReplyRecognition::versionListKeptDuringUpdate()
{
    const QByteArray bytes = versionReply({{"MAIN", "1.00"}}, 1);
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.constData());
    const DeviceReply read = ReplyFormat::decode(eCmd_VersionNumber, raw, bytes.size(), true);
    QVERIFY(read.versions.has_value());
    QCOMPARE(int(read.status), 1);

    // The list is kept, but a failure still counts.
    const DeviceReply unread = ReplyFormat::decode(eCmd_VersionNumber, raw, bytes.size(), false);
    QVERIFY(!unread.versions.has_value());
    QCOMPARE(int(unread.status), 1);
}

void TestReplyRecognition::modelName_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::newRow("ends at 00") << modelNameReply("VEK-ST") << QString("VEK-ST");
    QTest::newRow("16 characters without 00") << modelNameReply("ABCDEFGHIJKLMNOP") << QString("ABCDEFGHIJKLMNOP");
    // Empty: the reply carries no name.
    QTest::newRow("wrong length reads no name") << modelNameReply("VEK-ST", 5).remove(24, 1) << QString();
    // The name starts at index 9, so VEK ends at 11 and the 00 is at 12. XYZ overwrites padding at
    // 13 to 15, and the length stays right.
    QTest::newRow("text after the 00 ignored")
        << modelNameReply("VEK").replace(13, 3, "XYZ") << QString("VEK");
}

void TestReplyRecognition::modelName()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    deliver(bytes);
    QCOMPARE(log.replies.size(), 1);
    QCOMPARE(log.replies[0].modelName.value_or(QString()), name);
    // Tells a missing name from one that is present but empty, which value_or() above cannot do.
    QCOMPARE(log.replies[0].modelName.has_value(), !name.isEmpty());
}

// The numbers a reply echoes travel with it, each in its own field.
void TestReplyRecognition::echoedValues()
{
    // Numbers arrive in 7-bit bytes, highest first. Sector 02 00 12 is 2 * 16384 + 18 = 0x8012. In
    // 08 00 12 27 60, the 08 shifted by 28 bits gives 0x80000000 and the rest 294912 + 4992 + 96 =
    // 300000. The last pair, 01 36, is 0x80 + 0x36 = 0xB6.
    deliver(hex("F0 43 10 3E 14 00 70 04 00 02 00 12 08 00 12 27 60 01 36 F7"));
    // Block 00 01 05 is 1 * 128 + 5 = 133; the 00 before it is the status.
    deliver(hex("F0 43 00 3E 00 06 14 00 70 06 00 00 01 05 00 F7"));
    deliver(hex("F0 43 10 3E 14 00 70 07 00 00 00 1F F7"));
    QCOMPARE(log.replies.size(), 3);
    const DeviceReply& status = log.replies[0];
    QCOMPARE(status.reportedSector, std::optional<int>(0x8012));
    QCOMPARE(status.reportedValue32, std::optional<quint32>(0x80000000u + 300000u));
    QCOMPARE(status.reportedValue8, std::optional<quint8>(0xB6));
    // These test whether a field is set, not its value: an echoed 0 would count as present.
    QVERIFY(!status.echoedBlock && !status.echoedSector);
    QCOMPARE(log.replies[1].echoedBlock, std::optional<int>(133));
    QVERIFY(!log.replies[1].echoedSector && !log.replies[1].reportedSector);
    QCOMPARE(log.replies[2].echoedSector, std::optional<int>(31));
    QVERIFY(!log.replies[2].echoedBlock && !log.replies[2].reportedSector);
}

void TestReplyRecognition::modelId()
{
    // A new manager reports -1 until a model ID has been read; after that, malformed replies must
    // leave the last good value alone.
    QCOMPARE(manager->getModelId(), -1);
    deliver(hex("F0 43 10 3E 18 00 00 00 2A F7"));
    QCOMPARE(manager->getModelId(), 0x2A);
    deliver(hex("F0 43 10 3E 18 00 00 00 F7")); // too short to hold the value: not read
    QCOMPARE(manager->getModelId(), 0x2A);
    deliver(hex("F0 43 10 3E 18 00 00 00 07 00 F7")); // a longer one carries no value
    QCOMPARE(manager->getModelId(), 0x2A);
}

QTEST_GUILESS_MAIN(TestReplyRecognition)
#include "TestReplyRecognition.moc"
