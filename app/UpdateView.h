#pragma once

#include "MidiSystemStatus.h"

#include <QString>

#include <vector>

// What the update sequence tells a front end: what happened, never a text.
// Each front end owns the words it shows for these events.
class UpdateView
{
public:
    // Where the run is. Searching begins the port check; Erasing is entered
    // again on each retry of the update-mode entry.
    enum class Phase { Searching, Erasing, Writing, Rebooting, Completed };
    static constexpr int kPhaseCount = int(Phase::Completed) + 1;

    // Why Start is offered.
    enum class Offer {
        NewerFirmware,
        Downgrade,    // the device's firmware is newer and the user agreed to replace it
        SameFirmware, // no area differs, and the front end asked to write it anyway
    };

    enum class Question { Downgrade };

    // How a run ended.
    enum class Outcome {
        Completed,
        UpToDate,
        DowngradeDeclined,
        Corrupted,
        NotDetected,
        Lost,
        InvalidModel,
        UpdateFailed,
        // Refused at Start, nothing written: another device is in update mode
        // where the chosen one would be looked for (otherDeviceInUpdateMode).
        OtherInUpdateMode,
        // The device left for update mode or its restart, and more than one
        // device that could be it appeared: none is taken for it. Counts as failed.
        DeviceNotToldApart,
        // No VEK, and no MIDI system could be reached to look for one
        // (End::midiSystems says what each said).
        NoMidiSystem,
    };
    static constexpr int kOutcomeCount = int(Outcome::NoMidiSystem) + 1;

    struct End {
        Outcome outcome;
        // The request whose completion ended the run; 0 when none did (the
        // file and port checks at start, a front end's own end).
        int reqId;
        // The MIDI server of the device's ports went away during the run:
        // nothing sent after it reached the device.
        bool midiServerGone = false;
        // NoMidiSystem: every system looked at, with what kept it away.
        std::vector<platform::MidiSystemStatus> midiSystems = {};
    };

    virtual ~UpdateView() = default;

    virtual void phaseChanged(Phase phase) = 0;
    // The identified model (a catalogue slot) and the number of blocks of its update file.
    virtual void modelIdentified(int model, int totalBlocks) = 0;
    // The main area's versions as just read: the device's, and the file's
    // when any area differs (else empty).
    virtual void versionsRead(const QString& device, const QString& file) = 0;
    // Blocks confirmed while writing, of total.
    virtual void progressChanged(int value, int total) = 0;
    // The ready state: Start waits for the user.
    virtual void updateOffered(Offer why) = 0;
    // Modal: returns once the user has answered; true for yes.
    virtual bool ask(Question question) = 0;
    // More VEK devices than the one this run takes are connected: `others`
    // of them. Told only when no port was chosen.
    virtual void otherDevicesConnected(int others) = 0;
    // Before the end OtherInUpdateMode: the chosen device's input port, and
    // the input port of the device in update mode that cannot be told from it.
    virtual void otherDeviceInUpdateMode(const QString& device, const QString& other) = 0;
    // Once per run. A front end may block here (a modal box); the run counts
    // as busy until it returns.
    virtual void runEnded(End end) = 0;
};
