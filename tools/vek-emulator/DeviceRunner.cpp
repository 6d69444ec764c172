#include "DeviceRunner.h"

#include "DeviceCodec.h"
#include "DevicePorts.h"
#include "Timing.h"

#include <QDateTime>
#include <QDebug>
#include <QCoreApplication>

#include <climits>

const QEvent::Type DeviceRunner::kInputEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

DeviceRunner::DeviceRunner(const VekDevice& device, std::unique_ptr<DevicePorts> p, QObject* parent)
    : QObject(parent), core(device), ports(std::move(p))
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this] {
        catchUp();
        carryOut();
    });
    core.setLogSink([this](const QString& line) { trace("--", line); });
    // Called on the backend's thread; the device lives on ours. The ports are
    // removed (and their thread done with us) before this object goes.
    ports->setReceiver([this](const QByteArray& message) {
        // The wake-up is made under the lock that customEvent takes before
        // Qt deletes it, so its making visibly comes before its deletion.
        QEvent* wake = nullptr;
        {
            std::lock_guard<std::mutex> lock(inboxMutex);
            inbox.append(message);
            if (!wakePosted)
                wake = new QEvent(kInputEvent);
            wakePosted = true;
        }
        if (wake != nullptr)
            QCoreApplication::postEvent(this, wake);
    });
    wall.start();
}

DeviceRunner::~DeviceRunner()
{
    stop();
}

void DeviceRunner::setTraceSink(TraceSink s)
{
    sink = std::move(s);
}

void DeviceRunner::trace(const char* direction, const QString& text)
{
    const QString line = QStringLiteral("%1 %2 %3")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")),
                                  QString::fromLatin1(direction).leftJustified(3), text);
    if (sink)
        sink(line);
    else
        qInfo().noquote() << line;
}

bool DeviceRunner::start(QString* why)
{
    if (!ports->present(core.portName(), why))
        return false;
    shown = true;
    trace("--", QStringLiteral("ports presented: %1").arg(core.portName()));
    emit portsPresented(core.portName());
    return true;
}

void DeviceRunner::stop()
{
    if (stopped)
        return;
    stopped = true;
    timer.stop();
    ports->remove();
    ports->setReceiver({});
    if (shown) {
        shown = false;
        emit portsRemoved();
    }
}

void DeviceRunner::catchUp()
{
    // Device milliseconds that have passed on the (scaled) wall clock.
    const double scale = platform::timeScale();
    const auto elapsed = static_cast<qint64>(static_cast<double>(wall.elapsed()) / scale);
    qint64 step = elapsed - core.now();
    // A timer that fires is due: its output must not wait on rounding.
    if (!timer.isActive() && core.msUntilNext() >= 0)
        step = std::max(step, core.msUntilNext());
    if (step > 0)
        core.advance(step);
}

void DeviceRunner::customEvent(QEvent*)
{
    // The only custom event this object gets is the wake-up, and draining is
    // harmless anyway. The event is made on another thread: it is not read here.
    QList<QByteArray> messages;
    {
        std::lock_guard<std::mutex> lock(inboxMutex);
        messages.swap(inbox);
        wakePosted = false;
    }
    for (const QByteArray& m : messages)
        deliver(m);
}

void DeviceRunner::deliver(const QByteArray& message)
{
    if (stopped)
        return;
    trace("IN", DeviceCodec::hex(message));
    catchUp();
    core.receive(message);
    carryOut();
}

void DeviceRunner::present(const QString& name, int attempt)
{
    // A real device's ports are the system's: they come back whatever the load.
    constexpr int kAttempts = 5;
    constexpr int kRetryMs = 200;
    if (stopped)
        return;
    QString why;
    if (ports->present(name, &why)) {
        shown = true;
        // The device's own re-opening ends here: from now on the system shows the ports.
        trace("--", QStringLiteral("ports open: %1").arg(name));
        emit portsPresented(name);
        return;
    }
    trace("--", why);
    if (attempt < kAttempts) {
        QTimer::singleShot(kRetryMs, this, [this, name, attempt, mine = showing] {
            if (mine == showing)
                present(name, attempt + 1);
        });
    }
}

void DeviceRunner::carryOut()
{
    if (stopped)
        return;
    for (const VekDevice::Output& out : core.takeOutputs()) {
        switch (out.kind) {
        case VekDevice::Output::Kind::Message:
            trace("OUT", DeviceCodec::hex(out.bytes));
            if (!ports->send(out.bytes))
                trace("--", QStringLiteral("nobody listens, message lost"));
            emit messageSent(out.bytes);
            break;
        case VekDevice::Output::Kind::PortsRemoved:
            ++showing;
            ports->remove();
            shown = false;
            emit portsRemoved();
            break;
        case VekDevice::Output::Kind::PortsPresented:
            ++showing;
            present(out.portName, 1);
            break;
        }
    }
    const qint64 next = core.msUntilNext();
    if (next >= 0)
        timer.start(platform::scaledMs(static_cast<int>(std::min<qint64>(next, INT_MAX / 2))));
    else
        timer.stop();
}
