// The emulator over the in-process virtual ports: a scripted host on the
// platform's port layer updates it, as the updater's own tests will.
#include "DeviceRunner.h"
#include "Midi.h"
#include "PortHostLink.h"
#include "ScriptedHost.h"
#include "Timing.h"
#include "UFAreaData.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"
#include "VirtualDevicePorts.h"

#include <QTest>

namespace {
constexpr double kTimeScale = 0.05;

bool listed(const QString& name)
{
    for (const platform::MidiPortInfo& port : platform::midiInList()) {
        if (port.name == name)
            return true;
    }
    return false;
}
} // namespace

// Both tests run a DeviceRunner over virtual ports and check it from outside through the
// platform's port list. The first one also drives a whole update through a PortHostLink.
class TestEmulatorPorts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeUpdate_data();
    void wholeUpdate();
    void stopReleasesPorts();
};

void TestEmulatorPorts::initTestCase()
{
    // Qt Test calls this once before the first test function, so the backend and time scale are
    // set before a runner opens a port.
    platform::setMidiBackends(platform::kMidiBackendVirtual);
    platform::setTimeScale(kTimeScale);
}

void TestEmulatorPorts::wholeUpdate_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("instance");
    const QStringList files = UpdateFixture::embeddedFiles();
    // Even rows use instance 1 and odd rows instance 3, so the six files cover port names both
    // without and with an instance number.
    for (int i = 0; i < files.size(); ++i)
        QTest::newRow(qPrintable(files[i])) << files[i] << (i % 2 ? 3 : 1);
}

void TestEmulatorPorts::wholeUpdate()
{
    QFETCH(QString, file);
    QFETCH(int, instance);
    const auto update = UpdateFixture::loadEmbedded(file);
    QVERIFY(update);
    DeviceConfig config;
    config.slot = UpdateFixture::slotOf(*update);
    config.instance = instance;
    DeviceRunner runner(VekDevice(config), std::make_unique<VirtualDevicePorts>());
    QStringList trace;
    runner.setTraceSink([&](const QString& line) { trace << line; });
    QString why;
    QVERIFY2(runner.start(&why), qPrintable(why));
    // The port has to be listed by the time start() returns, because the host link opens it by
    // name next.
    QVERIFY(listed(config.normalPortName()));

    PortHostLink link;
    QVERIFY(link.open(config.normalPortName(), 1000));
    const ScriptedHost::Result r = ScriptedHost(&link).update(update->data);
    link.close();

    // The last ten trace lines go into the failure text, to show what was exchanged just before
    // the host gave up.
    QVERIFY2(r.ok, qPrintable(r.failure + QLatin1Char('\n') + trace.mid(trace.size() - 10).join('\n')));
    QCOMPARE(r.timeouts, 0);
    QCOMPARE(r.modelId, config.slot);
    QVERIFY(r.versionsAfter.contains(QStringLiteral("MAIN=") + update->data.areas[0]->version));
    QVERIFY(runner.device().flash().image() == UpdateFixture::sectorData(*update));
    // Every message in and out is logged as a time-stamped hex line.
    const QRegularExpression in(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} IN  F0 43 30 3E 18 00 00 00 00 F7$"));
    // The model id reply ends in the slot, so slot 1 expects "01". The anchors allow nothing on
    // the line besides time, direction and message.
    const QRegularExpression out(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} OUT F0 43 10 3E 18 00 00 00 0%1 F7$").arg(config.slot));
    QVERIFY(!trace.filter(in).isEmpty());
    QVERIFY(!trace.filter(out).isEmpty());
    // The update port is presented in the middle of the run, so the trace is searched for it
    // instead of the port list.
    QVERIFY(!trace.filter(QStringLiteral("ports presented: ") + config.updatePortName()).isEmpty());
}

void TestEmulatorPorts::stopReleasesPorts()
{
    DeviceConfig config;
    config.slot = 6;
    DeviceRunner runner{VekDevice(config), std::make_unique<VirtualDevicePorts>()};
    runner.setTraceSink([](const QString&) {});
    QString why;
    QVERIFY(runner.start(&why));
    // Checking that the name is there first gives the check after stop() its meaning: a misspelt
    // name would also be absent.
    QVERIFY(listed(QStringLiteral("Arvendale VEK-BT-2")));
    runner.stop();
    QVERIFY(!listed(QStringLiteral("Arvendale VEK-BT-2")));
}

QTEST_GUILESS_MAIN(TestEmulatorPorts)
#include "TestEmulatorPorts.moc"
