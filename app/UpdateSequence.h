#pragma once

#include "UpdateView.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class CommandManager;

// Drives one run of the updater: checks the embedded files, finds and
// identifies the device, decides whether to offer an update and walks the
// command manager through it. Knows nothing of widgets or words: every
// decision is made here and told to the view as an event, and each front end
// says it in its own texts.
class UpdateSequence : public QObject
{
    Q_OBJECT
public:
    using Outcome = UpdateView::Outcome;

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
        // Beside other runs of this process: the turn keys of the update-mode
        // entry and of the restart (CommandManager::sharePorts). Empty: alone.
        QString entryTurn;
        QString restartTurn;
    };

    explicit UpdateSequence(UpdateView& view, QObject* parent = nullptr);
    ~UpdateSequence() override;

    CommandManager& commandManager() { return *manager; }

    // True from the press of Start until the run is over.
    bool isBusy() const { return busy; }
    // True once the run has ended (a report, up to date or completed).
    bool isFinished() const { return ended.has_value(); }
    // How the run ended; none while it runs.
    std::optional<Outcome> outcome() const { return ended; }

    // Before slotStartSequence.
    void setOptions(const Options& choices);

    // The user asks to close the front end: refused while an update runs;
    // the front end says why.
    bool requestClose() const { return !busy; }

public slots:
    // Queued once by the front end when its event loop runs.
    void slotStartSequence();
    void slotStartBtnClicked();
    void slotCommandRequest(int cmdId);
    void slotCommandDone(bool error, int reqId, int* answer);
    void slotProgressChanged(int value);

private:
    // Ends the run once, by the completion of the request being handled.
    void end(Outcome outcome, std::vector<platform::MidiSystemStatus> systems = {});
    void offer(UpdateView::Offer why);

    static bool filesIntact();
    void findDevice();
    // The end of a search that found no device: NotDetected, or NoMidiSystem.
    void notDetected();
    void traceOtherDevices(int taken, const QStringList& inputs, const QStringList& outputs);
    QString otherInUpdateMode() const;
    void modelIdentified();
    void showVersions();
    void versionsRead();
    void versionsFailed();
    void offerUpdate();
    void startUpdate();
    void retryUpdateMode(int* answer);
    void checksumConfirmed();
    void restartConfirmed();

    UpdateView& view;
    CommandManager* manager;
    QString deviceMainVersion;
    QString fileMainVersion;
    bool busy = false;
    bool waitingTurn = false;
    std::optional<Outcome> ended;
    Options options;
    int retriesLeft = 0;
    // The request whose completion is being handled; 0 outside commandDone.
    int doneReqId = 0;
};
