// Lists every MIDI input and output the updater can see, for a user whose
// device is "not detected".
#include "Midi.h"
#include "VekVersion.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

// Nothing could be listed: no MIDI system was reached.
constexpr int kExitNoMidiSystem = 1;

// The index is the position within one direction's list, so inputs and outputs both count from 0.
// Names longer than 40 bytes are printed whole and push the backend column to the right.
void printList(const char* direction, const std::vector<platform::MidiPortInfo>& ports)
{
    for (std::size_t i = 0; i < ports.size(); ++i)
        std::printf("%-6s %3zu  %-40s [%s]\n", direction, i, ports[i].name.toLocal8Bit().constData(),
                    ports[i].backend.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("-h")) || args.contains(QStringLiteral("--help"))) {
        std::printf("Usage: vek-ports [--version]\n"
                    "Lists the MIDI ports the firmware updater sees: direction, index, name, backend;\n"
                    "then each MIDI system it looked at that could not be opened, and why.\n"
                    "\nA connected device shows one input and one output whose names contain its model name,\n"
                    "or \"Arvendale VEK Series\" while it is in update mode.\n"
                    "\nExit status: 0, or %d when no MIDI system could be opened at all.\n",
                    kExitNoMidiSystem);
        return 0;
    }
    if (args.contains(QStringLiteral("--version"))) {
        std::fputs(vek::versionLine("vek-ports").c_str(), stdout);
        return 0;
    }
    const std::vector<platform::MidiPortInfo> ins = platform::midiInList();
    const std::vector<platform::MidiPortInfo> outs = platform::midiOutList();
    const std::vector<platform::MidiSystemStatus> systems = platform::midiSystems();
    std::printf("%zu MIDI input(s), %zu MIDI output(s)\n", ins.size(), outs.size());
    printList("input", ins);
    printList("output", outs);
    for (const platform::MidiSystemStatus& system : systems) {
        if (system.state != platform::MidiSystemState::Open)
            std::printf("%s\n", platform::midiSystemText(system).toLocal8Bit().constData());
    }
    if (!platform::anyMidiSystemOpen(systems)) {
        std::printf("No MIDI system could be opened: start the system's MIDI service (a JACK server, the ALSA "
                    "sequencer).\n");
        return kExitNoMidiSystem;
    }
    if (ins.empty() && outs.empty())
        std::printf("No MIDI ports found. Check the USB cable and that the system's MIDI service is running.\n");
    return 0;
}
