// The port directory over in-process ports.
#include "Midi.h"
#include "MidiDevManager.h"
#include "MidiInDev.h"
#include "MidiOutDev.h"
#include "VirtualMidiDevice.h"

#include <QTest>

#include <memory>

using platform::VirtualMidiDevice;

// Registers virtual devices and asks a MidiDevManager to count, name, create and release ports for
// them. Each test builds its own manager and devices as locals, so the port list starts empty and
// indices count from 0 in registration order. Output and input ports are listed separately, which
// is why most checks come in pairs.
class TestMidiDevManager : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots. The exact counts and indices below rely on
    // the virtual backend being the selected one.
    void initTestCase() { platform::setMidiBackends(platform::kMidiBackendVirtual); }

    void listsNamesLiveInRegistrationOrder()
    {
        MidiDevManager manager;
        // Starting at 99 shows that the calls really write 0 for an empty list, rather than
        // leaving the variable alone.
        unsigned outs = 99;
        unsigned ins = 99;
        QVERIFY(manager.getOutDevCount(&outs));
        QVERIFY(manager.getInDevCount(&ins));
        QCOMPARE(outs, 0u);
        QCOMPARE(ins, 0u);
        // A failed name lookup must return false and leave the caller's string as it was.
        QString name = QStringLiteral("unchanged");
        QVERIFY(!manager.getOutDevName(0, &name));
        QCOMPARE(name, QStringLiteral("unchanged"));

        // The first name belongs to the input port and the second to the output port. The device
        // after it gives one name, which serves both directions.
        VirtualMidiDevice first(QStringLiteral("Arvendale VEK-ST 3-1 In"), QStringLiteral("Arvendale VEK-ST 3-1 Out"));
        auto second = std::make_unique<VirtualMidiDevice>(QStringLiteral("Arvendale VEK Series"));
        // The manager was made before either device, so a count of 2 shows that it asks for the
        // list afresh.
        QVERIFY(manager.getOutDevCount(&outs));
        QVERIFY(manager.getInDevCount(&ins));
        QCOMPARE(outs, 2u);
        QCOMPARE(ins, 2u);
        QVERIFY(manager.getOutDevName(0, &name));
        QCOMPARE(name, QStringLiteral("Arvendale VEK-ST 3-1 Out"));
        QVERIFY(manager.getInDevName(0, &name));
        QCOMPARE(name, QStringLiteral("Arvendale VEK-ST 3-1 In"));
        QVERIFY(manager.getOutDevName(1, &name));
        QCOMPARE(name, QStringLiteral("Arvendale VEK Series"));
        // With two ports the valid indices are 0 and 1, so 2 is the first one past the end.
        QVERIFY(!manager.getInDevName(2, &name));

        second.reset(); // unplugged: gone from the next listing
        QVERIFY(manager.getOutDevCount(&outs));
        QCOMPARE(outs, 1u);
        QVERIFY(!manager.getOutDevName(1, &name));
    }

    // What the port search asks before it keeps a pair: open, and on the
    // port of that very name.
    void openOnTellsThePortItIsOpenOn()
    {
        VirtualMidiDevice device(QStringLiteral("Arvendale VEK-ST 3-1 In"), QStringLiteral("Arvendale VEK-ST 3-1 Out"));
        const QString outName = QStringLiteral("Arvendale VEK-ST 3-1 Out");
        const QString inName = QStringLiteral("Arvendale VEK-ST 3-1 In");
        MidiDevManager manager;
        MidiOutDev* out = nullptr;
        MidiInDev* in = nullptr;
        QVERIFY(manager.createOutDev(0, &out));
        QVERIFY(manager.createInDev(0, &in));
        // Having been created for the right port is not enough: until open() succeeds the answer
        // is false.
        QVERIFY(!out->isOpenOn(outName));
        QVERIFY(!in->isOpenOn(inName));
        QVERIFY(out->open());
        QVERIFY(in->open());
        QVERIFY(out->isOpenOn(outName));
        QVERIFY(in->isOpenOn(inName));
        // The whole name must match, so a mere prefix is refused, and so is the name of the port
        // in the other direction.
        QVERIFY(!out->isOpenOn(QStringLiteral("Arvendale VEK-ST 3-1")));
        QVERIFY(!in->isOpenOn(outName));
        QVERIFY(out->close());
        QVERIFY(in->close());
        QVERIFY(!out->isOpenOn(outName));
        QVERIFY(!in->isOpenOn(inName));
    }

    void createRefusesIndicesPastTheList_data()
    {
        // Two ports are registered, so index 1 is the last valid one and 2 equals the count.
        // 0xFFFFFFFF would turn into -1 in a signed comparison and slip past a plain upper bound
        // check.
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
        // A non-null start value proves that a refused create sets the pointer to null. It is not
        // dereferenced: either create overwrites it or the test returns.
        MidiOutDev* out = reinterpret_cast<MidiOutDev*>(0x1);
        MidiInDev* in = reinterpret_cast<MidiInDev*>(0x1);
        QCOMPARE(manager.createOutDev(index, &out), made);
        QCOMPARE(manager.createInDev(index, &in), made);
        if (!made) {
            QVERIFY(out == nullptr);
            QVERIFY(in == nullptr);
            return;
        }
        QCOMPARE(out->getDevId(), index);
        QCOMPARE(in->getDevId(), index);
        QVERIFY(out->open());
        QVERIFY(in->open());
        // The open counts on the device itself show that the index led to the intended port, not
        // just that some port was opened.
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
        QVERIFY(manager.createOutDev(0, &first));
        QVERIFY(first->open());
        // Creating a second output deletes the first, so the pointer in first dangles from here on
        // and must not be used.
        QVERIFY(manager.createOutDev(0, &second));
        QCOMPARE(a.hostOutputsOpen(), 0); // the first was deleted, and closed with it
        QVERIFY(second->open());
        QCOMPARE(a.hostOutputsOpen(), 1);
    }
};

QTEST_GUILESS_MAIN(TestMidiDevManager)
#include "TestMidiDevManager.moc"
