// The updater window against the device emulator over in-process ports, with
// every duration scaled down. Boxes are answered as a user would: the active
// modal box is found and one of its buttons pressed.
#include "CommandManager.h"
#include "DeviceRunner.h"
#include "EngineIds.h"
#include "Midi.h"
#include "ModelCatalogue.h"
#include "Timing.h"
#include "TraceCategory.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"
#include "UpdateSequence.h"
#include "UpdaterDlg.h"
#include "VirtualMidiBackend.h"
#include "VirtualDevicePorts.h"
#include "VirtualMidiDevice.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Handed to platform::setTimeScale in initTestCase. At 0.05 a nominal 1500 ms becomes 75 ms. The
// bounds below are real milliseconds passed straight to the Qt Test wait macros, so changing the
// scale does not change them.
constexpr double kTimeScale = 0.05;
constexpr int kRunMs = 60000; // bound for one whole run, never reached when all goes well
// Bound for one turn of the blinking line: a few periods, with room for a loaded machine.
constexpr int kBlinkTurnMs = 15000;

// The expected wording is spelled out here, not taken from the program, so a change of text has to
// be made in both places. Where a pair exists, the plain name is the status line and the name
// ending in Box is the message box, which adds advice. kCorrupted, kInvalid and kLatest serve for
// both.
const QString kLost = u"Error: Communication with VEK was lost."_s;
const QString kLostBox = u"Error: Communication with VEK was lost.\nPlease check the connection and reboot this software."_s;
const QString kFailed = u"Error: Update failed."_s;
const QString kFailedBox =
    u"Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again."_s;
const QString kNotDetected = u"Error: VEK is not detected."_s;
const QString kNotDetectedBox = u"Error: VEK is not detected.\nPlease check the connection and reboot this software."_s;
const QString kCorrupted = u"Error: Update data is corrupted."_s;
const QString kInvalid = u"Error: Invalid model ID detected."_s;
const QString kLatest = u"The latest firmware is already installed."_s;
const QString kNewFirmware = u"New firmware is available."_s;
// This is the text of the question box. The status line shows kLatest in the same situation, since
// the device's firmware is then newer than the file's.
const QString kDowngrade = u"Do you want to execute the downgrade of the firmware version?"_s;
const QString kPleaseWait = u"Please wait until the update process is complete."_s;

// These tables are indexed by the enum's integer value when an event is recorded, and searched to
// get the enum back in tell(). Their order must therefore match the order of the enumerators. A
// swapped pair would still compile and would give events the wrong names.
constexpr const char* kPhaseNames[] = {"Searching", "Erasing", "Writing", "Rebooting", "Completed"};
constexpr const char* kOfferNames[] = {"NewerFirmware", "Downgrade", "SameFirmware"};
constexpr const char* kOutcomeNames[] = {"Completed", "UpToDate", "DowngradeDeclined", "Corrupted",
                                         "NotDetected", "Lost", "InvalidModel", "UpdateFailed",
                                         "OtherInUpdateMode", "DeviceNotToldApart", "NoMidiSystem"};
// Stops the build when an outcome is added without a name, which would otherwise make runEnded
// read past the table. It compares the count alone, so the order still has to be kept by hand.
static_assert(std::size(kOutcomeNames) == UpdateView::kOutcomeCount);

// A button's text as shown: its mnemonic marks left out.
QString shownText(const QAbstractButton* button)
{
    QString text;
    const QString marked = button->text();
    for (qsizetype i = 0; i < marked.size(); ++i) {
        // Skipping the mark and then appending the character after it turns "&Start" into "Start"
        // and "A&&B" into "A&B". The bound check keeps a lone mark at the very end as an ordinary
        // character, so nothing is read past the text.
        if (marked[i] == u'&' && i + 1 < marked.size())
            ++i;
        text += marked[i];
    }
    return text;
}

// The window, recording in order every event the sequence tells it.
class RecordingDlg : public UpdaterDlg
{
public:
    // Holds both the events of a real run and those replayed through tell(), because tell() calls
    // the same overrides. A test that replays events into a window that has already searched
    // therefore finds the search's events in front.
    QStringList events;

    void phaseChanged(Phase phase) override
    {
        // The event is noted before the base class acts on it. The base may open a modal box,
        // whose event loop can let further events in, and noting first keeps the list in the order
        // the events were told.
        events << "phase "_L1 + QLatin1StringView(kPhaseNames[int(phase)]);
        UpdaterDlg::phaseChanged(phase);
    }
    void modelIdentified(int model, int totalBlocks) override
    {
        events << u"model %1 %2"_s.arg(model).arg(totalBlocks);
        UpdaterDlg::modelIdentified(model, totalBlocks);
    }
    void versionsRead(const QString& device, const QString& file) override
    {
        // An empty file version is written as "-", so that the event keeps three words and tell()
        // can split it at the spaces and turn the dash back into an empty string.
        events << u"versions %1 %2"_s.arg(device, file.isEmpty() ? u"-"_s : file);
        UpdaterDlg::versionsRead(device, file);
    }
    void progressChanged(int value, int total) override
    {
        events << u"progress %1/%2"_s.arg(value).arg(total);
        UpdaterDlg::progressChanged(value, total);
    }
    void updateOffered(Offer why) override
    {
        events << "offer "_L1 + QLatin1StringView(kOfferNames[int(why)]);
        UpdaterDlg::updateOffered(why);
    }
    bool ask(Question question) override
    {
        // Unlike the other overrides, this one calls the base first, because the record needs the
        // answer. The call returns once the question box has been answered, so a BoxAnswerer must
        // exist or the test stands still here.
        const bool yes = UpdaterDlg::ask(question);
        events << (yes ? u"ask yes"_s : u"ask no"_s);
        return yes;
    }
    void runEnded(End end) override
    {
        // The request number is the one the run ended on. Whether the MIDI server went away is not
        // recorded, although tell() accepts it as a fourth word.
        events << u"end %1 %2"_s.arg(QLatin1StringView(kOutcomeNames[int(end.outcome)])).arg(end.reqId);
        UpdaterDlg::runEnded(end);
    }

    // Tells the window one event written as recorded above: "phase Writing",
    // "versions 1.00 1.03", "end Lost 3", ...
    void tell(const QString& event)
    {
        // Missing words are read with value(), which gives an empty string instead of asserting,
        // so a left-out number becomes 0. "phase Writing" splits into two words, indexIn finds
        // "Writing" at index 2, and Phase(2) is passed on. "progress 7/160" is cut again at the
        // slash into 7 and 160.
        const QStringList w = event.split(u' ');
        const auto indexIn = [&](const auto& names) {
            for (int i = 0; i < int(std::size(names)); ++i) {
                if (w.value(1) == QLatin1StringView(names[i]))
                    return i;
            }
            // qFatal ends the program, so a misspelt name in a data row stops the test at once. It
            // is also why the lambda needs no return value after the loop.
            qFatal("no such event: %s", qPrintable(event));
        };
        if (w[0] == "phase"_L1)
            phaseChanged(Phase(indexIn(kPhaseNames)));
        else if (w[0] == "model"_L1)
            modelIdentified(w.value(1).toInt(), w.value(2).toInt());
        else if (w[0] == "versions"_L1)
            versionsRead(w.value(1), w.value(2) == "-"_L1 ? QString() : w.value(2));
        else if (w[0] == "progress"_L1)
            progressChanged(w.value(1).section(u'/', 0, 0).toInt(), w.value(1).section(u'/', 1, 1).toInt());
        else if (w[0] == "offer"_L1)
            updateOffered(Offer(indexIn(kOfferNames)));
        else if (w[0] == "ask"_L1)
            ask(Question::Downgrade);
        else if (w[0] == "end"_L1) // "end UpdateFailed 7 server-gone": the MIDI server went away
            runEnded({Outcome(indexIn(kOutcomeNames)), w.value(2).toInt(), w.value(3) == "server-gone"_L1});
        else
            qFatal("no such event: %s", qPrintable(event));
    }

    template <typename T>
    T* child(const char* name) const
    {
        // The lookup goes by object name, so the names used below must match those in the window's
        // form. A name that is not found gives null, and the accessors below use the result
        // without a check.
        return findChild<T*>(QLatin1StringView(name));
    }
    QString status() const { return child<QLabel>("label_status")->text(); }
    QPushButton* start() const { return child<QPushButton>("pushButton_start"); }
    QPushButton* about() const { return child<QPushButton>("pushButton_about"); }
    QProgressBar* bar() const { return child<QProgressBar>("progressBar"); }
    QLabel* versionLine() const { return child<QLabel>("label_main_ver"); }
};

// Answers each modal box as it opens: questions from a list of answers (No
// once the list runs out), every other box with its only button. A box with
// the text `leftOpen` is left to the program to close, and answered only
// after `leftOpenMs`.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers = {}, const QString& leftOpen = {},
                         int leftOpenMs = 0)
        : answers(std::move(answers))
        , leftOpen(leftOpen)
        , leftOpenMs(leftOpenMs)
    {
        // The boxes are answered by polling, because the code that opens a modal box waits inside
        // that box's own event loop. The timer still fires in that loop, so poll() can press a
        // button while the opening call has not yet returned.
        connect(&timer, &QTimer::timeout, this, &BoxAnswerer::poll);
        timer.start(5);
    }

    QStringList seen; // "warning <text>", "information <text>", "question <text>", "about <text>"
    QStringList titles;
    QList<QSize> iconSizes;
    // A highest count sampled at each poll, not a running total. It is 1 when the boxes came one
    // after another and 2 when one opened on top of another.
    int mostShown = 0; // boxes on screen at one time
    bool closedLeftOpen = false; // the box left open had to be answered here

private:
    void poll()
    {
        // Each poll first counts the visible boxes, then answers a held box whose time is up, and
        // last looks for a new box. The count comes first so that a box answered in this same poll
        // is still included.
        int shown = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            shown += qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible() ? 1 : 0;
        mostShown = std::max(mostShown, shown);
        // The held pointer becomes null once the program deletes the box, and the box is invisible
        // once the program has closed it, so reaching the answer means that the program did
        // neither in time. Pressing the button here lets the blocked test go on and fail by its
        // own check.
        if (heldOpen && !held.isNull() && held->isVisible() && heldOpen->hasExpired()) {
            closedLeftOpen = true;
            answer(held, QMessageBox::Ok);
        }
        // The updater window is application modal itself, so the active modal widget is often that
        // window and not a box. The cast then gives null and the poll ends.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box that has been pressed can still be the active one for a moment, and must not use
        // up a second answer or be listed twice. The list holds guarded pointers, so a new box
        // that happens to get a deleted one's address is not mistaken for it.
        if (!box || answered.contains(box) || box == held)
            return;
        // Titles, icon sizes and seen get one entry each per box, in the same poll. An index found
        // in one list is therefore valid in the others, which aboutBox() relies on.
        titles << box->windowTitle();
        iconSizes << box->iconPixmap().size();
        QMessageBox::StandardButton button = QMessageBox::Ok;
        if (box->icon() == QMessageBox::Question) {
            seen << "question "_L1 + box->text();
            // Answers are used up in the order given. With {Yes}, the first question gets Yes and
            // a second one gets No, so an unexpected question is declined and does not go further
            // into the update.
            button = answers.isEmpty() ? QMessageBox::No : answers.takeFirst();
        } else if (box->icon() == QMessageBox::Warning) {
            seen << "warning "_L1 + box->text();
        } else if (box->icon() == QMessageBox::Information) {
            seen << "information "_L1 + box->text();
        } else {
            // A box whose icon is none of the three standard kinds is taken for the About box,
            // whose icon is a pixmap of its own.
            seen << "about "_L1 + box->text();
        }
        // The box is already listed in seen at this point, so a box left open counts like any
        // other. The deadline starts when the box is first noticed, not when the answerer is
        // created.
        if (!leftOpen.isEmpty() && box->text() == leftOpen) {
            held = box;
            heldOpen.emplace(leftOpenMs);
            return;
        }
        answer(box, button);
    }

    void answer(QMessageBox* box, QMessageBox::StandardButton which)
    {
        // Noted before the click, because the click closes the box and its owner may delete it at
        // once.
        answered << box;
        QAbstractButton* button = box->button(which);
        // Boxes other than questions are asked for their Ok button. One that has a different
        // single button gives null for that, and its first button is pressed instead.
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        QVERIFY(button);
        button->click();
    }

    QTimer timer;
    QList<QMessageBox::StandardButton> answers;
    QList<QPointer<QMessageBox>> answered;
    QString leftOpen;
    int leftOpenMs;
    QPointer<QMessageBox> held;
    // Empty until a box is held, so poll() never compares against a deadline that was not set.
    std::optional<QDeadlineTimer> heldOpen;
};

// One emulated device as the data rows describe it. The defaults give a model in slot 4 with
// version 1.00, older than the 1.03 in its update file, so a plain DeviceSetup{} leads to an offer
// of new firmware and, after Start, to a complete update.
struct DeviceSetup {
    int slot = 4;
    QString mainVersion = u"1.00"_s;
    int instance = 1;
    bool inUpdateMode = false;
    int entryMs = DeviceConfig::kDefaultReenumerateMs;
    QStringList faults; // emulator options: "name=value" or "name"
    bool alsaNames = false; // named as the ALSA sequencer shows it
    bool bridgeNames = false; // named as JACK's bridge to the sequencer shows it
    bool newClientNumbers = false; // each showing under a new client number
    int returnInstance = 0; // the instance it comes back as after its restart; 0: its own
};

} // namespace

// Lets a DeviceSetup travel through QVariant, as a test data column does. The macro specialises a
// Qt template and has to stand at global scope, which is why the unnamed namespace is closed
// before it and opened again after it.
Q_DECLARE_METATYPE(DeviceSetup)

namespace {

std::unique_ptr<DeviceRunner> startDevice(const DeviceSetup& setup)
{
    DeviceConfig config;
    config.slot = setup.slot;
    config.instance = setup.instance;
    // The version given to MAIN is the one the window reads and shows. The BOOT area is the same
    // for each device here.
    config.areas = {{u"BOOT"_s, u"1.00"_s}, {u"MAIN"_s, setup.mainVersion}};
    config.startInUpdateMode = setup.inUpdateMode;
    config.updateModeEntryMs = setup.entryMs;
    config.alsaNames = setup.alsaNames;
    config.bridgeNames = setup.bridgeNames;
    config.newClientNumbers = setup.newClientNumbers;
    config.returnInstance = setup.returnInstance;
    FaultPlan faults;
    for (const QString& option : setup.faults) {
        // The option is cut at its first equals sign: "ng=8:always" gives the name "ng" and the
        // value "8:always". An option without one, such as "confirm-first", gives an empty value.
        // An option the emulator does not accept ends the program, so a typing error in a row
        // cannot pass as a device without faults.
        const QString name = option.section(u'=', 0, 0);
        QString why;
        if (!faults.applyOption(name, option.section(u'=', 1), &why))
            qFatal("fault %s: %s", qPrintable(option), qPrintable(why));
    }
    // The configuration and the faults are complete before the device is made from them. The
    // caller owns the runner and keeps it in scope for as long as the window needs the device.
    auto runner = std::make_unique<DeviceRunner>(VekDevice(config, faults), std::make_unique<VirtualDevicePorts>());
    runner->setTraceSink([](const QString&) {});
    QString why;
    if (!runner->start(&why))
        qFatal("emulator: %s", qPrintable(why));
    return runner;
}

QByteArray fileImage(int slot)
{
    // Gives the content the flash must hold after a full transfer: the sector data of the update
    // file that belongs to the slot. A file that does not load gives an empty array.
    UpdateFile file;
    if (!file.load(catalogue::updateFileTable[slot]))
        return {};
    return UpdateFixture::sectorData(file);
}

bool isFinished(const RecordingDlg& dlg)
{
    // The window's state is read from its main button, as a user would read it. Both halves are
    // needed: the button is labelled "Start" but disabled while the first search runs, so the text
    // alone would not tell ready from searching.
    return shownText(dlg.start()) == "Close"_L1 && dlg.start()->isEnabled();
}

bool isReady(const RecordingDlg& dlg)
{
    return shownText(dlg.start()) == "Start"_L1 && dlg.start()->isEnabled();
}

// Start pressed once it is offered; false when it never is.
bool startWhenReady(RecordingDlg& dlg)
{
    // Waiting turns the event loop, which is what lets the search run at all. The result is
    // returned and not asserted here, because a QVERIFY in a helper would leave the helper alone
    // and not the test; the callers wrap the call in QVERIFY.
    if (!QTest::qWaitFor([&] { return isReady(dlg); }, kRunMs))
        return false;
    dlg.start()->click();
    return true;
}

} // namespace

// The tests share one pattern. An emulated device is started first so that the window's first
// search can find it, then a BoxAnswerer, then the window, and isReady() or isFinished() tells
// when to look at the result. Local objects go in reverse order, so the window is gone before the
// device it talks to.
class TestUpdaterDlg : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase before the first test and pairs a slot with the one of the same
    // name ending in _data, which supplies its rows. Renaming one of a pair means renaming both.
    void initTestCase();
    void initialLook();
    void aboutBox();
    void blink();
    void eventsAsShown_data();
    void eventsAsShown();
    void normalRun_data();
    void normalRun();
    void report_data();
    void report();
    void notDetected_data();
    void notDetected();
    void closeRefusedWhileBusy_data();
    void closeRefusedWhileBusy();
    void refusalClosedByTheEnd_data();
    void refusalClosedByTheEnd();
    void mnemonics_data();
    void mnemonics();
    void traceOnlyWhenAsked_data();
    void traceOnlyWhenAsked();
    void unhandledFailuresDuringUpdate_data();
    void unhandledFailuresDuringUpdate();
    void lateCompletionsIgnored_data();
    void lateCompletionsIgnored();
    void deviceTextShownAsText_data();
    void deviceTextShownAsText();
    void severalDevices_data();
    void severalDevices();
};

void TestUpdaterDlg::initTestCase()
{
    // Both settings are global to the process and must be in place before a window or an emulator
    // is made. With the in-process backend selected, devices plugged into the test machine play no
    // part.
    platform::setMidiBackends(platform::kMidiBackendVirtual);
    platform::setTimeScale(kTimeScale);
}

void TestUpdaterDlg::initialLook()
{
    // No device: the start sequence is kept from running by not turning the loop.
    RecordingDlg dlg;
    QCOMPARE(dlg.objectName(), u"UpdaterDlg"_s);
    QCOMPARE(dlg.windowTitle(), u"VEK Firmware Updater"_s);
    QCOMPARE(dlg.windowModality(), Qt::ApplicationModal);
    // Equal minimum and maximum sizes are what fix the window's size, so both have to change
    // together.
    QCOMPARE(dlg.minimumSize(), QSize(530, 160));
    QCOMPARE(dlg.maximumSize(), QSize(530, 160));
    const Qt::WindowFlags flags = dlg.windowFlags();
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint)));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(!dlg.windowIcon().isNull());

    auto* icon = dlg.child<QLabel>("label_icon");
    QCOMPARE(icon->size(), QSize(128, 128));
    // The pictures are compared as images because QPixmap has no comparison of its content.
    QCOMPARE(icon->pixmap().toImage(), QPixmap(catalogue::notDetectedIcon).toImage());
    auto* model = dlg.child<QLabel>("label_model");
    QCOMPARE(model->text(), u"---"_s);
    QVERIFY(model->font().bold());
    QCOMPARE(dlg.versionLine()->font().pointSize(), 15);
    // The window is never shown in this test, so isVisible() would be false for every child and
    // prove nothing. isHidden() tells whether this label itself was hidden.
    QVERIFY(dlg.versionLine()->isHidden());
    auto* status = dlg.child<QLabel>("label_status");
    QCOMPARE(status->frameShape(), QFrame::Panel);
    QCOMPARE(status->frameShadow(), QFrame::Sunken);
    QCOMPARE(status->lineWidth(), 2);
    QVERIFY(status->text().isEmpty());
    QCOMPARE(dlg.bar()->value(), 0);
    QVERIFY(!dlg.bar()->isTextVisible());
    QCOMPARE(shownText(dlg.about()), u"About..."_s);
    QCOMPARE(dlg.about()->size(), QSize(75, 23));
    QVERIFY(dlg.about()->isEnabled());
    QCOMPARE(shownText(dlg.start()), u"Start"_s);
    // The button carries its final text from the beginning but stays disabled until an update is
    // offered.
    QVERIFY(!dlg.start()->isEnabled());
}

void TestUpdaterDlg::aboutBox()
{
    RecordingDlg dlg;
    dlg.show();
    BoxAnswerer answerer;
    // Opened while searching; the not-detected box of the search may come on top.
    dlg.about()->click();
    // The box is found by its title and not by position, since the warning of the search can be in
    // the list too. A click on About returns after its box has closed, so the entry is there
    // without a wait.
    const int about = answerer.titles.indexOf(u"About VEK Firmware Updater"_s);
    QVERIFY(about >= 0);
    const QString text = answerer.seen.value(about);
    QVERIFY(text.startsWith("about <html>"_L1) && text.endsWith("</html>"_L1));
    QVERIFY(text.contains("<p>VEK Firmware Updater Version 1.0.0.9</p>"_L1));
    QVERIFY(text.contains("<p>This software contains the following data.</p>"_L1));
    // The names and versions are those of the update files that come with the program. A new file
    // version changes this list and also the versions expected in the data rows further down, such
    // as 1.03 for slot 4.
    QVERIFY(text.contains("<ul><li>VEK-MX V1.00<li>VEK-ST V1.00<li>VEK-RN V1.00<li>VEK-LV V1.03"
                          "<li>VEK-KN V1.00<li>VEK-BT V1.02</ul>"_L1));
    const QSize icon = answerer.iconSizes.value(about);
    QVERIFY(!icon.isEmpty() && icon.width() <= 64 && icon.height() <= 64);
    // No device here: the search ends as not detected, and About stays available.
    QTRY_VERIFY_WITH_TIMEOUT(isFinished(dlg), kRunMs);
    QVERIFY(dlg.about()->isEnabled());
}

void TestUpdaterDlg::blink()
{
    BoxAnswerer answerer;
    RecordingDlg dlg;
    dlg.show();
    // No device: wait for the search to end, whose finished state stops any blinking.
    QTRY_VERIFY_WITH_TIMEOUT(isFinished(dlg), kRunMs);
    // The finished window is driven by hand from here on. The versions give the line its text, and
    // the writing phase starts the blinking.
    dlg.tell(u"versions 1.00 1.03"_s);
    dlg.tell(u"phase Writing"_s);
    // Blinking means that the text is taken away and put back, not that the label is hidden. The
    // test sees it go blank, return, and go blank again.
    QTRY_VERIFY_WITH_TIMEOUT(dlg.versionLine()->text().isEmpty(), kBlinkTurnMs);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.versionLine()->text(), u"1.00 -> V1.03"_s, kBlinkTurnMs);
    // Stopped while blank, the line stays blank until the next text.
    QTRY_VERIFY_WITH_TIMEOUT(dlg.versionLine()->text().isEmpty(), kBlinkTurnMs);
    // The wait above returns as soon as the line is blank, and no event loop turns before this
    // call. The blinking is therefore stopped in its blank half, the case to be tested.
    dlg.tell(u"phase Completed"_s);
    // Turns the loop for a scaled 1500 ms, so that a blink timer that was still running would get
    // its chance to put the text back. Without the wait the next check would hold trivially.
    QTest::qWait(platform::scaledMs(1500));
    QVERIFY(dlg.versionLine()->text().isEmpty());
}

void TestUpdaterDlg::eventsAsShown_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("line"); // "*": blinking through a box, either
    QTest::addColumn<QString>("bar");  // "minimum..maximum value"
    QTest::addColumn<QString>("button");

    // Each list extends the one before it by the events of the next stage, so a row only has to
    // name the stage it starts from. A change to an early list reaches all the later ones.
    const QStringList checked{u"model 4 160"_s, u"versions 1.00 1.03"_s};
    const QStringList erasing = checked + QStringList{u"offer NewerFirmware"_s, u"phase Erasing"_s};
    const QStringList writing = erasing + QStringList{u"versions 1.00 1.03"_s, u"progress 0/160"_s, u"phase Writing"_s};
    const QStringList rebooting = writing + QStringList{u"progress 160/160"_s, u"phase Rebooting"_s};
    const QString newer = u"1.00 -> V1.03"_s;
    // Builds the expected entry with the same prefix that BoxAnswerer puts in front of a box's
    // text.
    const auto warn = [](const QString& text) { return QStringList{"warning "_L1 + text}; };
    const auto inform = [](const QString& text) { return QStringList{"information "_L1 + text}; };

    // In the bar column "-1..0 -1" is an empty bar, its value at the minimum. "0..0" is the range
    // that Qt draws as a busy indicator, used for stages whose length is not known.
    QTest::newRow("new firmware offered") << checked + QStringList{u"offer NewerFirmware"_s} << QStringList{}
                                          << kNewFirmware << newer << u"-1..0 -1"_s << u"Start"_s;
    // The bare "ask" event opens a real question box, which eventsAsShown() answers with Yes. The
    // device's 1.05 is newer than the file's 1.03, so the status says that the latest firmware is
    // installed even though Start is offered.
    QTest::newRow("downgrade asked and offered")
        << QStringList{u"model 4 160"_s, u"versions 1.05 1.03"_s, u"ask"_s, u"offer Downgrade"_s}
        << QStringList{"question "_L1 + kDowngrade} << kLatest << u"1.05 -> V1.03"_s << u"-1..0 -1"_s << u"Start"_s;
    // The dash stands for no file version, and the line then shows the device's version alone,
    // without an arrow.
    QTest::newRow("same firmware offered")
        << QStringList{u"model 4 160"_s, u"versions 1.03 -"_s, u"offer SameFirmware"_s} << QStringList{} << kLatest
        << u"1.03"_s << u"-1..0 -1"_s << u"Start"_s;
    // A run that ends without a transfer leaves the bar empty but with the real range: the 160
    // comes from the block count in the model event.
    QTest::newRow("up to date") << QStringList{u"model 4 160"_s, u"versions 1.03 -"_s, u"end UpToDate 1"_s}
                                << inform(kLatest) << kLatest << u"1.03"_s << u"0..160 0"_s << u"Close"_s;
    QTest::newRow("downgrade declined") << checked + QStringList{u"end DowngradeDeclined 1"_s} << QStringList{}
                                        << kLatest << newer << u"0..160 0"_s << u"Close"_s;
    QTest::newRow("erasing") << erasing << QStringList{} << u"Erasing..."_s << newer << u"0..0 -1"_s << u"Start"_s;
    // Reading the versions again after the erasing phase clears the status text and takes the bar
    // from busy back to empty, the state just before writing starts.
    QTest::newRow("versions read in update mode") << erasing + QStringList{u"versions 1.00 1.03"_s} << QStringList{}
                                                  << QString() << newer << u"-1..0 -1"_s << u"Start"_s;
    // No event loop turns between told events, so the blink timer cannot fire in this row and the
    // full version line can be expected.
    QTest::newRow("writing") << writing + QStringList{u"progress 7/160"_s} << QStringList{} << u"Writing..."_s
                             << newer << u"0..160 7"_s << u"Start"_s;
    QTest::newRow("rebooting shows the file's version") << rebooting << QStringList{} << u"Rebooting..."_s
                                                        << u"V1.03"_s << u"0..0 -1"_s << u"Start"_s;
    QTest::newRow("completed")
        << rebooting + QStringList{u"versions 1.03 -"_s, u"phase Completed"_s, u"end Completed 1"_s} << QStringList{}
        << u"Completed!"_s << u"1.03"_s << u"0..1 1"_s << u"Close"_s;
    // The report's box runs an event loop while the line is still blinking, so the line may be
    // stopped with or without its text, hence the "*". The bar keeps the 20 blocks that were
    // reached instead of going back to 0.
    QTest::newRow("failed while writing") << writing + QStringList{u"progress 20/160"_s, u"end UpdateFailed 7"_s}
                                          << warn(kFailedBox) << kFailed << u"*"_s << u"0..160 20"_s << u"Close"_s;
    struct Report {
        const char* outcome;
        QString box;
        QString status;
    };
    const Report reports[] = {
        {"Corrupted", kCorrupted, kCorrupted}, {"NotDetected", kNotDetectedBox, kNotDetected},
        {"Lost", kLostBox, kLost},             {"InvalidModel", kInvalid, kInvalid},
        {"UpdateFailed", kFailedBox, kFailed},
    };
    // Each report arrives while the bar is a busy indicator, and has to turn it into an ordinary
    // empty bar of 0 to 160. The 3 is the request number the event needs; it does not show in the
    // window.
    for (const Report& r : reports) {
        QTest::addRow("%s while erasing", r.outcome)
            << erasing + QStringList{u"end %1 3"_s.arg(QLatin1StringView(r.outcome))} << warn(r.box) << r.status
            << newer << u"0..160 0"_s << u"Close"_s;
    }
    // The MIDI server went away: the box says so after the report's own text.
    QTest::newRow("failed while writing, the MIDI server gone")
        << writing + QStringList{u"progress 20/160"_s, u"end UpdateFailed 7 server-gone"_s}
        << warn(kFailedBox + u"\n\nThe MIDI server went away during the run: nothing more reached the device.\n"
                             u"Start the MIDI server again, then this software."_s)
        << kFailed << u"*"_s << u"0..160 20"_s << u"Close"_s;
}

void TestUpdaterDlg::eventsAsShown()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, boxes);
    QFETCH(QString, status);
    QFETCH(QString, line);
    QFETCH(QString, bar);
    QFETCH(QString, button);
    BoxAnswerer answerer({QMessageBox::Yes});
    RecordingDlg dlg;
    dlg.show();
    // No device: the search ends first, so that nothing of the sequence comes between the events.
    QTRY_VERIFY_WITH_TIMEOUT(isFinished(dlg), kRunMs);
    // The search without a device has already shown its own warning. Remembering the count lets
    // the comparison below look only at the boxes that the told events opened.
    const int before = answerer.seen.size();

    for (const QString& event : events)
        dlg.tell(event);
    QCOMPARE(answerer.seen.mid(before), boxes);
    QCOMPARE(dlg.status(), status);
    QVERIFY(dlg.versionLine()->isVisible());
    if (line != "*"_L1)
        QCOMPARE(dlg.versionLine()->text(), line);
    QCOMPARE(u"%1..%2 %3"_s.arg(dlg.bar()->minimum()).arg(dlg.bar()->maximum()).arg(dlg.bar()->value()), bar);
    QCOMPARE(shownText(dlg.start()), button);
    QVERIFY(dlg.start()->isEnabled());
    // The focus must be back on the main button, also after a box was open in between, so that the
    // keyboard can press it at once.
    QCOMPARE(dlg.focusWidget(), dlg.start());
}

void TestUpdaterDlg::normalRun_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("instance");
    QTest::addColumn<bool>("inUpdateMode");
    QTest::addColumn<QString>("fileVersion");
    QTest::addColumn<QString>("deviceVersion");
    QTest::addColumn<bool>("downgrade"); // asked, and answered Yes
    // The file versions are those of the update files for the slots, and the device versions are
    // chosen around them: older for an offer of new firmware, and 1.05 against 1.03 for the
    // downgrade.
    QTest::newRow("LV") << 4 << 1 << false << u"1.03"_s << u"1.00"_s << false;
    QTest::newRow("KN instance 3") << 5 << 3 << false << u"1.00"_s << u"0.90"_s << false;
    QTest::newRow("BT found in update mode") << 6 << 1 << true << u"1.02"_s << u"1.00"_s << false;
    QTest::newRow("LV found in update mode as instance 2") << 4 << 2 << true << u"1.03"_s << u"1.00"_s << false;
    QTest::newRow("LV downgrade accepted") << 4 << 1 << false << u"1.03"_s << u"1.05"_s << true;
}

void TestUpdaterDlg::normalRun()
{
    QFETCH(int, slot);
    QFETCH(int, instance);
    QFETCH(bool, inUpdateMode);
    QFETCH(QString, fileVersion);
    QFETCH(QString, deviceVersion);
    QFETCH(bool, downgrade);
    DeviceSetup setup;
    setup.slot = slot;
    setup.instance = instance;
    setup.inUpdateMode = inUpdateMode;
    setup.mainVersion = deviceVersion;
    const auto device = startDevice(setup);
    BoxAnswerer boxes({QMessageBox::Yes});
    RecordingDlg dlg;
    dlg.show();

    // The recorded events serve as the failure message, so that a timeout shows how far the run
    // came.
    QTRY_VERIFY2_WITH_TIMEOUT(isReady(dlg), qPrintable(dlg.events.join(u", "_s)), kRunMs);
    QCOMPARE(dlg.child<QLabel>("label_model")->text(), QString(catalogue::modelNameTable[slot]));
    QCOMPARE(dlg.child<QLabel>("label_icon")->pixmap().toImage(),
             QPixmap(catalogue::modelIconTable[slot]).toImage());
    const QString line = deviceVersion + " -> V"_L1 + fileVersion;
    const QString readyStatus = downgrade ? kLatest : kNewFirmware;
    QCOMPARE(dlg.versionLine()->text(), line);
    QCOMPARE(dlg.status(), readyStatus);
    QCOMPARE(boxes.seen, downgrade ? QStringList{"question "_L1 + kDowngrade} : QStringList{});
    QVERIFY(dlg.versionLine()->isVisible());
    QCOMPARE(dlg.focusWidget(), dlg.start());

    dlg.start()->click();
    // Checked straight after the click, before any event loop turns. The buttons must be disabled
    // by the click itself, or a quick second press could reach a run that is already going.
    QVERIFY(!dlg.start()->isEnabled());
    QVERIFY(!dlg.about()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(isFinished(dlg), kRunMs);
    QCOMPARE(dlg.status(), u"Completed!"_s);
    QCOMPARE(dlg.versionLine()->text(), fileVersion);
    QCOMPARE(dlg.bar()->maximum(), 1);
    QCOMPARE(dlg.bar()->value(), 1);
    QCOMPARE(boxes.seen.size(), downgrade ? 1 : 0);
    // About stays disabled after a run that was started, while a run that ended before Start
    // leaves it enabled. report() checks both sides of this rule.
    QVERIFY(!dlg.about()->isEnabled());
    // The flash is compared byte for byte with the file, so "Completed!" on the screen is not
    // taken as proof that the right data arrived.
    QCOMPARE(device->device().flash().image(), fileImage(slot));
    // Back in normal operation under its own name.
    QTRY_COMPARE_WITH_TIMEOUT(device->device().portName(), device->device().config().normalPortName(), kRunMs);

    const QString versions = u"versions %1 %2"_s.arg(deviceVersion, fileVersion);
    // The whole run is compared as one list, which catches missing, repeated and misplaced events
    // alike. It has 8 events up to the writing phase, 160 blocks and 4 at the end, 172 in all, or
    // 173 with the downgrade question. The versions appear twice before the transfer because they
    // are read again in update mode.
    QStringList expected{u"phase Searching"_s, u"model %1 160"_s.arg(slot), versions};
    if (downgrade)
        expected << u"ask yes"_s;
    expected << (downgrade ? u"offer Downgrade"_s : u"offer NewerFirmware"_s) << u"phase Erasing"_s << versions
             << u"progress 0/160"_s << u"phase Writing"_s;
    for (int block = 1; block <= 160; ++block)
        expected << u"progress %1/160"_s.arg(block);
    // The versions read after the restart come without a file version, and the request that reads
    // them is also the one on which the run ends.
    expected << u"phase Rebooting"_s << u"versions %1 -"_s.arg(fileVersion) << u"phase Completed"_s
             << u"end Completed %1"_s.arg(int(eCmd_VersionNumber));
    QCOMPARE(dlg.events, expected);
}

void TestUpdaterDlg::report_data()
{
    QTest::addColumn<DeviceSetup>("setup");
    QTest::addColumn<bool>("pressStart");
    QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("status");
    // Counts how often the erasing phase was told. It is 0 for runs that end before Start, 1 for a
    // single try and 4 where entering update mode is tried again.
    QTest::addColumn<int>("erasing"); // times "Erasing..." was shown

    const auto warn = [](const QString& text) { return QStringList{"warning "_L1 + text}; };
    const auto inform = [](const QString& text) { return QStringList{"information "_L1 + text}; };
    const auto device = [](QString main, QStringList faults = {}) {
        DeviceSetup s;
        s.mainVersion = std::move(main);
        s.faults = std::move(faults);
        return s;
    };
    using Answers = QList<QMessageBox::StandardButton>;
    DeviceSetup neverInUpdateMode = device(u"1.00"_s);
    // An hour, so that the ports do not come during the test. Even at the time scale of 0.05 it
    // would be 180 seconds, three times kRunMs.
    neverInUpdateMode.entryMs = 3600 * 1000;

    // Before Start.
    QTest::newRow("model id 7") << device(u"1.00"_s, {u"model-id=7"_s}) << false << Answers{}
                                << warn(kInvalid) << kInvalid << 0;
    QTest::newRow("model id 0") << device(u"1.00"_s, {u"model-id=0"_s}) << false << Answers{}
                                << warn(kInvalid) << kInvalid << 0;
    QTest::newRow("model id unanswered") << device(u"1.00"_s, {u"no-reply=15:always"_s}) << false
                                         << Answers{} << warn(kLostBox) << kLost << 0;
    QTest::newRow("versions unanswered") << device(u"1.00"_s, {u"no-reply=1:always"_s}) << false
                                         << Answers{} << warn(kLostBox) << kLost << 0;
    QTest::newRow("up to date") << device(u"1.03"_s) << false << Answers{} << inform(kLatest) << kLatest << 0;
    // A version that cannot be read as a number is treated like an equal one: the run ends as up
    // to date, with no offer and no question.
    QTest::newRow("unparsable version") << device(u"1.0x"_s) << false << Answers{} << inform(kLatest)
                                        << kLatest << 0;
    QTest::newRow("downgrade declined") << device(u"1.05"_s) << false << Answers{QMessageBox::No}
                                        << QStringList{"question "_L1 + kDowngrade} << kLatest << 0;
    // After Start.
    // Still in normal operation: asked again, as its request may have been lost.
    QTest::newRow("update mode refused") << device(u"1.00"_s, {u"no-update-mode"_s}) << true << Answers{}
                                         << warn(kLostBox) << kLost << 4;
    // From the window's side this looks the same as a refusal: the device stays under its normal
    // name. The expected result is therefore the same, four tries and then a lost device.
    QTest::newRow("update-mode ports never come") << neverInUpdateMode << true << Answers{}
                                                  << warn(kLostBox) << kLost << 4;
    QTest::newRow("confirmation before model name (4)") << device(u"1.00"_s, {u"confirm-first"_s}) << true
                                                        << Answers{} << warn(kLostBox) << kLost << 1;
    // The versions are read once before Start and again in update mode. The fault has to spare the
    // first reading, or Start would never be offered and the wait for it would time out.
    QTest::newRow("versions unanswered in update mode") << device(u"1.00"_s, {u"no-reply=1:always@2"_s}) << true
                                                        << Answers{} << warn(kLostBox) << kLost << 1;
    // A device that answers with a failure ends the run as failed, not as lost, and the erasing
    // phase is not told again.
    for (int request : {5, 6, 7, 9, 10}) {
        QTest::addRow("request %d fails", request)
            << device(u"1.00"_s, {u"ng=%1:always"_s.arg(request)}) << true << Answers{} << warn(kFailedBox)
            << kFailed << 1;
    }
    QTest::newRow("area status fails (8)") << device(u"1.00"_s, {u"ng=8:always"_s}) << true
                                           << Answers{} << warn(kFailedBox) << kFailed << 1;
    // A device that disappears during the transfer counts as a failed update, while one that stays
    // away after the restart counts as lost. The two rows keep these reports apart.
    QTest::newRow("vanishes mid-transfer") << device(u"1.00"_s, {u"vanish-after-block=20"_s}) << true
                                           << Answers{} << warn(kFailedBox) << kFailed << 1;
    QTest::newRow("never returns from restart") << device(u"1.00"_s, {u"no-return"_s}) << true << Answers{}
                                                << warn(kLostBox) << kLost << 1;
    // Back, but with the firmware it had: not "Completed!".
    QTest::newRow("old version after the restart") << device(u"1.00"_s, {u"keep-version"_s}) << true
                                                   << Answers{} << warn(kFailedBox) << kFailed << 1;
    // The device answered: a failure, not a lost device.
    QTest::newRow("versions NG in update mode") << device(u"1.00"_s, {u"ng=1@2"_s}) << true << Answers{}
                                                << warn(kFailedBox) << kFailed << 1;
}

void TestUpdaterDlg::report()
{
    QFETCH(DeviceSetup, setup);
    QFETCH(bool, pressStart);
    QFETCH(QList<QMessageBox::StandardButton>, answers);
    QFETCH(QStringList, boxes);
    QFETCH(QString, status);
    QFETCH(int, erasing);
    const auto device = startDevice(setup);
    BoxAnswerer answerer(answers);
    RecordingDlg dlg;
    dlg.show();

    if (pressStart) {
        QTRY_VERIFY_WITH_TIMEOUT(isReady(dlg), kRunMs);
        dlg.start()->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(isFinished(dlg), kRunMs);
    // The whole list is compared, so a second box after the expected one would fail the row as
    // surely as a wrong text.
    QCOMPARE(answerer.seen, boxes);
    for (const QString& title : answerer.titles)
        QCOMPARE(title, u"VEK Firmware Updater"_s);
    QCOMPARE(dlg.status(), status);
    QCOMPARE(dlg.events.count(u"phase Erasing"_s), erasing);
    // About is disabled by Start and not given back at the end, so it is enabled exactly in the
    // rows that never pressed Start.
    QCOMPARE(dlg.about()->isEnabled(), !pressStart);
    QVERIFY(!dlg.events.contains(u"phase Completed"_s));
    // A finished bar is never left as a busy indicator.
    QVERIFY(dlg.bar()->minimum() != 0 || dlg.bar()->maximum() != 0);
    // Close now closes the window.
    dlg.start()->click();
    QVERIFY(!dlg.isVisible());
}

// No device, and nowhere to look for one: "not detected" only when the MIDI
// system answered (here with no ports, or with ports of no VEK); a system
// that could not be reached is named in the box with what it said.
void TestUpdaterDlg::notDetected_data()
{
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<QString>("outputName");
    // The state travels as a plain integer and is cast back to the enum in the test.
    QTest::addColumn<int>("state"); // of the in-process ports, a platform::MidiSystemState
    QTest::addColumn<QString>("osError");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("status");

    const int open = int(platform::MidiSystemState::Open);
    QTest::newRow("no device") << QString() << QString() << open << QString() << kNotDetectedBox << kNotDetected;
    // A device needs both directions. The rows with one name leave the other direction to an
    // unrelated port, so that just half of a VEK is present.
    QTest::newRow("input only") << u"Arvendale VEK-MX-1"_s << QString() << open << QString() << kNotDetectedBox
                                << kNotDetected;
    QTest::newRow("output only") << QString() << u"Arvendale VEK-MX-1"_s << open << QString() << kNotDetectedBox
                                 << kNotDetected;
    // Input at catalogue index 1, output only at index 20.
    QTest::newRow("different indices") << u"Arvendale VEK-MX-1"_s << u"Arvendale VEK-MX 4-1"_s << open << QString()
                                       << kNotDetectedBox << kNotDetected;
    const QString noSystem = u"Error: No MIDI system could be opened."_s;
    const QString advice = u"\nPlease check the system's MIDI service and reboot this software."_s;
    // Both ports of a VEK are given here, yet the report must be about the MIDI system, because a
    // system in this state cannot be searched. The box is put together from the error, a line per
    // backend with the system's message in brackets, and the advice.
    QTest::newRow("no device file") << u"Arvendale VEK-MX-1"_s << u"Arvendale VEK-MX-1"_s
                                    << int(platform::MidiSystemState::NoDevice) << u"No such file or directory"_s
                                    << noSystem + u"\nvirtual: no sequencer device (No such file or directory)"_s + advice
                                    << noSystem;
    QTest::newRow("server does not answer") << QString() << QString()
                                            << int(platform::MidiSystemState::ServerNotAnswering) << QString()
                                            << noSystem + u"\nvirtual: the server does not answer"_s + advice << noSystem;
}

void TestUpdaterDlg::notDetected()
{
    QFETCH(QString, inputName);
    QFETCH(QString, outputName);
    QFETCH(int, state);
    QFETCH(QString, osError);
    QFETCH(QString, box);
    QFETCH(QString, status);
    // Stands in for a direction without a VEK, so that the ports always exist and the search has
    // something to pass over.
    const QString unrelated = u"Some Synth"_s;
    platform::VirtualMidiDevice ports(inputName.isEmpty() ? unrelated : inputName,
                                      outputName.isEmpty() ? unrelated : outputName);
    platform::VirtualMidiBackend& system = platform::VirtualMidiBackend::instance();
    // The backend is one object for the whole process, so its state outlives this test. The guard
    // on the next line puts it back even when a failed check returns early; otherwise the later
    // tests would find no MIDI system.
    system.setReachable(platform::MidiSystemState(state), osError);
    const auto reachable = qScopeGuard([&] { system.setReachable(platform::MidiSystemState::Open); });
    BoxAnswerer answerer;
    RecordingDlg dlg;
    dlg.show();
    QTRY_VERIFY_WITH_TIMEOUT(isFinished(dlg), kRunMs);
    QCOMPARE(answerer.seen, QStringList{"warning "_L1 + box});
    QCOMPARE(dlg.status(), status);
    QVERIFY(dlg.about()->isEnabled());
    QCOMPARE(dlg.child<QLabel>("label_model")->text(), u"---"_s);
}

void TestUpdaterDlg::closeRefusedWhileBusy_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("close") << false;
    QTest::newRow("escape") << true;
}

void TestUpdaterDlg::closeRefusedWhileBusy()
{
    QFETCH(bool, escape);
    const auto device = startDevice(DeviceSetup{});
    BoxAnswerer answerer;
    RecordingDlg dlg;
    dlg.show();
    const auto tryToClose = [&] {
        // Escape and closing are two ways to dismiss a dialog, and both must lead to the same
        // refusal during a transfer.
        if (escape)
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            dlg.close();
    };
    QTRY_VERIFY_WITH_TIMEOUT(isReady(dlg), kRunMs);
    dlg.start()->click();

    QTRY_COMPARE_WITH_TIMEOUT(dlg.status(), u"Writing..."_s, kRunMs);
    tryToClose();
    QVERIFY(dlg.isVisible());
    // No wait is needed: the attempt to close returns after the refusal box has been shown and
    // answered, so its text is already in the list.
    QCOMPARE(answerer.seen, QStringList{"warning "_L1 + kPleaseWait});

    QTRY_VERIFY_WITH_TIMEOUT(isFinished(dlg), kRunMs);
    QCOMPARE(dlg.status(), u"Completed!"_s);
    // Shows that the refused attempt did not disturb the transfer: the flash still holds the
    // complete file.
    QCOMPARE(device->device().flash().image(), fileImage(4));
    tryToClose();
    QVERIFY(!dlg.isVisible());
    // Still the one box from the first attempt. The second one, after the end, closes the window
    // without asking or warning.
    QCOMPARE(answerer.seen.size(), 1);
}

void TestUpdaterDlg::refusalClosedByTheEnd_data()
{
    QTest::addColumn<bool>("bySignal"); // else the close button
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("boxes");
    const QString wait = "warning "_L1 + kPleaseWait;
    QTest::newRow("close, completed") << false << QStringList{} << u"Completed!"_s << QStringList{wait};
    QTest::newRow("SIGTERM, completed") << true << QStringList{} << u"Completed!"_s << QStringList{wait};
    // The device disappears after block 40 while the refusal box is open, so a second box is due:
    // the failure report has to follow the refusal and not cover it.
    QTest::newRow("close, failed") << false << QStringList{u"vanish-after-block=40"_s} << kFailed
                                   << QStringList{wait, "warning "_L1 + kFailedBox};
}

void TestUpdaterDlg::refusalClosedByTheEnd()
{
    QFETCH(bool, bySignal);
    QFETCH(QStringList, faults);
    QFETCH(QString, status);
    QFETCH(QStringList, boxes);
    DeviceSetup setup;
    setup.faults = faults;
    const auto device = startDevice(setup);
    // Left open: the end has to close it. Answered at last, so that a fault cannot hang the test.
    BoxAnswerer answerer({}, kPleaseWait, kRunMs);
    RecordingDlg dlg;
    dlg.show();
    QVERIFY(startWhenReady(dlg));
    QTRY_COMPARE_WITH_TIMEOUT(dlg.status(), u"Writing..."_s, kRunMs);

    // Each returns once its box has closed.
    if (bySignal)
        QVERIFY(!dlg.closeForSignal(SIGTERM));
    else
        QVERIFY(!dlg.close());
    // The program itself must have closed the box. If the answerer had to do it after kRunMs, the
    // calls above would still have returned and only this flag would tell.
    QVERIFY(!answerer.closedLeftOpen);
    // Checked without a wait. The call to close was held in the box's event loop while the rest of
    // the run went by there, so the run must be over when it returns.
    QVERIFY(isFinished(dlg));
    QCOMPARE(dlg.status(), status);
    QCOMPARE(answerer.seen, boxes);
    // The end's box was shown alone.
    QCOMPARE(answerer.mostShown, 1);
    // A refused request is dropped and not kept for later: the end of the run does not close the
    // window.
    QVERIFY(dlg.isVisible());
}

void TestUpdaterDlg::mnemonics_data()
{
    QTest::addColumn<bool>("finished"); // else ready
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("Alt+S starts") << false << int(Qt::Key_S) << u"started"_s;
    QTest::newRow("Alt+A opens About") << false << int(Qt::Key_A) << u"about"_s;
    QTest::newRow("Alt+C closes the finished window") << true << int(Qt::Key_C) << u"closed"_s;
}

void TestUpdaterDlg::mnemonics()
{
    QFETCH(bool, finished);
    QFETCH(int, key);
    QFETCH(QString, outcome);
    DeviceSetup setup;
    // With the version of the update file already on the device, the run ends as up to date and
    // the button becomes "Close" without a transfer.
    if (finished)
        setup.mainVersion = u"1.03"_s; // up to date: the run ends before Start
    const auto device = startDevice(setup);
    BoxAnswerer answerer;
    RecordingDlg dlg;
    dlg.show();
    QTRY_VERIFY_WITH_TIMEOUT(finished ? isFinished(dlg) : isReady(dlg), kRunMs);
    // The up-to-date row has already shown its information box, so the About check below counts
    // from here and not from zero.
    const int boxes = answerer.seen.size();
    // Waits until no box is in front of the window any more. A key sent before that would not
    // reach the window's shortcuts.
    QTRY_VERIFY(QApplication::activeModalWidget() == &dlg);
    // The offscreen platform does not give the window back its activation after a box.
    dlg.activateWindow();
    // Button mnemonics are shortcuts of their window and match only while that window is active.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));

    QTest::keyClick(&dlg, Qt::Key(key), Qt::AltModifier);
    if (outcome == "started"_L1) {
        QTRY_VERIFY_WITH_TIMEOUT(dlg.events.contains(u"phase Erasing"_s), kRunMs);
        QTRY_VERIFY_WITH_TIMEOUT(isFinished(dlg), kRunMs);
        QCOMPARE(dlg.status(), u"Completed!"_s);
    } else if (outcome == "about"_L1) {
        QTRY_COMPARE(answerer.seen.size(), boxes + 1);
        QCOMPARE(answerer.titles.last(), u"About VEK Firmware Updater"_s);
        // Opening About must not use up the offer: Start is still there afterwards.
        QVERIFY(isReady(dlg));
    } else {
        QTRY_VERIFY(!dlg.isVisible());
    }
}

void TestUpdaterDlg::traceOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("on"); // as -v turns it on
    QTest::newRow("off by default") << false;
    QTest::newRow("turned on") << true;
}

namespace {

// Qt calls a message handler on the thread that logs, so the list is shared between threads. It is
// touched only while this mutex is held.
QMutex g_traceMutex;
QStringList g_traceLines;

// Every debug line that reaches Qt's output, from any thread.
void catchDebug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Warnings and other kinds are dropped, so they can neither fail the row with the trace off
    // nor satisfy a search in the row with it on.
    if (type != QtDebugMsg)
        return;
    QMutexLocker lock(&g_traceMutex);
    g_traceLines << message;
}

QStringList tracedLines()
{
    // Returns a copy made under the lock, so the caller can go through the lines while other
    // threads still add to the list.
    QMutexLocker lock(&g_traceMutex);
    return g_traceLines;
}

} // namespace

void TestUpdaterDlg::traceOnlyWhenAsked()
{
    QFETCH(bool, on);
    {
        QMutexLocker lock(&g_traceMutex);
        // The list is global and still holds the lines of the row before.
        g_traceLines.clear();
    }
    platform::setTraceEnabled(on);
    const QtMessageHandler before = qInstallMessageHandler(catchDebug);
    // Declared before the device, the answerer and the window, so it runs after all of them are
    // destroyed. Lines logged during their shutdown still go to catchDebug, and the trace is
    // switched off again even when a check fails.
    const auto restore = qScopeGuard([before] {
        qInstallMessageHandler(before);
        platform::setTraceEnabled(false);
    });
    // A whole update, from the search to the versions after the restart.
    const auto device = startDevice(DeviceSetup{});
    BoxAnswerer answerer;
    {
        // The inner scope destroys the window before the lines are read, so what it logs while
        // shutting down is judged too.
        RecordingDlg dlg;
        dlg.show();
        QVERIFY(startWhenReady(dlg));
        QTRY_VERIFY_WITH_TIMEOUT(isFinished(dlg), kRunMs);
        QCOMPARE(dlg.status(), u"Completed!"_s);
    }

    const QStringList lines = tracedLines();
    if (!on) {
        // Any debug line at all fails this row, not just those of the trace.
        QCOMPARE(lines, QStringList{});
        return;
    }
    const auto has = [&](QLatin1StringView start) {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(start); });
    };
    // One typical beginning for each kind of trace line. The match is at the start of the message,
    // and the line break in front of the process line belongs to that message. On a failure the
    // first 20 lines are printed.
    for (QLatin1StringView start : {"---> request -- eCmd_UpdateDataTransmit"_L1, "<--- notify -- "_L1,
                                    "\n*** process -- "_L1, "  RX: F0 "_L1, "--- searchPort"_L1})
        QVERIFY2(has(start), qPrintable(start + u"\n"_s + lines.mid(0, 20).join(u'\n')));
}

void TestUpdaterDlg::unhandledFailuresDuringUpdate_data()
{
    QTest::addColumn<int>("reqId");
    QTest::addColumn<QString>("status");
    // Requests that only a transfer of several areas uses, and steps with no report of their own.
    QTest::newRow("12") << int(eCmd_CompoundMetaDataTransmit) << kFailed;
    QTest::newRow("13") << int(eCmd_SectorErase) << kFailed;
    QTest::newRow("14") << int(eCmd_SectorUpdate) << kFailed;
    QTest::newRow("2") << int(eCmd_UpdateModeEntry) << kFailed;
    // The one row here that must be reported as a lost device; the requests above it count as a
    // failed update.
    QTest::newRow("4") << int(eCmd_ModelName) << kLost;
}

void TestUpdaterDlg::unhandledFailuresDuringUpdate()
{
    QFETCH(int, reqId);
    QFETCH(QString, status);
    const auto device = startDevice(DeviceSetup{});
    BoxAnswerer answerer;
    RecordingDlg dlg;
    dlg.show();
    QTRY_VERIFY_WITH_TIMEOUT(isReady(dlg), kRunMs);
    dlg.start()->click();
    QTRY_COMPARE_WITH_TIMEOUT(dlg.status(), u"Writing..."_s, kRunMs);

    int result = 0;
    // The failure is put in by hand while a real transfer is under way, with true meaning that the
    // command failed. The call returns after the report's box has been answered, so the checks
    // below need no wait.
    dlg.sequence().slotCommandDone(true, reqId, &result);
    QVERIFY(isFinished(dlg));
    QCOMPARE(dlg.status(), status);
    QCOMPARE(answerer.seen.size(), 1);
    // The pointer handed in is only a carrier for the command's result, and the sequence must
    // leave the value as it was.
    QCOMPARE(result, 0);
}

void TestUpdaterDlg::lateCompletionsIgnored_data()
{
    QTest::addColumn<DeviceSetup>("setup");
    QTest::addColumn<QString>("status");
    DeviceSetup upToDate;
    upToDate.mainVersion = u"1.03"_s;
    DeviceSetup invalid;
    invalid.faults = QStringList{u"model-id=9"_s};
    QTest::newRow("after up to date") << upToDate << kLatest;
    QTest::newRow("after a report") << invalid << kInvalid;
}

void TestUpdaterDlg::lateCompletionsIgnored()
{
    QFETCH(DeviceSetup, setup);
    QFETCH(QString, status);
    const auto device = startDevice(setup);
    BoxAnswerer answerer;
    RecordingDlg dlg;
    dlg.show();
    QTRY_VERIFY_WITH_TIMEOUT(isFinished(dlg), kRunMs);
    const int boxes = answerer.seen.size();
    // A copy of the finished run's events. Comparing against it later shows that the window was
    // told nothing more, not even something that left no trace on the screen.
    const QStringList events = dlg.events;

    UpdateSequence& sequence = dlg.sequence();
    int result = 0;
    // The calls mix successes, failures and a new request, for steps from the search to the
    // transfer. After the end of a run the sequence must drop them all without a box, an event or
    // a change of status.
    sequence.slotCommandDone(false, eCmd_VersionNumber, &result);
    sequence.slotCommandDone(false, eCmd_ModelId, &result);
    sequence.slotCommandDone(true, eCmd_PortSearch, &result);
    sequence.slotCommandDone(true, eCmd_UpdateDataTransmit, &result);
    sequence.slotCommandRequest(eCmd_MetaDataTransmit);
    // Gives anything that was queued by the calls a chance to arrive. Checking at once could miss
    // an effect that comes by way of the event loop.
    QTest::qWait(50);
    QCOMPARE(answerer.seen.size(), boxes);
    QCOMPARE(dlg.events, events);
    QCOMPARE(dlg.status(), status);
    QVERIFY(isFinished(dlg));
    QCOMPARE(result, 0);
}

void TestUpdaterDlg::deviceTextShownAsText_data()
{
    QTest::addColumn<QString>("deviceVersion");
    QTest::addColumn<QString>("line");
    // The escape character has the code 1b and must appear as the four visible characters \x1b.
    // The text after it is ordinary and stays as it is.
    QTest::newRow("terminal escape") << u"0.90\x1b]0;"_s << u"0.90\\x1b]0; -> V1.03"_s;
    QTest::newRow("line break") << u"0.90\n1"_s << u"0.90\\x0a1 -> V1.03"_s;
    QTest::newRow("markup") << u"<b>0.90"_s << u"<b>0.90 -> V1.03"_s;
}

// The device's version text is shown as the characters it is: control
// characters escaped, markup never rendered.
void TestUpdaterDlg::deviceTextShownAsText()
{
    QFETCH(QString, deviceVersion);
    QFETCH(QString, line);
    DeviceSetup setup;
    setup.mainVersion = deviceVersion;
    const auto device = startDevice(setup);
    RecordingDlg dlg;
    dlg.show();
    QTRY_VERIFY2_WITH_TIMEOUT(isReady(dlg), qPrintable(dlg.events.join(u", "_s)), kRunMs);
    QCOMPARE(dlg.versionLine()->text(), line);
    // A QLabel left to decide for itself may take text with tags for rich text. The plain format
    // makes sure that the markup row shows its tags.
    QCOMPARE(dlg.versionLine()->textFormat(), Qt::PlainText);
}

void TestUpdaterDlg::severalDevices_data()
{
    QTest::addColumn<QList<DeviceSetup>>("devices");
    QTest::addColumn<QString>("port");      // --port; empty for none
    QTest::addColumn<bool>("pressStart");
    QTest::addColumn<QString>("status");    // once ready, or at the end after Start
    QTest::addColumn<QString>("box");       // the start of the warning box; empty for none
    QTest::addColumn<bool>("othersShown");  // the line about the other devices
    // One character for each device, in the order of the list: "w-" means that the first was
    // written and the second left untouched.
    QTest::addColumn<QString>("written");   // per device: w its model's file, - nothing
    QTest::addColumn<QString>("appearing"); // a port pair shown as the first device comes back from its restart

    const auto device = [](int slot, int instance, QString main, bool updateMode = false) {
        DeviceSetup s;
        s.slot = slot;
        s.instance = instance;
        s.mainVersion = std::move(main);
        s.inUpdateMode = updateMode;
        return s;
    };
    // The first device has 0.90, older than its file's 1.00, and is offered an update. The second,
    // set up below, already has 1.00, the version the first would report after a success. Taking
    // the second for the first after the restart would therefore end as completed, and the
    // expected "lost" tells the two cases apart.
    DeviceSetup alsaA = device(1, 1, u"0.90"_s);
    alsaA.alsaNames = true;
    alsaA.faults = {u"no-return"_s};
    DeviceSetup alsaB = device(1, 2, u"1.00"_s);
    alsaB.alsaNames = true;

    QTest::newRow("two devices: the first is taken, and the window says there are more")
        << QList<DeviceSetup>{device(4, 1, u"1.00"_s), device(1, 2, u"0.90"_s)} << QString() << false
        << kNewFirmware << QString() << true << "--" << QString();
    // The port choice picks the second device, but the first is already in update mode under the
    // common update-mode name. The run has to stop after Start with both devices unwritten.
    QTest::newRow("--port, another in update mode under its own update-mode name")
        << QList<DeviceSetup>{device(1, 1, u"1.00"_s, true), device(2, 1, u"0.90"_s)} << u"VEK-ST"_s << true
        << u"Error: Another VEK is in update mode."_s
        << u"Error: Another VEK is in update mode.\nThe VEK in update mode under \"Arvendale VEK Series-1\""_s
        << false << "--" << QString();
    // Told apart only by their order: the other is never taken for the one written.
    QTest::newRow("two of one model under ALSA names, the first never back from its restart")
        << QList<DeviceSetup>{alsaA, alsaB} << QString() << true << kLost << kLostBox << true << "w-" << QString();
    // The same pair as before, named by the bridge. Each row copies the settings when it is added,
    // so the changes made further down do not reach back into this row.
    DeviceSetup bridgeA = alsaA;
    bridgeA.alsaNames = false;
    bridgeA.bridgeNames = true;
    DeviceSetup bridgeB = alsaB;
    bridgeB.alsaNames = false;
    bridgeB.bridgeNames = true;
    QTest::newRow("two of one model under one bridge client, the first never back from its restart")
        << QList<DeviceSetup>{bridgeA, bridgeB} << QString() << true << kLost << kLostBox << true << "w-" << QString();
    // The second of them, chosen by its client number, back under a new one.
    bridgeA.faults.clear();
    // The versions are exchanged, so that now the second device is the one with the older
    // firmware. Writing to the first by mistake would show in the "-w" that is expected.
    bridgeA.mainVersion = u"1.00"_s;
    bridgeB.mainVersion = u"0.90"_s;
    bridgeB.newClientNumbers = true;
    QTest::newRow("the second under one bridge client, chosen, back under a new client number")
        << QList<DeviceSetup>{bridgeA, bridgeB} << u"[28]"_s << true << u"Completed!"_s << QString() << false << "-w" << QString();
    // Back under another instance, and another of its model comes with it.
    DeviceSetup renumbered = device(1, 1, u"0.90"_s);
    // The device was written in full and comes back under a different instance, together with a
    // second unknown port pair of its model. Neither has the old name, so the run ends with an
    // error although the flash holds the new file.
    renumbered.returnInstance = 2;
    QTest::newRow("two new devices of its model after the restart: not told apart")
        << QList<DeviceSetup>{renumbered} << QString() << true << u"Error: VEK cannot be told from another device."_s
        << u"Error: VEK cannot be told from another device.\n"_s << false << "w" << u"Arvendale VEK-MX 3-1"_s;
}

void TestUpdaterDlg::severalDevices()
{
    QFETCH(QList<DeviceSetup>, devices);
    QFETCH(QString, port);
    QFETCH(bool, pressStart);
    QFETCH(QString, status);
    QFETCH(QString, box);
    QFETCH(bool, othersShown);
    QFETCH(QString, written);
    QFETCH(QString, appearing);
    std::vector<std::unique_ptr<DeviceRunner>> runners;
    // The devices are started in the order of the list. The row where the first one is taken
    // relies on this order.
    for (const DeviceSetup& setup : devices)
        runners.push_back(startDevice(setup));
    BoxAnswerer answerer;
    RecordingDlg dlg;
    // Together with the device: no search can see one without the other.
    std::unique_ptr<platform::VirtualMidiDevice> newcomer;
    connect(runners.front().get(), &DeviceRunner::portsPresented, &dlg, [&] {
        // Ports are also presented outside the restart, so the check for the rebooting phase holds
        // the newcomer back until then, and the null check lets it appear once.
        if (!appearing.isEmpty() && !newcomer && dlg.events.contains(u"phase Rebooting"_s))
            newcomer = std::make_unique<platform::VirtualMidiDevice>(appearing);
    });
    if (!port.isEmpty()) {
        // The choice must be made before the event loop turns, because the window's first search
        // starts from there and would otherwise run without it.
        UpdateSequence::Options choices;
        choices.portName = port;
        dlg.sequence().setOptions(choices);
    }
    dlg.show();

    // Either state ends the wait, so a run that stops early with an error fails at the next check
    // with its events shown, instead of waiting out the whole bound.
    QTRY_VERIFY2_WITH_TIMEOUT(isReady(dlg) || isFinished(dlg), qPrintable(dlg.events.join(u", "_s)), kRunMs);
    if (pressStart) {
        QVERIFY2(isReady(dlg), qPrintable(dlg.events.join(u", "_s)));
        dlg.start()->click();
        QTRY_VERIFY2_WITH_TIMEOUT(isFinished(dlg), qPrintable(dlg.events.join(u", "_s)), kRunMs);
    }
    QCOMPARE(dlg.status(), status);
    if (box.isEmpty()) {
        QCOMPARE(answerer.seen, QStringList{});
    } else {
        QCOMPARE(answerer.seen.size(), 1);
        // Only the beginning is compared, because the box goes on with further text after the part
        // given in the row.
        QVERIFY2(answerer.seen.first().startsWith("warning "_L1 + box), qPrintable(answerer.seen.first()));
    }
    auto* others = dlg.child<QLabel>("label_others");
    QCOMPARE(others->isVisible(), othersShown);
    if (othersShown) {
        QVERIFY2(others->text().contains(u"--port"_s), qPrintable(others->text()));
        // Room for it: the line is not cut off by the fixed size.
        QVERIFY(others->geometry().bottom() < dlg.height());
        QVERIFY(others->height() >= others->heightForWidth(others->width()));
    }
    for (int i = 0; i < int(runners.size()); ++i) {
        // An untouched device has an empty image, so a "-" demands that not a single block was
        // written, while a "w" demands the complete file of the device's own model.
        const QByteArray image = runners[std::size_t(i)]->device().flash().image();
        QVERIFY2(written[i] == u'w' ? image == fileImage(devices[i].slot) : image.isEmpty(), qPrintable(written));
    }
}

// Makes the QApplication that the widgets need and runs the slots of the class. The moc file is
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestUpdaterDlg)
#include "TestUpdaterDlg.moc"
