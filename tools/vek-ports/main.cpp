// Lists every MIDI input and output the updater can see, for a user whose
// device is "not detected".
#include "Midi.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

// The index is the position within one direction's list, so inputs and outputs both count from 0.
// Names longer than 40 bytes are printed whole and push the backend column to the right.
void printList(const char* direction, const std::vector<platform::MidiPortInfo>& ports)
{
    for (std::size_t i = 0; i < ports.size(); ++i)
        std::printf("%-6s %3zu  %-40s [%s]\n", direction, i, ports[i].name.toLocal8Bit().constData(),
                    ports[i].backend.toLocal8Bit().constData());
}

} // namespace

// Arguments other than the help switches are ignored, and the exit code is 0 even when no port is
// found.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("-h")) || args.contains(QStringLiteral("--help"))) {
        std::printf("Usage: vek-ports\nLists the MIDI ports the firmware updater sees: direction, index, name, backend.\n"
                    "\nA connected device shows one input and one output whose names contain its model name,\n"
                    "or \"Arvendale VEK Series\" while it is in update mode.\n");
        return 0;
    }
    // Both lists are fetched before anything is printed, so the totals agree with the rows below
    // them.
    const std::vector<platform::MidiPortInfo> ins = platform::midiInList();
    const std::vector<platform::MidiPortInfo> outs = platform::midiOutList();
    std::printf("%zu MIDI input(s), %zu MIDI output(s)\n", ins.size(), outs.size());
    printList("input", ins);
    printList("output", outs);
    // One port in either direction is enough to suppress this hint.
    if (ins.empty() && outs.empty())
        std::printf("No MIDI ports found. Check the USB cable and that the system's MIDI service is running.\n");
    return 0;
}
