#pragma once

#include "DumpRx.h"
#include "Midi.h"
#include "NotifyEvent.h"
#include "SysExReader.h"
#include "TraceCategory.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <vector>

namespace miditest {

// Index of the first port in `ports` whose name is exactly `name`, or -1.
inline int indexIn(const std::vector<platform::MidiPortInfo>& ports, const QString& name)
{
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

inline int outIndex(const QString& name)
{
    return indexIn(platform::midiOutList(), name);
}

inline int inIndex(const QString& name)
{
    return indexIn(platform::midiInList(), name);
}

// Qt's event queue is not built for ThreadSanitizer, which therefore can't see
// that posting an event hands it over. Both sides pass through this mutex so
// the hand-over is visible to it; it changes nothing else.
inline std::mutex& handoverFence()
{
    static std::mutex fence;
    return fence;
}

inline void postNotify(QObject* target, int cmdId, unsigned char status)
{
    auto* event = new NotifyEvent(cmdId, status);
    {
        std::lock_guard<std::mutex> guard(handoverFence());
    }
    QCoreApplication::postEvent(target, event);
}

// Collects NotifyEvents on the test thread.
class EventSink : public QObject
{
public:
    struct Got
    {
        int cmdId;
        int result;
    };
    std::vector<Got> events;

protected:
    void customEvent(QEvent* event) override
    {
        {
            std::lock_guard<std::mutex> guard(handoverFence());
        }
        if (event->type() != NotifyEvent::kType)
            return;
        const auto* notify = static_cast<NotifyEvent*>(event);
        events.push_back(Got{notify->cmdId, notify->result});
    }
};

// A stand-in for the engine's readers with the same outward rules: the short
// form is F0 43 1x ...; the short reader prints every message it is given, the
// bulk reader only those of 10 bytes or more; a known command byte posts a
// NotifyEvent with the status byte that follows it.
class ReaderDouble : public SysExReader
{
public:
    struct Command
    {
        unsigned char byte;
        int cmdId;
    };

    ReaderDouble(bool shortForm, std::vector<Command> commands, QObject* target)
        : shortForm(shortForm), commands(std::move(commands)), target(target)
    {
    }

    bool checkHeader(const unsigned char* data, int length) const override
    {
        return length >= 3 && (data[2] & 0xF0) == 0x10;
    }

    bool receive(const unsigned char* data, int length) override
    {
        ++received;
        const int minimum = shortForm ? 8 : 10;
        if (shortForm)
            dumpRx(data, length);
        if (data == nullptr || length < minimum)
            return false;
        if (!shortForm)
            dumpRx(data, length);
        for (const Command& command : commands) {
            if (command.byte == data[7]) {
                const unsigned char status = length > 8 ? data[8] : 0;
                postNotify(target, command.cmdId, status);
                return true;
            }
        }
        return false;
    }

    std::atomic<int> received{0};

private:
    const bool shortForm;
    const std::vector<Command> commands;
    QObject* const target;
};

// Turns the trace on and captures debug lines while alive.
class DebugCapture
{
public:
    DebugCapture()
    {
        {
            QMutexLocker locker(&mutex());
            captured().clear();
        }
        previous = qInstallMessageHandler(&DebugCapture::handler);
        platform::setTraceEnabled(true);
    }
    ~DebugCapture()
    {
        platform::setTraceEnabled(false);
        qInstallMessageHandler(previous);
    }

    // The lines captured so far that begin with `prefix`.
    static QStringList lines(const QString& prefix = QStringLiteral("  RX: "))
    {
        QMutexLocker locker(&mutex());
        QStringList matching;
        for (const QString& line : captured()) {
            if (line.startsWith(prefix))
                matching.append(line);
        }
        return matching;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        QMutexLocker locker(&mutex());
        captured().append(text);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& captured()
    {
        static QStringList list;
        return list;
    }

    QtMessageHandler previous = nullptr;
};

} // namespace miditest
