// The port directory over in-process ports.
#include "Midi.h"
#include "MidiDevManager.h"
#include "MidiInDev.h"
#include "MidiOutDev.h"
#include "VirtualMidiDevice.h"

#include <QtTest>

#include <memory>

using platform::VirtualMidiDevice;

class TestMidiDevManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { platform::setMidiBackends(platform::kMidiBackendVirtual); }

    void listsNamesLiveInRegistrationOrder()
    {
        MidiDevManager manager;
        unsigned outs = 99;
        unsigned ins = 99;
        QCOMPARE(manager.getOutDevCount(&outs), S_OK);
        QCOMPARE(manager.getInDevCount(&ins), S_OK);
        QCOMPARE(outs, 0u);
        QCOMPARE(ins, 0u);
        QString name = QStringLiteral("unchanged");
        QCOMPARE(manager.getOutDevName(0, &name), E_FAIL);
        QCOMPARE(name, QStringLiteral("unchanged"));

        VirtualMidiDevice first(QStringLiteral("Arvendale VEK-ST 3-1 In"), QStringLiteral("Arvendale VEK-ST 3-1 Out"));
        auto second = std::make_unique<VirtualMidiDevice>(QStringLiteral("Arvendale VEK Series"));
        QCOMPARE(manager.getOutDevCount(&outs), S_OK);
        QCOMPARE(manager.getInDevCount(&ins), S_OK);
        QCOMPARE(outs, 2u);
        QCOMPARE(ins, 2u);
        QCOMPARE(manager.getOutDevName(0, &name), S_OK);
        QCOMPARE(name, QStringLiteral("Arvendale VEK-ST 3-1 Out"));
        QCOMPARE(manager.getInDevName(0, &name), S_OK);
        QCOMPARE(name, QStringLiteral("Arvendale VEK-ST 3-1 In"));
        QCOMPARE(manager.getOutDevName(1, &name), S_OK);
        QCOMPARE(name, QStringLiteral("Arvendale VEK Series"));
        QCOMPARE(manager.getInDevName(2, &name), E_FAIL);

        second.reset(); // unplugged: gone from the next listing
        QCOMPARE(manager.getOutDevCount(&outs), S_OK);
        QCOMPARE(outs, 1u);
        QCOMPARE(manager.getOutDevName(1, &name), E_FAIL);
    }

    void createRefusesIndicesPastTheList_data()
    {
        QTest::addColumn<unsigned>("index");
        QTest::addColumn<bool>("made");
        QTest::newRow("first") << 0u << true;
        QTest::newRow("last") << 1u << true;
        QTest::newRow("count") << 2u << false;
        QTest::newRow("far past") << 0xFFFFFFFFu << false;
    }

    void createRefusesIndicesPastTheList()
    {
        QFETCH(unsigned, index);
        QFETCH(bool, made);
        VirtualMidiDevice a(QStringLiteral("Port A"));
        VirtualMidiDevice b(QStringLiteral("Port B"));
        MidiDevManager manager;
        MidiOutDev* out = reinterpret_cast<MidiOutDev*>(0x1);
        MidiInDev* in = reinterpret_cast<MidiInDev*>(0x1);
        QCOMPARE(manager.createOutDev(index, &out), made ? S_OK : E_FAIL);
        QCOMPARE(manager.createInDev(index, &in), made ? S_OK : E_FAIL);
        if (!made) {
            QVERIFY(out == nullptr);
            QVERIFY(in == nullptr);
            return;
        }
        QCOMPARE(out->getDevId(), index);
        QCOMPARE(in->getDevId(), index);
        QCOMPARE(out->open(), S_OK);
        QCOMPARE(in->open(), S_OK);
        VirtualMidiDevice& chosen = index == 0 ? a : b;
        QCOMPARE(chosen.hostOutputsOpen(), 1);
        QCOMPARE(chosen.hostInputsOpen(), 1);
        manager.releaseDevs(); // deleting open devices closes them
        QCOMPARE(chosen.hostOutputsOpen(), 0);
        QCOMPARE(chosen.hostInputsOpen(), 0);
    }

    void createReplacesTheObjectMadeBefore()
    {
        VirtualMidiDevice a(QStringLiteral("Port A"));
        MidiDevManager manager;
        MidiOutDev* first = nullptr;
        MidiOutDev* second = nullptr;
        QCOMPARE(manager.createOutDev(0, &first), S_OK);
        QCOMPARE(first->open(), S_OK);
        QCOMPARE(manager.createOutDev(0, &second), S_OK);
        QCOMPARE(a.hostOutputsOpen(), 0); // the first was deleted, and closed with it
        QCOMPARE(second->open(), S_OK);
        QCOMPARE(a.hostOutputsOpen(), 1);
    }
};

QTEST_GUILESS_MAIN(TestMidiDevManager)
#include "TestMidiDevManager.moc"
