#pragma once

#include <QCoreApplication>
#include <QString>

// The bench's application object: times every event delivered on the GUI
// thread from the outside, so the longest time the engine keeps that thread
// busy shows without any hook in the engine.
class StallWatchApplication : public QCoreApplication
{
public:
    struct Stall
    {
        double ms = 0;
        double cpuMs = 0; // of the GUI thread: far below ms means it waited
        QString where;
    };

    StallWatchApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // What the driver is doing, named in the stall report.
    void setContext(const QString& text) { context = text; }
    void resetStall() { longest = Stall(); }
    Stall longestStall() const { return longest; }

private:
    int depth = 0;
    QString context;
    Stall longest;
};
