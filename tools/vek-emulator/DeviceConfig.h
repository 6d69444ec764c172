#pragma once

#include <QString>
#include <QVector>

// What a device is when it leaves the factory: its model slot, instance number,
// firmware areas and the times it takes to re-enumerate its ports.
struct DeviceConfig
{
    struct Area
    {
        QString name;
        QString version;
    };

    static constexpr int kFirstSlot = 0;
    static constexpr int kLastSlot = 6;
    static constexpr int kFirstInstance = 1;
    static constexpr int kLastInstance = 9;
    static constexpr int kDefaultReenumerateMs = 2000;

    int slot = 1;     // model slot: 1 VEK-MX ... 6 VEK-BT, 0 the generic series entry
    int instance = 1; // 1 to 9; instance k > 1 is named "... k-n"
    QVector<Area> areas{{QStringLiteral("BOOT"), QStringLiteral("1.00")},
                        {QStringLiteral("MAIN"), QStringLiteral("1.00")}};
    bool startInUpdateMode = false;
    int updateModeEntryMs = kDefaultReenumerateMs; // ports absent while entering update mode
    int restartMs = kDefaultReenumerateMs;         // ports absent while restarting
    QString flashFile;                             // written after every flash write when set
    // Name the ports as the ALSA sequencer shows a USB device through RtMidi
    // ("VEK-KN:VEK-KN MIDI 2 24:1", the client number 20 + 4 x instance)
    // instead of the catalogue's names.
    bool alsaNames = false;
    // Name the ports as JACK's bridge to the ALSA sequencer shows them, every
    // device under the one bridge client: "a2j:VEK-KN [24] (capture): VEK-KN
    // MIDI 2", and "(playback)" for the host's output. Numbered as alsaNames.
    // In-process ports only: on JACK a second process cannot share the client.
    bool bridgeNames = false;
    // With ALSA or bridge names: each showing of the ports after the first is a new
    // client of a higher number, as the sequencer numbers a re-enumerated card.
    bool newClientNumbers = false;
    // After a restart the ports come back as this instance (1 to 9), as a
    // system that numbers its devices anew; 0 keeps the instance.
    int returnInstance = 0;

    bool isValid(QString* why) const;
    // "VEK-MX" for slot 1.
    QString modelName() const;
    // The port name in normal operation: "Arvendale VEK-MX-1", "Arvendale VEK-KN 3-2".
    // A name with a colon is "client:port".
    // `showing` counts the showings of the ports before this one.
    QString normalPortName(int showing = 0) const;
    // The port name in update mode: "Arvendale VEK Series-1", "Arvendale VEK Series 3-1".
    QString updatePortName(int showing = 0) const;
    // The name of the host's output port of a device whose host input port
    // is named `hostInputName`: the same but under bridge names.
    static QString hostOutputName(const QString& hostInputName);
    // Slot for a model name or code ("VEK-KN", "kn", "5"); -1 when unknown.
    static int slotFor(const QString& model);
};
