// When the engine asks, measured on the scaled clock: the model-ID resends, the
// port-search ticks, the model-name polls, a search found on its last tick, and
// searches that the device's appearing ports end early.
#include "EngineFixture.h"
#include "EngineIds.h"
#include "Midi.h"
#include "VirtualMidiBackend.h"
#include "VirtualMidiDevice.h"

#include <QTest>
#include <QTimer>

#include <memory>

using namespace enginetest;

namespace {
constexpr double kSlower = 2;  // these tests measure: a coarser scale than the others
constexpr int kRunMs = 120000;
constexpr int kRestartQuietMs = 20000; // past a whole port search and a version request
constexpr int kStallRealMs = 150; // what a loaded machine may add to one wake-up
constexpr int kSearchTickMs = 3000;
const QString kTickStep = QStringLiteral("--- port search step (tick)");
const QString kNotifiedStep = QStringLiteral("--- port search step (port notification)");

// The in-process ports appear unannounced for one scope, as ALSA's do: only
// the ticks of a search find them.
class UnannouncedPorts
{
public:
    UnannouncedPorts() { platform::VirtualMidiBackend::instance().setAnnouncing(false); }
    ~UnannouncedPorts() { platform::VirtualMidiBackend::instance().setAnnouncing(true); }
    UnannouncedPorts(const UnannouncedPorts&) = delete;
    UnannouncedPorts& operator=(const UnannouncedPorts&) = delete;
};

// Times (unscaled ms since `from`) of every commandRequest(id).
QList<double> requestTimes(const EngineRig& rig, int id, double from)
{
    QList<double> times;
    for (const EngineRig::Event& e : rig.requests()) {
        if (e.id == id && e.ms >= from)
            times << e.ms - from;
    }
    return times;
}

double doneTime(const EngineRig& rig, bool error, int id)
{
    for (const EngineRig::Done& d : rig.dones()) {
        if (d.error == error && d.id == id)
            return d.ms;
    }
    return -1;
}

QString listed(const QList<double>& times)
{
    QStringList t;
    for (double v : times)
        t << QString::number(v, 'f', 0);
    return t.join(QLatin1Char(' '));
}

// Each time follows the one before it by its interval (the first follows 0 by
// `first`). Timers do not fire early, so no event comes before its place in
// that schedule less a tenth of its interval; a loaded machine may delay one
// (and a periodic timer then fires the next one closer after it), so each gap
// may be half an interval longer plus a stall, and all of them together a
// fifth longer plus a stall.
QString offBeat(const QList<double>& times, double first, double interval)
{
    const double stall = kStallRealMs / timeScale();
    double previous = 0;
    double expectedSpan = 0;
    for (int i = 0; i < times.size(); ++i) {
        const double expected = i == 0 ? first : interval;
        const double gap = times[i] - previous;
        expectedSpan += expected;
        if (times[i] < expectedSpan - expected * 0.1 || gap > expected * 1.5 + stall)
            return QStringLiteral("event %1 came %2 ms after the one before, expected %3 (all: %4)")
                .arg(i + 1).arg(gap, 0, 'f', 0).arg(expected).arg(listed(times));
        previous = times[i];
    }
    if (previous > expectedSpan * 1.2 + stall)
        return QStringLiteral("the events took %1 ms, expected %2 (all: %3)")
            .arg(previous, 0, 'f', 0).arg(expectedSpan).arg(listed(times));
    return QString();
}

// Identifies the device and reads its versions, leaving its ports open as the window does.
bool openLikeWindow(EngineRig& rig)
{
    if (!rig.start())
        return false;
    rig.engine().setSearchName(rig.config().normalPortName());
    rig.engine().startTask(eTask_VersionCheck);
    return rig.waitDones(2, kRunMs) && runs(rig.doneIds()) == QLatin1String("3 1");
}
} // namespace

class TestEngineTiming : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void modelIdResends();
    void portSearchTicks_data();
    void portSearchTicks();
    void modelNamePolls();
    void searchFoundOnItsLastTick_data();
    void searchFoundOnItsLastTick();
    void portsAppear_data();
    void portsAppear();
};

void TestEngineTiming::initTestCase()
{
    platform::setMidiBackends(platform::kMidiBackendVirtual);
    useTimeScale(kSlower);
}

// Requests at 0, 5 and 10 s, the failure at 15 s.
void TestEngineTiming::modelIdResends()
{
    FaultPlan faults;
    faults.dropReply(eCmd_ModelId, FaultPlan::kAlways);
    EngineRig rig(DeviceConfig(), faults);
    QVERIFY(rig.start());
    rig.setLastTask(eTask_Identify);
    const double start = rig.now();
    rig.runLikeWindow();
    QVERIFY2(rig.waitOutcome(kRunMs), qPrintable(rig.story()));
    QCOMPARE(runs(rig.doneIds()), QStringLiteral("3 !15"));
    const QList<double> times = requestTimes(rig, eCmd_ModelId, start);
    QCOMPARE(times.size(), 3);
    QVERIFY2(times[0] < kStallRealMs / timeScale(), qPrintable(QString::number(times[0])));
    const double failed = doneTime(rig, true, eCmd_ModelId) - start;
    const QString off = offBeat({times[1] - times[0], times[2] - times[0], failed - times[0]}, 5000, 5000);
    QVERIFY2(off.isEmpty(), qPrintable(off));
}

void TestEngineTiming::portSearchTicks_data()
{
    QTest::addColumn<int>("task");
    QTest::addColumn<QString>("fault");
    QTest::newRow("update, no update-mode ports") << int(eTask_Update) << "no-update-mode";
    QTest::newRow("restart, the device does not return") << int(eTask_Restart) << "no-return";
}

// Ticks at 3, 6, 9, 12 and 15 s; the failure on the fifth.
void TestEngineTiming::portSearchTicks()
{
    QFETCH(int, task);
    QFETCH(QString, fault);
    FaultPlan faults;
    QString why;
    QVERIFY2(faults.applyOption(fault, QString(), &why), qPrintable(why));
    EngineRig rig(DeviceConfig(), faults);
    QVERIFY2(openLikeWindow(rig), qPrintable(rig.story()));
    const double start = rig.now();
    rig.engine().startTask(task);
    QVERIFY2(rig.waitDones(3, kRunMs), qPrintable(rig.story()));
    QCOMPARE(runs(rig.doneIds()), QStringLiteral("3 1 !3"));
    const QList<double> ticks = requestTimes(rig, eCmd_PortSearch, start);
    QCOMPARE(ticks.size(), 5);
    const QString off = offBeat(ticks, 3000, 3000);
    QVERIFY2(off.isEmpty(), qPrintable(off));
    const double failed = doneTime(rig, true, eCmd_PortSearch) - start;
    QVERIFY2(failed - ticks.last() < 0.3 * 3000, qPrintable(QString::number(failed)));
}

// A poll as the search finds the pair, then at 1 to 5 s after it; the failure
// right after the last.
void TestEngineTiming::modelNamePolls()
{
    FaultPlan faults;
    faults.dropReply(eCmd_ModelName, FaultPlan::kAlways);
    EngineRig rig(DeviceConfig(), faults);
    QVERIFY2(openLikeWindow(rig), qPrintable(rig.story()));
    rig.engine().startTask(eTask_Update);
    QVERIFY2(rig.waitDones(4, kRunMs), qPrintable(rig.story()));
    QCOMPARE(runs(rig.doneIds()), QStringLiteral("3 1 3 !4"));
    const double searched = rig.dones()[2].ms;
    const QList<double> polls = requestTimes(rig, eCmd_ModelName, searched);
    QCOMPARE(polls.size(), 6);
    const QString off = offBeat(polls, 0, 1000);
    QVERIFY2(off.isEmpty(), qPrintable(off));
    const double failed = rig.dones()[3].ms - searched;
    QVERIFY2(failed - polls.last() < 0.3 * 1000, qPrintable(QString::number(failed)));
}

void TestEngineTiming::searchFoundOnItsLastTick_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("versions answered") << true;
    QTest::newRow("versions unanswered") << false;
}

// The device comes back between the fourth and the fifth tick, unannounced:
// the version request that follows keeps its time-out.
void TestEngineTiming::searchFoundOnItsLastTick()
{
    QFETCH(bool, answered);
    const UnannouncedPorts unannounced;
    FaultPlan faults;
    if (!answered)
        faults.dropReply(eCmd_VersionNumber, FaultPlan::kAlways, 2);
    DeviceConfig config;
    config.restartMs = 13500;
    EngineRig rig(config, faults);
    QVERIFY2(openLikeWindow(rig), qPrintable(rig.story()));
    const double start = rig.now();
    rig.engine().startTask(eTask_Restart);
    QVERIFY2(rig.waitDones(4, kRunMs), qPrintable(rig.story()));
    QCOMPARE(runs(rig.doneIds()), answered ? QStringLiteral("3 1 3 1") : QStringLiteral("3 1 3 !1"));
    QCOMPARE(requestTimes(rig, eCmd_PortSearch, start).size(), 5);
    const double found = rig.dones()[2].ms - start;
    const QString off = offBeat({found}, 15000, 0);
    QVERIFY2(off.isEmpty(), qPrintable(off));
    if (!answered) {
        // Asked three times, each with its 5 s time-out.
        const QString late = offBeat({rig.dones()[3].ms - rig.dones()[2].ms}, 3 * 5000, 0);
        QVERIFY2(late.isEmpty(), qPrintable(late));
    }
    QVERIFY2(rig.quietFor(kRestartQuietMs), qPrintable(rig.story()));
}

void TestEngineTiming::portsAppear_data()
{
    QTest::addColumn<int>("task");
    QTest::addColumn<int>("appearMs"); // the device's ports are away this long; -1: they never come
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("dones");
    QTest::addColumn<int>("ticks"); // search ticks before the search ended
    const int update = eTask_Update;
    const int restart = eTask_Restart;
    QTest::newRow("update, ports before the first tick") << update << 1000 << "" << "3 1 3 1" << 0;
    QTest::newRow("update, ports after two ticks") << update << 7500 << "" << "3 1 3 1" << 2;
    QTest::newRow("update, ports before the device answers") << update << 1000 << "no-reply 4:1" << "3 1 3 1" << 0;
    QTest::newRow("update, ports never") << update << -1 << "no-update-mode" << "3 1 !3" << 5;
    QTest::newRow("restart, ports before the first tick") << restart << 1000 << "" << "3 1 3 1" << 0;
    QTest::newRow("restart, ports after two ticks") << restart << 7500 << "" << "3 1 3 1" << 2;
    QTest::newRow("restart, ports before the device answers") << restart << 1000 << "no-reply 1:1@2" << "3 1 3 1" << 0;
    QTest::newRow("restart, ports never") << restart << -1 << "no-return" << "3 1 !3" << 5;
}

// The device's ports end the search as they appear, and the device is asked at
// once; a search they never end fails as it always did, other ports that
// appear meanwhile notwithstanding.
void TestEngineTiming::portsAppear()
{
    QFETCH(int, task);
    QFETCH(int, appearMs);
    QFETCH(QString, fault);
    QFETCH(QString, dones);
    QFETCH(int, ticks);
    FaultPlan faults;
    QString why;
    QVERIFY2(EngineRig::applyFaults(&faults, fault.isEmpty() ? QString() : QStringLiteral("--") + fault, &why),
             qPrintable(why));
    DeviceConfig config;
    config.updateModeEntryMs = appearMs < 0 ? 2000 : appearMs;
    config.restartMs = config.updateModeEntryMs;
    EngineRig rig(config, faults);
    QVERIFY2(openLikeWindow(rig), qPrintable(rig.story()));
    std::unique_ptr<platform::VirtualMidiDevice> other;
    if (appearMs < 0) {
        QTimer::singleShot(realMs(1.5 * kSearchTickMs), &rig,
                           [&] { other = std::make_unique<platform::VirtualMidiDevice>(QStringLiteral("Other Synth")); });
    }
    const double start = rig.now();
    rig.engine().startTask(task);
    const int count = int(dones.split(QLatin1Char(' ')).size());
    QVERIFY2(rig.waitDones(count, kRunMs), qPrintable(rig.story()));
    QVERIFY2(runs(rig.doneIds().mid(0, count)) == dones, qPrintable(rig.story()));
    QCOMPARE(rig.traceCount(kTickStep), ticks);
    QVERIFY2(rig.traceCount(kNotifiedStep) >= 1, qPrintable(rig.story()));
    const double ended = rig.dones()[2].ms - start;
    if (appearMs < 0) {
        const QString off = offBeat({ended}, 5 * kSearchTickMs, 0);
        QVERIFY2(off.isEmpty(), qPrintable(off + QStringLiteral("; searches at ")
                                           + listed(requestTimes(rig, eCmd_PortSearch, start))));
        return;
    }
    // Found as the ports appear (the device's own timer may fire a little
    // early), well before the next tick.
    const double late = ended - appearMs;
    QVERIFY2(late > -0.1 * appearMs && late < 0.5 * kSearchTickMs, qPrintable(QString::number(ended)));
    const int next = task == eTask_Update ? eCmd_ModelName : eCmd_VersionNumber;
    const QList<double> asked = requestTimes(rig, next, rig.dones()[2].ms);
    QVERIFY(!asked.isEmpty());
    QVERIFY2(asked.first() < kStallRealMs / timeScale(), qPrintable(listed(asked)));
}

QTEST_GUILESS_MAIN(TestEngineTiming)
#include "TestEngineTiming.moc"
