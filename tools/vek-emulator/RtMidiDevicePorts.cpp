#include "RtMidiDevicePorts.h"

#include <RtMidi.h>

#include <QVector>

#include <map>
#include <thread>
#include <vector>

namespace {
constexpr unsigned char kSysExStart = 0xF0;

void onInput(double, std::vector<unsigned char>* message, void* user)
{
    if (message && !message->empty())
        static_cast<RtMidiDevicePorts*>(user)->take(message->data(), message->size());
}

void onError(RtMidiError::Type, const std::string& text, void* user)
{
    *static_cast<std::string*>(user) = text;
}

constexpr std::size_t kMaxAssembled = 65536; // a host that never ends its message

// Time for the last reply handed to RtMidi to leave before the port closes.
constexpr auto kDrainTime = std::chrono::milliseconds(25);

// RtMidi's JACK output frees its ring buffer before closing its client, so
// deleting an output object can let the client's process callback read freed
// memory. Closed outputs wait here, by name, to be opened again; they are
// never deleted.
std::map<std::string, std::unique_ptr<RtMidiOut>>& idleOutputs()
{
    static auto* idle = new std::map<std::string, std::unique_ptr<RtMidiOut>>;
    return *idle;
}

// With new clients at every showing, the clients before stay (and keep their
// names taken) until the end.
struct Retired
{
    std::vector<std::unique_ptr<RtMidiIn>> inputs;
    std::vector<std::unique_ptr<RtMidiOut>> outputs;
};
Retired& retired()
{
    static auto* clients = new Retired;
    return *clients;
}

void quietError(RtMidiError::Type, const std::string&, void*) {}

RtMidi::Api rtApi(RtMidiDevicePorts::Api api)
{
    return api == RtMidiDevicePorts::Api::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}
} // namespace

RtMidiDevicePorts::RtMidiDevicePorts(Api a) : api(a), assembler(kMaxAssembled) {}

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
    // "client:port" names the client and its port apart; any other name is both.
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    const std::string client = colon < 0 ? n : name.left(colon).toStdString();
    const std::string port = colon < 0 ? n : name.mid(colon + 1).toStdString();
    try {
        auto newIn = std::make_unique<RtMidiIn>(rtApi(api), client);
        newIn->setErrorCallback(&onError, &lastError);
        newIn->ignoreTypes(false, true, true); // System Exclusive in, timing and active sensing out
        newIn->setCallback(&onInput, this);
        newIn->openVirtualPort(port);
        std::unique_ptr<RtMidiOut> newOut;
        auto idle = newClients ? idleOutputs().end() : idleOutputs().find(n);
        if (idle != idleOutputs().end()) {
            newOut = std::move(idle->second);
            idleOutputs().erase(idle);
        } else {
            newOut = std::make_unique<RtMidiOut>(rtApi(api), client);
        }
        newOut->setErrorCallback(&onError, &lastError);
        newOut->openVirtualPort(port);
        if (!lastError.empty()) {
            *why = QStringLiteral("cannot open MIDI ports %1: %2").arg(name, QString::fromStdString(lastError));
            newOut->closePort();
            newOut->setErrorCallback(&quietError, nullptr);
            idleOutputs()[n] = std::move(newOut);
            return false;
        }
        in = std::move(newIn);
        out = std::move(newOut);
        outName = n;
    } catch (const RtMidiError& e) {
        // RtMidi reports some failures by exception; ours are results.
        *why = QStringLiteral("cannot open MIDI ports %1: %2").arg(name, QString::fromStdString(e.getMessage()));
        return false;
    }
    return true;
}

void RtMidiDevicePorts::remove()
{
    if (in && newClients) {
        try {
            in->closePort();
            in->cancelCallback();
        } catch (const RtMidiError&) {
        }
        retired().inputs.push_back(std::move(in));
    }
    in.reset();
    if (out) {
        const auto sinceLastSend = std::chrono::steady_clock::now() - lastSend;
        if (sinceLastSend < kDrainTime)
            std::this_thread::sleep_for(kDrainTime - sinceLastSend);
        try {
            out->closePort();
        } catch (const RtMidiError&) {
        }
        out->setErrorCallback(&quietError, nullptr);
        if (newClients)
            retired().outputs.push_back(std::move(out));
        else
            idleOutputs()[outName] = std::move(out);
    }
    std::lock_guard<std::mutex> lock(mutex);
    assembler.reset();
}

void RtMidiDevicePorts::closeIdleOutputs()
{
    // Their ports are closed, so their process callbacks no longer touch the
    // ring buffer that deleting frees.
    idleOutputs().clear();
    retired().outputs.clear();
    retired().inputs.clear();
}

bool RtMidiDevicePorts::send(const QByteArray& message)
{
    if (!out)
        return false;
    lastSend = std::chrono::steady_clock::now();
    try {
        out->sendMessage(reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()));
    } catch (const RtMidiError&) {
        return false;
    }
    return true;
}

void RtMidiDevicePorts::take(const unsigned char* data, std::size_t length)
{
    // The pieces may split a message anywhere or hold several.
    QVector<QByteArray> whole;
    Receiver deliver;
    {
        std::lock_guard<std::mutex> lock(mutex);
        assembler.feed(data, length, [&whole](const unsigned char* message, std::size_t n) {
            if (message[0] == kSysExStart) // the device reads System Exclusive only
                whole.append(QByteArray(reinterpret_cast<const char*>(message), static_cast<int>(n)));
        });
        deliver = receiver;
    }
    if (!deliver)
        return;
    for (const QByteArray& message : whole)
        deliver(message);
}
