#include "MidiOutThreadProc.h"

#include "MidiOutThread.h"

MidiOutThreadProc::MidiOutThreadProc(MidiOutThread* sender) : QThread(nullptr), sender(sender) {}

void MidiOutThreadProc::run()
{
    if (sender == nullptr)
        return;
    while (!sender->isStopped()) {
        sender->sendNext();
        sender->waitPass();
    }
}
