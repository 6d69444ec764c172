#include "JackMidiBackend.h"

#include "JackClient.h"
#include "TraceCategory.h"

#include <jack/jack.h>

#include <QtGlobal>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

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

struct JackMidiBackend::Opening
{
    std::mutex mutex;
    std::condition_variable ended;
    std::shared_ptr<JackClient> current;
    bool running = false; // a thread opens a client
    std::chrono::steady_clock::time_point since; // when it began
    bool answered = true; // the last wait for the opening ended in time
    bool closed = false;  // the backend has gone: a client opened late is closed at once
};

// With opening->mutex held.
void JackMidiBackend::startOpening()
{
    opening->running = true;
    opening->since = std::chrono::steady_clock::now();
    std::thread([opening = opening] {
        std::shared_ptr<JackClient> made = JackClient::open(kClientName);
        {
            std::lock_guard<std::mutex> guard(opening->mutex);
            opening->running = false;
            if (!opening->closed)
                opening->current = std::move(made);
        }
        opening->ended.notify_all();
    }).detach();
}

JackMidiBackend::JackMidiBackend() : opening(std::make_shared<Opening>())
{
    silenceLibjack();
}

JackMidiBackend::~JackMidiBackend()
{
    std::shared_ptr<JackClient> last;
    {
        std::lock_guard<std::mutex> guard(opening->mutex);
        opening->closed = true;
        last = std::move(opening->current);
    }
    if (!last)
        return;
    // The process ends: the server is not left with a client of a process
    // that is gone. Ports still open keep theirs until they close. A server
    // that does not answer holds the close without bound: the process does
    // not wait for it longer than kCloseWait.
    std::promise<void> closed;
    std::future<void> done = closed.get_future();
    std::thread([client = std::move(last), closed = std::move(closed)]() mutable {
        client.reset();
        closed.set_value();
    }).detach();
    if (done.wait_for(kCloseWait) != std::future_status::ready)
        qCDebug(lcVekTrace, "  JACK: the server does not answer: its client is left open as the program ends");
}

QString JackMidiBackend::name() const
{
    return QStringLiteral("JACK");
}

void JackMidiBackend::prepare()
{
    std::lock_guard<std::mutex> guard(opening->mutex);
    if (!opening->current && !opening->running)
        startOpening();
}

bool JackMidiBackend::answered() const
{
    std::lock_guard<std::mutex> guard(opening->mutex);
    return opening->answered;
}

std::shared_ptr<JackClient> JackMidiBackend::client()
{
    std::shared_ptr<JackClient> gone; // released after the lock
    std::unique_lock<std::mutex> lock(opening->mutex);
    if (opening->current && opening->current->gone())
        gone = std::move(opening->current); // its ports report the port gone
    if (!opening->current && !opening->running)
        startOpening();
    opening->answered =
        opening->ended.wait_until(lock, opening->since + kAnswerWait, [this] { return !opening->running; });
    if (!opening->answered) {
        qCDebug(lcVekTrace, "  JACK: the server does not answer within %lld ms: going on without its ports",
                static_cast<long long>(kAnswerWait.count()));
    }
    return opening->current;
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
