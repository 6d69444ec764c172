#include "JackMidiBackend.h"

#include "JackClient.h"

#include <jack/jack.h>

#include <cstdlib>

namespace platform {
namespace {

const char* const kClientName = "VEK Firmware Updater";

void quietJack(const char*) {}

// libjack prints to stderr when no server runs, which is the normal case here.
void silenceLibjack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
        // Listing must never start a server as a side effect.
        setenv("JACK_NO_START_SERVER", "1", 0);
    });
}

// A port of ours keeps the client it was registered on: a client replaced
// after its server went away ends with the last of its ports.
class JackOut : public MidiOut
{
public:
    JackOut(std::shared_ptr<JackClient> client, JackClient::Port* port) : client(std::move(client)), port(port) {}
    ~JackOut() override { client->close(port); }

    MidiError send(const unsigned char* data, std::size_t length) override
    {
        return client->send(port, data, length);
    }
    bool connected() const override { return client->connected(port); }
    bool serverGone() const override { return client->gone(); }

private:
    const std::shared_ptr<JackClient> client;
    JackClient::Port* const port;
};

class JackIn : public MidiIn
{
public:
    JackIn(std::shared_ptr<JackClient> client, JackClient::Port* port) : client(std::move(client)), port(port) {}
    ~JackIn() override { client->close(port); }

    bool connected() const override { return client->connected(port); }

private:
    const std::shared_ptr<JackClient> client;
    JackClient::Port* const port;
};

} // namespace

JackMidiBackend::JackMidiBackend()
{
    silenceLibjack();
}

JackMidiBackend::~JackMidiBackend()
{
    {
        std::lock_guard<std::mutex> guard(openerMutex);
        if (opener.joinable())
            opener.join();
    }
    // The process ends: the server is not left with a client of a process
    // that is gone. Ports still open keep theirs until they close.
    std::lock_guard<std::mutex> guard(mutex);
    current.reset();
}

QString JackMidiBackend::name() const
{
    return QStringLiteral("JACK");
}

void JackMidiBackend::prepare()
{
    // Not under the client's lock: a second call, made while the opening
    // runs, returns at once instead of waiting for it.
    std::lock_guard<std::mutex> guard(openerMutex);
    if (!opener.joinable())
        opener = std::thread([this] { client(); });
}

std::shared_ptr<JackClient> JackMidiBackend::client()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (current && current->gone())
        current.reset(); // its ports report the port gone
    if (!current)
        current = JackClient::open(kClientName);
    return current;
}

std::vector<QString> JackMidiBackend::portNames(unsigned long flags)
{
    std::vector<QString> names;
    const std::shared_ptr<JackClient> jack = client();
    if (!jack)
        return names;
    for (const std::string& name : jack->portNames(flags))
        names.push_back(QString::fromStdString(name));
    return names;
}

// Our outputs are the inputs of other clients, and the other way round.
std::vector<QString> JackMidiBackend::outputNames()
{
    return portNames(JackPortIsInput);
}

std::vector<QString> JackMidiBackend::inputNames()
{
    return portNames(JackPortIsOutput);
}

// Ports are connected by name: the index of a listing plays no part.
std::unique_ptr<MidiOut> JackMidiBackend::openOutput(unsigned, const QString& name)
{
    const std::shared_ptr<JackClient> jack = client();
    JackClient::Port* port = jack ? jack->openOutput(name.toStdString()) : nullptr;
    if (port == nullptr)
        return nullptr;
    return std::make_unique<JackOut>(jack, port);
}

std::unique_ptr<MidiIn> JackMidiBackend::openInput(unsigned, const QString& name, MidiInSink* sink)
{
    const std::shared_ptr<JackClient> jack = client();
    JackClient::Port* port = jack ? jack->openInput(name.toStdString(), sink) : nullptr;
    if (port == nullptr)
        return nullptr;
    return std::make_unique<JackIn>(jack, port);
}

} // namespace platform
