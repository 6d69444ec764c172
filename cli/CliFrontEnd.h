#pragma once

#include "CliOptions.h"
#include "EventKeys.h"
#include "EventWriter.h"
#include "ExitCode.h"
#include "UpdateView.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class StdinLineReader;
class UpdateSequence;

// The command line's view of the update sequence: check and update run the
// same sequence as the window; this class says in its own texts what the
// sequence tells it, answers its questions from the options (or the user on
// stdin), and turns how the run ended into the exit code.
class CliFrontEnd : public QObject, public UpdateView
{
    Q_OBJECT
public:
    // Interrupts within this time count together; the third one ends an update.
    static constexpr int kInterruptWindowMs = 3000;
    static constexpr int kInterruptsToAbandon = 3;

    CliFrontEnd(const CliOptions& options, EventWriter& writer, QObject* parent = nullptr);
    ~CliFrontEnd() override;

    // What one run saw, for the table of an update of every device.
    struct Record {
        QString model;       // as identified
        QString before;      // the device's main version at the check
        QString file;        // the file's main version; empty when no area differed
        QString after;       // the device's main version read after the restart
        bool writing = false; // the update began
        QString failure;     // the status line of the report that ended the run
        bool inUpdateMode = false; // seen in update mode and not yet asked to restart
        QLatin1StringView outcome; // the key of how the run ended
    };

    // One device of several: its update-mode port name, so another device in
    // update mode is never taken for it, and the model its port name says
    // (empty for a device in update mode); a device that reports another
    // model is not written.
    void setDevice(const QString& updateModeName, const QString& expectedModel);

    // Beside other devices' runs in this process: the turn keys of its
    // update-mode entry and of its restart (UpdateSequence::Options).
    void setTurns(const QString& entry, const QString& restart);

    // Runs check or update to its end; the exit code.
    ExitCode run();
    // The same without a loop of its own: finished() tells the end, which
    // may come before launch returns.
    void launch();
    ExitCode exitCodeOfRun() const { return exitCode; }
    const Record& record() const { return seen; }

    // SIGINT or SIGTERM: ends the run before anything is written, is refused
    // while an update runs.
    void interrupt();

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

signals:
    void finished();

private:
    void start();
    void askToWrite(Offer why);
    void readAnswer(const QByteArray& answer);
    void startWriting();
    void fail(EventKeys::OutcomeValue outcome, ExitCode code, const QString& text, const QString& detail,
              const QList<AreaVersionPair>& versions = {});
    QList<AreaVersionPair> versionsAfterRestart() const;
    // The end that is no failure: done, up to date, or (check) an update available.
    void succeed(EventKeys::OutcomeValue outcome, const QString& text, ExitCode code);
    void finish(ExitCode code);
    bool updating() const { return options.command == CliOptions::Command::Update; }

    const CliOptions& options;
    EventWriter& writer;
    UpdateSequence* sequence = nullptr;
    QEventLoop loop;
    bool over = false;
    ExitCode exitCode = ExitCode::Success;
    QString versionLine;
    std::optional<Phase> shown; // the last phase said
    bool writing = false;
    bool updateMode = false;
    StdinLineReader* answerReader = nullptr;
    QList<qint64> interrupts;
    QElapsedTimer clock;
    QString updateModeName;
    QString expectedModel;
    QString entryTurn;
    QString restartTurn;
    Record seen;
    bool rebooting = false;
    bool restartVersionsSaid = false;
    QString conflict; // the detail of OtherInUpdateMode
};
