#pragma once

#include <QLatin1StringView>

#include <array>

// How the MIDI systems name a VEK's ports, beside the catalogue's own names
// (ModelCatalogue.h), which are searched first and exactly as they are.
// None of these schemes has been checked against a device yet: they are what
// the systems are known to do with a USB MIDI device's strings.
//
// Each pattern is a regular expression, matched against a whole port name
// ignoring case, with named groups:
//   model     the model text: one of the catalogue's model names, "VEK-MX" ...
//             "VEK-BT", or "VEK Series" in update mode; nothing else counts
//   port      the device's port number, from 1; or port0, counted from 0;
//             without either the port is 1
//   instance  the instance number, where the scheme writes it
//   device    with client, what tells one device's ports from another's
//             (beside the model and the instance): input and output pair
//             only when they agree
//   client    a number that orders the devices of one model, for schemes that
//             tell the instance only by that order
namespace catalogue {

using namespace Qt::Literals::StringLiterals;

enum class InstanceFrom {
    Name,  // the instance group; 1 when the name carries none
    Order, // the place of the device among those of its model: by client, else as listed
};

struct PortNamePattern {
    QLatin1StringView scheme;
    QLatin1StringView pattern;
    InstanceFrom instance;
};

// The name the catalogue's own scheme goes by in the trace and in listings.
inline constexpr QLatin1StringView catalogueScheme = "catalogue"_L1;

// In this order, after the catalogue's names; a port is recognised by the
// first pattern it matches.
inline constexpr std::array<PortNamePattern, 6> portNamePatterns{{
    // ALSA sequencer through RtMidi: "<client>:<port> <client number>:<port
    // number>", the client named after the USB product string, the ports after
    // the jack strings or "<product> MIDI <n>": "VEK-KN:VEK-KN MIDI 2 24:1". A
    // second device keeps the names under another client number. JACK renames
    // a second client of one name with "-01": so do these names when shown
    // through a JACK server.
    {"ALSA"_L1,
     R"(^(?:Arvendale )?(?<model>VEK[- ][A-Z]+)(?:-\d\d)?:.+ (?<client>\d+):(?<port0>\d+)$)"_L1,
     InstanceFrom::Order},
    // Windows' class driver, second and later ports: "MIDIIN2 (VEK-KN)",
    // "MIDIOUT2 (2- VEK-KN)".
    {"Windows class driver"_L1, R"(^MIDI(?:IN|OUT)(?<port>\d) \((?:(?<instance>[1-9])- )?(?<model>VEK[- ][A-Z]+)\)$)"_L1,
     InstanceFrom::Name},
    // Windows' class driver, first port: the product string, "2- VEK-KN" for
    // the second device. CoreMIDI names a device of one port the same way.
    {"Windows class driver"_L1, R"(^(?:(?<instance>[1-9])- )?(?<model>VEK[- ][A-Z]+)$)"_L1, InstanceFrom::Name},
    // CoreMIDI, a device of several ports: "VEK-KN Port 2".
    // Two devices of one model are not told apart: the names of a second one are not known.
    {"CoreMIDI"_L1, R"(^(?:Arvendale )?(?<model>VEK[- ][A-Z]+) Port (?<port>\d)$)"_L1, InstanceFrom::Name},
    // JACK's bridge to the ALSA sequencer (a2jmidid):
    // "a2j:VEK-KN [24] (capture): VEK-KN MIDI 2".
    {"JACK bridge"_L1,
     R"(^(?<device>[^:]+):(?:Arvendale )?(?<model>VEK[- ][A-Z]+) \[(?<client>\d+)\] \((?:capture|playback)\): .*?(?:MIDI (?<port>\d))?$)"_L1,
     InstanceFrom::Order},
    // PipeWire's bridge: "Midi-Bridge:VEK-KN at usb-0000:00:14.0-1 MIDI 2 (capture)".
    {"PipeWire bridge"_L1,
     R"(^(?<device>[^:]+:(?:Arvendale )?(?<model>VEK[- ][A-Z]+) at .+?) MIDI (?<port>\d) \((?:capture|playback)\)$)"_L1,
     InstanceFrom::Order},
}};

} // namespace catalogue
