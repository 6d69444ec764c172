/*
 * Runs the sender's loop; a wait that ends with nothing queued does no harm, since sendNext
 * returns on an empty queue.
 */
#include "MidiOutThreadProc.h"

#include "MidiOutThread.h"

MidiOutThreadProc::MidiOutThreadProc(MidiOutThread* sender) : QThread(nullptr), sender(sender) {}

void MidiOutThreadProc::run()
{
    if (sender == nullptr)
        return;
    for (;;) {
        sender->waitWork();
        if (sender->isStopped())
            return;
        sender->sendNext();
        sender->waitPass();
    }
}
