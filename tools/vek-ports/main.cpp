// Lists every MIDI input and output the updater can see, for a user whose
// device is "not detected".
#include "Midi.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

void printList(const char* direction, unsigned count, platform::MidiResult (*info)(unsigned, platform::MidiPortInfo*))
{
    for (unsigned i = 0; i < count; ++i) {
        platform::MidiPortInfo port;
        if (info(i, &port) != platform::MidiResult::Ok) {
            std::printf("%-6s %3u  (gone while listing)\n", direction, i);
            continue;
        }
        std::printf("%-6s %3u  %-40s [%s]\n", direction, i, port.name.toLocal8Bit().constData(),
                    port.backend.toLocal8Bit().constData());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("-h")) || args.contains(QStringLiteral("--help"))) {
        std::printf("usage: vek-ports\nLists the MIDI ports the firmware updater sees: direction, index, name, backend.\n"
                    "A connected device shows one input and one output whose names contain its model name,\n"
                    "or \"Arvendale VEK Series\" while it is in update mode.\n");
        return 0;
    }
    const unsigned ins = platform::midiInCount();
    const unsigned outs = platform::midiOutCount();
    std::printf("%u MIDI input(s), %u MIDI output(s)\n", ins, outs);
    printList("input", ins, &platform::midiInInfo);
    printList("output", outs, &platform::midiOutInfo);
    if (ins == 0 && outs == 0)
        std::printf("No MIDI ports found. Check the USB cable and that the system's MIDI service is running.\n");
    return 0;
}
