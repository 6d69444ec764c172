#include "RtMidiDevicePorts.h"

#include <RtMidi.h>

#include <vector>

namespace {
constexpr unsigned char kSysExStart = 0xF0;
constexpr unsigned char kSysExEnd = 0xF7;
constexpr int kMaxAssembled = 65536; // a host that never ends its message

void onInput(double, std::vector<unsigned char>* message, void* user)
{
    if (message && !message->empty())
        static_cast<RtMidiDevicePorts*>(user)->take(message->data(), message->size());
}

void onError(RtMidiError::Type, const std::string& text, void* user)
{
    *static_cast<std::string*>(user) = text;
}

RtMidi::Api rtApi(RtMidiDevicePorts::Api api)
{
    return api == RtMidiDevicePorts::Api::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}
} // namespace

RtMidiDevicePorts::RtMidiDevicePorts(Api a) : api(a) {}

RtMidiDevicePorts::~RtMidiDevicePorts()
{
    remove();
}

void RtMidiDevicePorts::setReceiver(Receiver r)
{
    std::lock_guard<std::mutex> lock(mutex);
    receiver = std::move(r);
}

bool RtMidiDevicePorts::present(const QString& name, QString* why)
{
    remove();
    lastError.clear();
    const std::string n = name.toStdString();
    try {
        auto newIn = std::make_unique<RtMidiIn>(rtApi(api), n);
        newIn->setErrorCallback(&onError, &lastError);
        newIn->ignoreTypes(false, true, true); // System Exclusive in, timing and active sensing out
        newIn->setCallback(&onInput, this);
        newIn->openVirtualPort(n);
        auto newOut = std::make_unique<RtMidiOut>(rtApi(api), n);
        newOut->setErrorCallback(&onError, &lastError);
        newOut->openVirtualPort(n);
        if (!lastError.empty()) {
            *why = QStringLiteral("cannot open MIDI ports %1: %2").arg(name, QString::fromStdString(lastError));
            return false;
        }
        in = std::move(newIn);
        out = std::move(newOut);
    } catch (const RtMidiError& e) {
        // RtMidi reports some failures by exception; ours are results.
        *why = QStringLiteral("cannot open MIDI ports %1: %2").arg(name, QString::fromStdString(e.getMessage()));
        return false;
    }
    return true;
}

void RtMidiDevicePorts::remove()
{
    in.reset();
    out.reset();
    std::lock_guard<std::mutex> lock(mutex);
    assembling.clear();
}

bool RtMidiDevicePorts::send(const QByteArray& message)
{
    if (!out)
        return false;
    try {
        out->sendMessage(reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()));
    } catch (const RtMidiError&) {
        return false;
    }
    return true;
}

void RtMidiDevicePorts::take(const unsigned char* data, std::size_t length)
{
    Receiver deliver;
    QByteArray whole;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A System Exclusive message may come in pieces; others are not ours.
        if (data[0] == kSysExStart)
            assembling.clear();
        else if (assembling.isEmpty())
            return;
        assembling.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
        if (assembling.size() > kMaxAssembled) {
            assembling.clear();
            return;
        }
        if (data[length - 1] != kSysExEnd)
            return;
        whole.swap(assembling);
        deliver = receiver;
    }
    if (deliver)
        deliver(whole);
}
