// A request's time-out kept as a deadline: it expires once, never before its
// deadline, never once disarmed, and its timer is started again only when a
// deadline comes earlier than the timer would fire.
#include "RequestDeadline.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace {

// Long enough that a loaded machine's wake-ups stay well inside the margins.
constexpr int kUnitMs = 40;
constexpr int kLateMs = 400; // what a loaded machine may add to one wake-up

struct Step {
    int atUnits;
    int armUnits; // 0: disarm
};

} // namespace

class TestRequestDeadline : public QObject
{
    Q_OBJECT
private slots:
    void expiry_data();
    void expiry();
};

void TestRequestDeadline::expiry_data()
{
    QTest::addColumn<QList<int>>("steps"); // pairs: at (units), arm units or 0 to disarm
    QTest::addColumn<int>("expiresAt");     // units; -1 for never
    QTest::addColumn<bool>("timerKept");    // the last arm left the running timer as it was

    QTest::newRow("expires at its deadline") << QList<int>{0, 2} << 2 << false;
    QTest::newRow("answered in time: never") << QList<int>{0, 3, 1, 0} << -1 << false;
    QTest::newRow("next request, later deadline: timer kept")
        << QList<int>{0, 3, 1, 0, 1, 3} << 4 << true;
    QTest::newRow("re-armed later, the first deadline passes unreported")
        << QList<int>{0, 2, 1, 4} << 5 << true;
    QTest::newRow("earlier deadline: the timer moves")
        << QList<int>{0, 8, 1, 1} << 2 << false;
    QTest::newRow("disarmed, fires, armed again") << QList<int>{0, 1, 0, 0, 3, 2} << 5 << false;
}

void TestRequestDeadline::expiry()
{
    QFETCH(QList<int>, steps);
    QFETCH(int, expiresAt);
    QFETCH(bool, timerKept);

    RequestDeadline deadline;
    QElapsedTimer clock;
    QList<qint64> expiries;
    connect(&deadline.timer(), &QTimer::timeout, this, [&] {
        if (deadline.expired())
            expiries << clock.elapsed();
    });
    bool kept = false;
    const auto apply = [&](int armUnits) {
        if (armUnits == 0) {
            deadline.disarm();
            return;
        }
        const bool running = deadline.timer().isActive();
        const int leftBefore = deadline.timer().remainingTime();
        deadline.arm(armUnits * kUnitMs);
        // Started again, it would count down from the new time-out.
        kept = running && qAbs(deadline.timer().remainingTime() - leftBefore) <= 2;
    };

    clock.start();
    int lastAt = 0;
    for (int i = 0; i + 1 < steps.size(); i += 2) {
        const int at = steps[i];
        const int arm = steps[i + 1];
        lastAt = qMax(lastAt, at);
        if (at == 0)
            apply(arm);
        else
            QTimer::singleShot(at * kUnitMs, Qt::PreciseTimer, this, [&apply, arm] { apply(arm); });
    }
    const int endUnits = qMax(expiresAt, lastAt) + 4;
    QEventLoop loop;
    QTimer::singleShot(endUnits * kUnitMs + kLateMs, &loop, &QEventLoop::quit);
    loop.exec();

    QCOMPARE(kept, timerKept);
    if (expiresAt < 0) {
        QVERIFY2(expiries.isEmpty(), qPrintable(QString::number(expiries.value(0))));
        return;
    }
    QCOMPARE(expiries.size(), 1);
    QVERIFY2(expiries[0] >= expiresAt * kUnitMs, qPrintable(QString::number(expiries[0])));
    QVERIFY2(expiries[0] < expiresAt * kUnitMs + kLateMs, qPrintable(QString::number(expiries[0])));
    QVERIFY(!deadline.isArmed());
}

QTEST_GUILESS_MAIN(TestRequestDeadline)
#include "TestRequestDeadline.moc"
