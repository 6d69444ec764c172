#include "CommandManager.h"
#include "EngineIds.h"
#include "Midi.h"
#include "ModelFixture.h"
#include "VirtualMidiDevice.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtTest>

#include <memory>
#include <vector>

using fixture::hex;
using platform::VirtualMidiDevice;

namespace {

constexpr int kWaitMs = 5000;

// A device at the other end of an in-process port pair: keeps what it gets and
// answers a version request with one entry.
class FakeDevice
{
public:
    explicit FakeDevice(const QString& name)
        : device(name, [this](const std::vector<unsigned char>& message) { take(message); })
    {
    }

    QList<QByteArray> received()
    {
        QMutexLocker lock(&mutex);
        return messages;
    }

    VirtualMidiDevice device;

private:
    void take(const std::vector<unsigned char>& message)
    {
        const QByteArray bytes(reinterpret_cast<const char*>(message.data()), int(message.size()));
        {
            QMutexLocker lock(&mutex);
            messages.append(bytes);
        }
        if (bytes == hex("F0 43 30 3E 14 00 70 02 F7")) {
            QByteArray reply = hex("F0 43 10 3E 14 00 70 02 00");
            reply += QByteArray("MAIN").leftJustified(8, '\0') + QByteArray("1.00").leftJustified(8, '\0');
            reply += hex("F7");
            device.send(reinterpret_cast<const unsigned char*>(reply.constData()), reply.size());
        }
    }

    QMutex mutex;
    QList<QByteArray> messages;
};

} // namespace

class TestCommandManagerPorts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void findPort_data();
    void findPort();
    void requestAndReplyThroughPorts();
    void closedPortsSendNothing();
};

void TestCommandManagerPorts::initTestCase()
{
    platform::setMidiBackends(platform::kMidiBackendVirtual);
}

void TestCommandManagerPorts::findPort_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index"); // -1: not found
    const QStringList two{"Other Synth", "Arvendale VEK Series 1", "Arvendale VEK Series 2"};
    QTest::newRow("lowest matching index") << two << "Arvendale VEK Series" << 1;
    QTest::newRow("case ignored") << two << "arvendale vek series 2" << 2;
    QTest::newRow("middle of the name") << two << "VEK Ser" << 1;
    QTest::newRow("empty text, first readable") << two << "" << 0;
    QTest::newRow("no match") << two << "VEK-ST" << -1;
    QTest::newRow("no devices") << QStringList() << "" << -1;
}

void TestCommandManagerPorts::findPort()
{
    QFETCH(QStringList, names);
    QFETCH(QString, text);
    QFETCH(int, index);
    std::vector<std::unique_ptr<VirtualMidiDevice>> devices;
    for (const QString& name : names)
        devices.push_back(std::make_unique<VirtualMidiDevice>(name));

    CommandManager manager;
    int out = 99;
    int in = 99;
    QCOMPARE(manager.findOutPort(text, &out), index >= 0);
    QCOMPARE(manager.findInPort(text, &in), index >= 0);
    QCOMPARE(out, index >= 0 ? index : 99);
    QCOMPARE(in, index >= 0 ? index : 99);
}

void TestCommandManagerPorts::requestAndReplyThroughPorts()
{
    FakeDevice device(QStringLiteral("Arvendale VEK Series"));
    CommandManager manager;
    QVERIFY(manager.loadUpdateFile(QStringLiteral(VEK_MX_UDF)));
    QVERIFY(manager.searchPort());
    QCOMPARE(device.device.hostInputsOpen(), 1);
    QCOMPARE(device.device.hostOutputsOpen(), 1);

    manager.requestCommand(eCmd_UpdateDataTransmit, 1, 2, 7);
    manager.requestCommand(eCmd_VersionNumber, 0, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(manager.getDeviceVersions().size(), 1, kWaitMs);
    QCOMPARE(manager.getDeviceVersions()[0], (AreaVersion{"MAIN", "1.00"}));
    QVERIFY(!manager.getTimeOut1().isActive());

    const QList<QByteArray> received = device.received();
    QCOMPARE(received.size(), 2);
    QCOMPARE(received[0].size(), 167);
    QCOMPARE(received[0].left(13), hex("F0 43 00 3E 01 1E 14 00 70 05 00 00 08"));
    QCOMPARE(received[1], hex("F0 43 30 3E 14 00 70 02 F7"));

    manager.closePorts();
    QCOMPARE(device.device.hostInputsOpen(), 0);
    QCOMPARE(device.device.hostOutputsOpen(), 0);
}

void TestCommandManagerPorts::closedPortsSendNothing()
{
    FakeDevice device(QStringLiteral("Arvendale VEK Series"));
    CommandManager manager;
    QVERIFY(manager.searchPort());
    manager.closePorts();
    QVERIFY(!manager.sendMessage(hex("F0 43 30 3E 14 00 70 02 F7")));
    manager.requestCommand(eCmd_ModelName, 0, 0, 0);
    QTest::qWait(50);
    QVERIFY(device.received().isEmpty());
}

QTEST_GUILESS_MAIN(TestCommandManagerPorts)
#include "TestCommandManagerPorts.moc"
