#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class CommandManager;
class UpdateView;

// Drives one run of the updater: checks the embedded files, finds and
// identifies the device, decides whether to offer an update and walks the
// command manager through it. Knows nothing of widgets: every decision and
// every text the user sees is made here and shown through the view, so each
// front end only shows.
class UpdateSequence : public QObject
{
    Q_OBJECT
public:
    // Messages of the program, as the user sees them.
    static const QString kNewFirmware;
    static const QString kLatestInstalled;
    static const QString kErasing;
    static const QString kWriting;
    static const QString kRebooting;
    static const QString kCompleted;
    static const QString kDowngradeQuestion;
    static const QString kDriverNotice;
    static const QString kPleaseWait;

    // How a run ended; Running until it has.
    enum class Outcome {
        Running,
        Completed,
        UpToDate,
        DowngradeDeclined, // the device's firmware is newer and the user kept it
        Corrupted,
        NotDetected,
        Lost,
        InvalidModel,
        UpdateFailed,
    };

    // Choices a front end without a window makes up front; the defaults are
    // the window's behaviour.
    struct Options {
        // The device's port name, looked up instead of walking the catalogue.
        QString portName;
        // Offer the update even when no area differs, e.g. for a device whose
        // damaged firmware reports no usable version.
        bool offerWhenCurrent = false;
        // The update-mode port name of this one device ("Arvendale VEK Series
        // 2-1"), so that another device in update mode is never taken for it.
        // Empty: any device in update mode.
        QString updateModeName;
    };

    explicit UpdateSequence(UpdateView& view, QObject* parent = nullptr);
    ~UpdateSequence() override;

    CommandManager& commandManager() { return *manager; }

    // True from the press of Start until the run is over.
    bool isBusy() const { return busy; }
    // True once the run has ended (a report, up to date or completed).
    bool isFinished() const { return finished; }
    Outcome outcome() const { return result; }

    // Before slotStartSequence.
    void setOptions(const Options& choices);

    // The user asks to close the front end: refused, with the reason shown,
    // while an update runs.
    bool requestClose();

public slots:
    // Queued once by the front end when its event loop runs.
    void slotStartSequence();
    void slotStartBtnClicked();
    void slotCommandRequest(int cmdId);
    void slotCommandDone(bool error, int reqId, int* result);
    void slotProgressChanged(int value);

private:
    enum class Report { Corrupted, NotDetected, Lost, InvalidModel, UpdateFailed };

    void report(Report which);
    // Ends the run once: the box (if any), then the finished state.
    void end(Outcome outcome, const QString& status, const QString& box);
    bool setReadyState(const QString& text);
    bool setFinishState(const QString& text);
    void setProgressRange(int minimum, int maximum);
    void setProgressValue(int value);

    static bool filesIntact();
    void findDevice();
    void traceOtherDevices(int taken, const QStringList& inputs, const QStringList& outputs);
    void modelIdentified();
    void showVersions();
    void versionsRead();
    void versionsFailed();
    void offerUpdate();
    void retryUpdateMode(int* result);
    void checksumConfirmed();
    void restartConfirmed();

    UpdateView& view;
    CommandManager* manager;
    QString deviceMainVersion;
    QString fileMainVersion;
    bool busy = false;
    bool finished = false;
    Outcome result = Outcome::Running;
    Options options;
    int retriesLeft = 0;
    // The progress bar's maximum as last set; a finished state with a
    // maximum of 0 turns a busy indicator into an empty bar.
    int progressMaximum = 100;
};
