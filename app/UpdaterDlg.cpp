#include "UpdaterDlg.h"
#include "ui_UpdaterDlg.h"

#include "ModelCatalogue.h"
#include "Timing.h"
#include "UpdateSequence.h"

#include <QCloseEvent>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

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
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void UpdaterDlg::reject()
{
    if (updateSequence->requestClose())
        QDialog::reject();
}

void UpdaterDlg::closeEvent(QCloseEvent* event)
{
    if (!updateSequence->requestClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void UpdaterDlg::showModel(const QString& iconPath, const QString& modelName)
{
    ui->label_icon->setPixmap(QPixmap(iconPath));
    ui->label_model->setText(modelName);
}

void UpdaterDlg::showVersionLine(const QString& text)
{
    ui->label_main_ver->setText(text);
    ui->label_main_ver->show();
}

void UpdaterDlg::showStatus(const QString& text)
{
    ui->label_status->setText(text);
}

void UpdaterDlg::showProgressRange(int minimum, int maximum)
{
    ui->progressBar->setRange(minimum, maximum);
}

void UpdaterDlg::showProgressValue(int value)
{
    slotProgressChanged(value);
}

template <typename Action>
void UpdaterDlg::setStartButton(const QString& text, Action onClick)
{
    disconnect(startConnection);
    startConnection = connect(ui->pushButton_start, &QPushButton::clicked, this, onClick);
    ui->pushButton_start->setText(text);
    ui->pushButton_start->setEnabled(true);
    ui->pushButton_start->setFocus(Qt::OtherFocusReason);
}

void UpdaterDlg::showReady()
{
    setStartButton(tr("Start"), [this] { updateSequence->slotStartBtnClicked(); });
}

void UpdaterDlg::showUpdating()
{
    ui->pushButton_start->setEnabled(false);
    ui->pushButton_about->setEnabled(false);
}

void UpdaterDlg::showFinished()
{
    setStartButton(tr("Close"), [this] { close(); });
}

void UpdaterDlg::startBlink()
{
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

bool UpdaterDlg::question(const QString& text)
{
    return QMessageBox::question(this, tr("VEK Firmware Updater"), text, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}
