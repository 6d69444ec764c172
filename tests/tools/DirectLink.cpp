/*
 * Connects a scripted host to a simulated device with no real waiting. send() hands bytes straight
 * to the core, while next() and reconnect() step its clock from one scheduled event to the next.
 * All three use collect(), which sorts the outputs into the inbox, the lasting record and the port
 * state.
 */
#include "DirectLink.h"

#include "VekDevice.h"

DirectLink::DirectLink(VekDevice* d) : device(d) {}

void DirectLink::collect()
{
    for (const VekDevice::Output& out : device->takeOutputs()) {
        switch (out.kind) {
        case VekDevice::Output::Kind::Message:
            inbox.append(out.bytes);
            received.append(out.bytes);
            break;
        case VekDevice::Output::Kind::PortsRemoved:
            portsGone = true;
            presented.clear();
            break;
        case VekDevice::Output::Kind::PortsPresented:
            presented = out.portName;
            break;
        }
    }
}

void DirectLink::send(const QByteArray& message)
{
    device->receive(message);
    collect();
}

bool DirectLink::next(QByteArray* message, int timeoutMs)
{
    const qint64 deadline = device->now() + timeoutMs;
    collect();
    while (inbox.isEmpty()) {
        const qint64 wait = device->msUntilNext();
        // A negative wait means nothing is scheduled. With 300 ms left and the next event 500 ms
        // away, the clock moves just 300.
        if (wait < 0 || device->now() + wait > deadline) {
            device->advance(deadline - device->now());
            collect();
            break;
        }
        device->advance(wait);
        collect();
    }
    if (inbox.isEmpty())
        return false;
    *message = inbox.takeFirst();
    return true;
}

bool DirectLink::reconnect(const QString& text, int timeoutMs)
{
    const qint64 deadline = device->now() + timeoutMs;
    collect();
    // The old ports must have gone first, or their name could match at once. The flag also keeps a
    // removal collected earlier, such as during send().
    while (!(portsGone && presented.contains(text, Qt::CaseInsensitive))) {
        const qint64 wait = device->msUntilNext();
        if (wait < 0 || device->now() + wait > deadline) {
            device->advance(deadline - device->now());
            return false;
        }
        device->advance(wait);
        collect();
    }
    portsGone = false;
    return true;
}
