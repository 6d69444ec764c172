#include "UpdaterDlg.h"
#include "ui_UpdaterDlg.h"

#include "DeviceText.h"
#include "ModelCatalogue.h"
#include "Timing.h"
#include "TraceCategory.h"
#include "UpdateSequence.h"

#include <QCloseEvent>
#include <QDebug>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kBlinkMs = 500;
constexpr int kStartDelayMs = 1;

constexpr QLatin1StringView kAboutTitle = "About VEK Firmware Updater"_L1;
constexpr QLatin1StringView kAboutText =
    "<html>"
    "<p>VEK Firmware Updater Version 1.0.0.9</p>"
    "<p>This program writes new firmware into VEK series MIDI control surfaces. "
    "Keep the device connected and the computer running until the update has completed.</p>"
    "<p>The program and the firmware it carries are provided as they are, without warranty of any kind. "
    "Use them only with the devices they were made for.</p>"
    "<p>This software contains the following data.</p>"
    "<ul>"
    "<li>VEK-MX V1.00"
    "<li>VEK-ST V1.00"
    "<li>VEK-RN V1.00"
    "<li>VEK-LV V1.03"
    "<li>VEK-KN V1.00"
    "<li>VEK-BT V1.02"
    "</ul>"
    "</html>"_L1;

constexpr QLatin1StringView kLatestInstalled = "The latest firmware is already installed."_L1;
constexpr QLatin1StringView kDowngradeQuestion = "Do you want to execute the downgrade of the firmware version?"_L1;
constexpr QLatin1StringView kPleaseWait = "Please wait until the update process is complete."_L1;
constexpr QLatin1StringView kServerGone
    = "The MIDI server went away during the run: nothing more reached the device.\n"
      "Start the MIDI server again, then this software."_L1;
constexpr QLatin1StringView kVersionArrow = " -> "_L1;

// The status line of each phase, indexed by UpdateView::Phase; the search
// shows none, and the completed run says so with its end.
constexpr std::array<QLatin1StringView, 5> kPhaseStatus{
    QLatin1StringView(), "Erasing..."_L1, "Writing..."_L1, "Rebooting..."_L1, QLatin1StringView(),
};

// The status line of each offer, indexed by UpdateView::Offer.
constexpr std::array<QLatin1StringView, 3> kOfferStatus{
    "New firmware is available."_L1, kLatestInstalled, kLatestInstalled,
};

// The status text stays in the dialog after the run; the box text is shown first, in a modal
// warning that must be dismissed before the status changes.
struct EndText {
    QLatin1StringView status;
    QLatin1StringView box; // none when empty
};

// Indexed by UpdateView::Outcome.
constexpr std::array<EndText, UpdateView::kOutcomeCount> kEndTexts{{
    {"Completed!"_L1, {}},
    {kLatestInstalled, kLatestInstalled},
    {kLatestInstalled, {}},
    {"Error: Update data is corrupted."_L1, "Error: Update data is corrupted."_L1},
    {"Error: VEK is not detected."_L1,
     "Error: VEK is not detected.\nPlease check the connection and reboot this software."_L1},
    {"Error: Communication with VEK was lost."_L1,
     "Error: Communication with VEK was lost.\nPlease check the connection and reboot this software."_L1},
    {"Error: Invalid model ID detected."_L1, "Error: Invalid model ID detected."_L1},
    {"Error: Update failed."_L1,
     "Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again."_L1},
    // The box names the two devices (otherDeviceInUpdateMode).
    {"Error: Another VEK is in update mode."_L1, {}},
    {"Error: VEK cannot be told from another device."_L1,
     "Error: VEK cannot be told from another device.\nMore than one VEK that could be it appeared; none was "
     "taken for it.\nPlease disconnect the other devices of its model and reboot this software,\nThen try again."_L1},
}};

// The form's height; the line about other devices adds to it.
constexpr int kFormHeight = 160;

} // namespace

UpdaterDlg::UpdaterDlg(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::UpdaterDlg)
{
    // Title, system menu and close button only; the size is fixed.
    Qt::WindowFlags flags = windowFlags();
    flags &= ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint);
    flags |= Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);

    ui->setupUi(this);
    connect(ui->pushButton_about, &QPushButton::clicked, this, &UpdaterDlg::slotAboutBtnClicked);
    setWindowIcon(QIcon(QPixmap(catalogue::windowIcon)));

    ui->label_icon->setPixmap(QPixmap(catalogue::notDetectedIcon));
    ui->label_model->setText(catalogue::noModelText);
    ui->label_main_ver->hide();
    // It shows the device's version text: never markup.
    ui->label_main_ver->setTextFormat(Qt::PlainText);
    ui->label_others->hide();
    ui->pushButton_start->setEnabled(false);

    updateSequence = new UpdateSequence(*this, this);
    QTimer::singleShot(kStartDelayMs, updateSequence, &UpdateSequence::slotStartSequence);
}

UpdaterDlg::~UpdaterDlg()
{
    // The sequence and its command manager go first: they may still report to this view.
    delete updateSequence;
    delete ui;
}

void UpdaterDlg::bringToFront()
{
    // Only the minimized bit is cleared, so other window states survive; show() alone would leave
    // a minimized window minimized.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void UpdaterDlg::reject()
{
    if (mayClose())
        QDialog::reject();
}

void UpdaterDlg::closeEvent(QCloseEvent* event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool UpdaterDlg::closeForSignal(int signalNumber)
{
    qCDebug(lcVekTrace, "Updater: signal %d, taken as the close button", signalNumber);
    if (updateSequence->requestClose())
        return close();
    // Written before the box, which waits for its OK. Not through close():
    // asked again while the first refusal's box is open, QWindow::close()
    // answers true for the close still under way.
    std::fprintf(stderr, "vek-firmware-updater: %.*s\n", int(kPleaseWait.size()), kPleaseWait.data());
    mayClose();
    return false;
}

bool UpdaterDlg::mayClose()
{
    if (updateSequence->requestClose())
        return true;
    // A signal can ask again while the box is open, which a click cannot.
    if (!refusingClose) {
        const QScopedValueRollback<bool> open(refusingClose, true);
        warning(kPleaseWait);
    }
    return false;
}

void UpdaterDlg::phaseChanged(Phase phase)
{
    const QLatin1StringView status = kPhaseStatus[std::size_t(phase)];
    switch (phase) {
    case Phase::Searching:
        return;
    case Phase::Erasing:
        ui->label_status->setText(status);
        // A range of 0 to 0 makes Qt draw a busy indicator, as no block count applies while
        // erasing. The first progressChanged() replaces it.
        ui->progressBar->setRange(0, 0);
        break;
    case Phase::Writing:
        // The bar's range came with the first progress.
        ui->label_status->setText(status);
        startBlink();
        break;
    case Phase::Rebooting:
        // Makes the next versionsRead() leave status and bar alone, as that read confirms the
        // restart.
        rebooting = true;
        ui->label_status->setText(status);
        ui->progressBar->setRange(0, 0);
        // The version being written blinks until the device's are read back.
        ui->label_main_ver->setText(fileVersionText);
        startBlink();
        break;
    case Phase::Completed:
        // versionsRead() has just written the line again, so the blinking stops with the text
        // visible.
        stopBlink();
        // A full bar whatever the block count; its maximum of 1 also keeps runEnded() from
        // emptying it.
        setProgress(0, 1, 1);
        break;
    }
}

void UpdaterDlg::modelIdentified(int model, int blocks)
{
    totalBlocks = blocks;
    ui->label_icon->setPixmap(QPixmap(catalogue::modelIconTable[std::size_t(model)]));
    ui->label_model->setText(catalogue::modelNameTable[std::size_t(model)]);
}

void UpdaterDlg::versionsRead(const QString& device, const QString& file)
{
    fileVersionText = file.isEmpty() ? QString() : u'V' + file;
    const QString shown = DeviceText::shown(device);
    ui->label_main_ver->setText(fileVersionText.isEmpty() ? shown : shown + kVersionArrow + fileVersionText);
    ui->label_main_ver->show();
    // After the restart the run completes at once.
    if (rebooting)
        return;
    ui->label_status->clear();
    setProgress(-1, 0, -1);
}

void UpdaterDlg::progressChanged(int value, int total)
{
    // Replaces the busy range or the -1 to 0 range on the first report; later reports with the
    // same total only move the value.
    if (ui->progressBar->minimum() != 0 || ui->progressBar->maximum() != total)
        ui->progressBar->setRange(0, total);
    slotProgressChanged(value);
}

void UpdaterDlg::updateOffered(Offer why)
{
    ui->label_status->setText(kOfferStatus[std::size_t(why)]);
    setStartButton(tr("Start"), &UpdaterDlg::startUpdate);
}

void UpdaterDlg::startUpdate()
{
    // Disabled before the sequence is told, so a second click cannot arrive while the update runs.
    // setStartButton() enables this button again at the end.
    ui->pushButton_start->setEnabled(false);
    ui->pushButton_about->setEnabled(false);
    updateSequence->slotStartBtnClicked();
}

bool UpdaterDlg::ask(Question)
{
    // The downgrade's is the only question.
    return QMessageBox::question(this, tr("VEK Firmware Updater"), kDowngradeQuestion,
                                 QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

void UpdaterDlg::otherDevicesConnected(int others)
{
    ui->label_others->setText(
        others == 1 ? tr("Another VEK device is connected. This window updates the one shown; start the updater "
                         "with --port TEXT (a part of a device's port names) to choose another.")
                    : tr("%1 other VEK devices are connected. This window updates the one shown; start the updater "
                         "with --port TEXT (a part of a device's port names) to choose another.")
                          .arg(others));
    ui->label_others->show();
    // The form's size is fixed; the line needs its own room below it.
    setFixedHeight(std::max(kFormHeight, layout()->totalHeightForWidth(width())));
}

void UpdaterDlg::otherDeviceInUpdateMode(const QString& device, const QString& other)
{
    conflictBox = tr("Error: Another VEK is in update mode.\nThe VEK in update mode under \"%2\" cannot be told from "
                     "the one chosen under \"%1\" once that enters update mode. Nothing was written.\nStart the "
                     "updater without --port to recover the VEK in update mode first.")
                      .arg(DeviceText::shown(device), DeviceText::shown(other));
}

void UpdaterDlg::runEnded(End end)
{
    const EndText& text = kEndTexts[std::size_t(end.outcome)];
    if (end.outcome == Outcome::OtherInUpdateMode)
        warning(conflictBox);
    else if (end.midiServerGone)
        warning(text.box.isEmpty() ? QString(kServerGone) : text.box + u"\n\n"_s + kServerGone);
    else if (!text.box.isEmpty())
        warning(text.box);
    stopBlink();
    // A busy indicator, or the empty bar of the version check, becomes an empty bar of the file's blocks.
    if (ui->progressBar->maximum() == 0)
        setProgress(0, totalBlocks, 0);
    ui->label_status->setText(text.status);
    setStartButton(tr("Close"), &UpdaterDlg::close);
}

void UpdaterDlg::setProgress(int minimum, int maximum, int value)
{
    ui->progressBar->setRange(minimum, maximum);
    slotProgressChanged(value);
}

template <typename Action>
void UpdaterDlg::setStartButton(const QString& text, Action onClick)
{
    // Without this the old action would stay connected, and a click on Close would also start an
    // update. On the first call the connection is empty and nothing happens.
    disconnect(startConnection);
    startConnection = connect(ui->pushButton_start, &QPushButton::clicked, this, onClick);
    ui->pushButton_start->setText(text);
    ui->pushButton_start->setEnabled(true);
    ui->pushButton_start->setFocus(Qt::OtherFocusReason);
}

void UpdaterDlg::startBlink()
{
    // Writing and Rebooting both start the blink; removing the earlier timer keeps two from
    // toggling the same line.
    stopBlink();
    blinkTimer = new QTimer(this);
    connect(blinkTimer, &QTimer::timeout, this, &UpdaterDlg::slotBlink);
    blinkTimer->start(platform::scaledMs(kBlinkMs));
}

void UpdaterDlg::stopBlink()
{
    // The line keeps what it shows: a blanked line stays blank until the next text.
    delete blinkTimer;
    blinkTimer = nullptr;
}

// The label itself holds the state: a shown text is saved and cleared, an empty one is restored.
// Saving at each blanking picks up a text set in between.
void UpdaterDlg::slotBlink()
{
    if (ui->label_main_ver->text().isEmpty()) {
        ui->label_main_ver->setText(blinkText);
    } else {
        blinkText = ui->label_main_ver->text();
        ui->label_main_ver->clear();
    }
}

void UpdaterDlg::slotProgressChanged(int value)
{
    ui->progressBar->setValue(value);
}

void UpdaterDlg::slotAboutBtnClicked()
{
    QMessageBox::about(this, kAboutTitle, kAboutText);
}

void UpdaterDlg::warning(const QString& text)
{
    QMessageBox::warning(this, tr("VEK Firmware Updater"), text, QMessageBox::Ok);
}

