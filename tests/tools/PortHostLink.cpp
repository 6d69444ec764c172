/*
 * Talks to a device through real MIDI ports. Incoming messages reach deliver(), which files them
 * in the inbox under the mutex, and next() takes them out while spin() keeps the event loop
 * turning. open() polls the port lists until both directions match; reconnect() closes, empties
 * the inbox and opens again.
 */
#include "PortHostLink.h"

#include "Midi.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

using namespace platform;

namespace {
constexpr int kSliceMs = 2;

// Index and name of the first port whose name contains text.
bool findPort(const QString& text, bool input, unsigned* index, QString* name)
{
    const std::vector<MidiPortInfo> ports = input ? midiInList() : midiOutList();
    for (unsigned i = 0; i < ports.size(); ++i) {
        if (ports[i].name.contains(text, Qt::CaseInsensitive)) {
            *index = i;
            *name = ports[i].name;
            return true;
        }
    }
    return false;
}

// Turns the event loop until done() holds or the (scaled) time is up.
template <typename Done>
bool spin(int timeoutMs, Done done)
{
    QDeadlineTimer deadline(scaledMs(timeoutMs));
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs);
        // Tested before the deadline, so the condition gets at least one try even with a time-out
        // of 0.
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
    }
}
} // namespace

PortHostLink::PortHostLink() = default;

PortHostLink::~PortHostLink()
{
    close();
}

bool PortHostLink::open(const QString& text, int timeoutMs)
{
    close();
    unsigned inIndex = 0;
    unsigned outIndex = 0;
    QString inName;
    QString outName;
    // Input and output must both be found in the same round, so neither index is left over from an
    // earlier listing.
    if (!spin(timeoutMs, [&] {
            return findPort(text, true, &inIndex, &inName) && findPort(text, false, &outIndex, &outName);
        }))
        return false;
    out = openMidiOut(outIndex, outName);
    in = openMidiIn(inIndex, inName, this);
    // If just one side opened, it is closed again, so the link is never left half open.
    if (!out || !in) {
        close();
        return false;
    }
    return true;
}

void PortHostLink::close()
{
    in.reset();
    out.reset();
}

void PortHostLink::deliver(const unsigned char* data, std::size_t length)
{
    std::lock_guard<std::mutex> lock(mutex);
    inbox.append(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length)));
}

void PortHostLink::send(const QByteArray& message)
{
    if (out)
        out->send(reinterpret_cast<const unsigned char*>(message.constData()), static_cast<std::size_t>(message.size()));
}

bool PortHostLink::next(QByteArray* message, int timeoutMs)
{
    const auto take = [&] {
        // Held for the take alone, not while the event loop turns, so deliver() can add messages
        // between tries.
        std::lock_guard<std::mutex> lock(mutex);
        if (inbox.isEmpty())
            return false;
        *message = inbox.takeFirst();
        return true;
    };
    return spin(timeoutMs, take);
}

bool PortHostLink::reconnect(const QString& text, int timeoutMs)
{
    close();
    {
        // Messages from before the reconnect must not be taken as answers to later requests.
        std::lock_guard<std::mutex> lock(mutex);
        inbox.clear();
    }
    return open(text, timeoutMs);
}
