#pragma once

#include "UpdateView.h"

#include <QDialog>
#include <QString>

namespace Ui {
class UpdaterDlg;
}
class QCloseEvent;
class QTimer;
class UpdateSequence;

// The program's only window: the model's picture and name, the version line,
// one status line, a progress bar, About and Start. It shows what the update
// sequence decides and refuses to close while an update runs.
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

    // UpdateView
    void showModel(const QString& iconPath, const QString& modelName) override;
    void showVersionLine(const QString& text) override;
    void showStatus(const QString& text) override;
    void showProgressRange(int minimum, int maximum) override;
    void showProgressValue(int value) override;
    void showReady() override;
    void showUpdating() override;
    void showFinished() override;
    void startBlink() override;
    void stopBlink() override;
    void warning(const QString& text) override;
    bool question(const QString& text) override;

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

    Ui::UpdaterDlg* ui;
    UpdateSequence* updateSequence = nullptr;
    QTimer* blinkTimer = nullptr;
    QString blinkText; // the version line while it is blanked
    QMetaObject::Connection startConnection;
};
