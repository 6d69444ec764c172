#pragma once

#include <QThread>

class MidiOutThread;

// The sender's worker thread: one pass of the sender, then a pause, until
// the sender is stopped.
class MidiOutThreadProc : public QThread
{
    Q_OBJECT

public:
    explicit MidiOutThreadProc(MidiOutThread* sender);

protected:
    void run() override;

private:
    MidiOutThread* sender;
};
