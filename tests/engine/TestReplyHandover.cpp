/*
 * Runs 2000 version replies through a dispatcher on a second thread while the test's own thread
 * delivers the posted events to the command manager and reads its version list. Each reply carries
 * its number in every version text, so the reader can tell whether a list stems from a single
 * reply and whether the numbers ever go back. The findings are collected in flags and checked only
 * after the thread has ended.
 */
#include "BulkDump.h"
#include "CommandManager.h"
#include "NotifyEvent.h"
#include "ParameterChange.h"
#include "SysExDispatcher.h"

#include <QDeadlineTimer>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

constexpr int kReplies = 2000;

// Version reply number n: 1 to 3 entries, every text carrying n, so a list
// mixed from two replies shows.
QByteArray versionReply(int n)
{
    QByteArray reply = QByteArray::fromHex("F043103E1400700200");
    // Number 7 gives 1 + 7 % 3 = 2 entries, A0 and A1, both with version 7. The changing length
    // exposes a list with entries left over from another reply.
    const int entries = 1 + n % 3;
    for (int i = 0; i < entries; ++i) {
        QByteArray name = QByteArray("A") + QByteArray::number(i);
        QByteArray version = QByteArray::number(n);
        name.resize(8, '\0');
        version.resize(8, '\0');
        reply += name + version;
    }
    reply.append(char(0xF7));
    return reply;
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

class TestReplyHandover : public QObject
{
    Q_OBJECT
private slots:
    void repliesFromAnotherThread();
};

// Replies decoded on another thread while this thread applies and reads them:
// every list read belongs to one reply, and replies are applied in order.
void TestReplyHandover::repliesFromAnotherThread()
{
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    CommandManager manager;
    SysExDispatcher dispatcher(new ParameterChange(&manager), new BulkDump(&manager));

    std::atomic<bool> done{false};
    std::thread callback([&] {
        for (int n = 0; n < kReplies; ++n) {
            const QByteArray bytes = versionReply(n);
            dispatcher.dispatch(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
        }
        done = true;
    });

    int lastSeen = -1;
    bool consistent = true;
    bool ordered = true;
    // The list is empty until the first reply is applied, which is no error. Equal numbers are
    // accepted because a pass may find nothing new, and gaps because several replies may be
    // applied in one pass.
    auto readList = [&] {
        const QList<AreaVersion>& list = manager.getDeviceVersions();
        if (list.isEmpty())
            return;
        const int n = list[0].version.toInt();
        consistent = consistent && list.size() == 1 + n % 3;
        for (int i = 0; i < list.size(); ++i)
            consistent = consistent && list[i].version.toInt() == n && list[i].name == QString("A%1").arg(i);
        ordered = ordered && n >= lastSeen;
        lastSeen = n;
    };
    const QDeadlineTimer deadline(30000);
    while (lastSeen < kReplies - 1 && consistent && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(&manager, NotifyEvent::kType);
        readList();
        if (!done.load())
            std::this_thread::yield();
    }
    // Must come before the checks: a failed QVERIFY returns at once, and destroying a thread that
    // is still joinable ends the program.
    callback.join();
    qInstallMessageHandler(previous);

    QVERIFY(consistent);
    QVERIFY(ordered);
    QCOMPARE(lastSeen, kReplies - 1);
}

QTEST_GUILESS_MAIN(TestReplyHandover)
#include "TestReplyHandover.moc"
