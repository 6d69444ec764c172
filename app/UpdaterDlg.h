#pragma once

#include "UpdateView.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

namespace Ui {
class UpdaterDlg;
}
class QCloseEvent;
class QTimer;
class UpdateSequence;

// The program's only window: the model's picture and name, the version line,
// one status line, a progress bar, About and Start. It says in its own texts
// what the update sequence tells it and refuses to close while an update runs.
class UpdaterDlg : public QDialog, public UpdateView
{
    Q_OBJECT
public:
    explicit UpdaterDlg(QWidget* parent = nullptr);
    ~UpdaterDlg() override;

    // Raises and activates the window, e.g. when the program is started again.
    void bringToFront();

    UpdateSequence& sequence() { return *updateSequence; }

    // Escape would end the modal run in the middle of an update.
    void reject() override;

    // SIGINT or SIGTERM, taken as the close button: true when the window has
    // closed. During an update it refuses, and says so on stderr as well, for
    // a terminal whose window may be out of sight.
    bool closeForSignal(int signalNumber);

    // UpdateView
    void phaseChanged(Phase phase) override;
    void modelIdentified(int model, int totalBlocks) override;
    void versionsRead(const QString& device, const QString& file) override;
    void progressChanged(int value, int total) override;
    void updateOffered(Offer why) override;
    bool ask(Question question) override;
    void otherDevicesConnected(int others) override;
    void otherDeviceInUpdateMode(const QString& device, const QString& other) override;
    void runEnded(End end) override;

protected:
    void closeEvent(QCloseEvent* event) override;

protected slots:
    void slotAboutBtnClicked();
    void slotBlink();
    void slotProgressChanged(int value);

private:
    // Start starts the update; once the run is over it reads Close and closes the window.
    template <typename Action>
    void setStartButton(const QString& text, Action onClick);
    void startUpdate();
    void setProgress(int minimum, int maximum, int value);
    void startBlink();
    void stopBlink();
    void warning(const QString& text);
    // A box of the program's title with OK; `open` points at it while it is shown.
    void showBox(QMessageBox::Icon icon, const QString& text, QPointer<QMessageBox>* open = nullptr);
    // True when the window may close; otherwise says why, one box at a time.
    bool mayClose();

    Ui::UpdaterDlg* ui;
    UpdateSequence* updateSequence = nullptr;
    QTimer* blinkTimer = nullptr;
    QString blinkText; // the version line while it is blanked
    QString fileVersionText; // "V1.03"; shown alone while the device restarts
    int totalBlocks = 0;
    bool rebooting = false;
    QPointer<QMessageBox> refusal; // the box that refuses to close, while it is open
    QString conflictBox; // the box of OtherInUpdateMode
    QMetaObject::Connection startConnection;
};
