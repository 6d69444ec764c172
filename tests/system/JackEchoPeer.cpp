// A stand-in device on a JACK server: opens an input and an output port on a
// client named like a device and answers every System Exclusive request with
// one fixed reply (after a message cut short, or in pieces with real-time
// bytes between them, when the request asks for it).
// Prints "ready" once its ports exist; ends when its standard input closes.
#include <RtMidi.h>
#include <jack/jack.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kServerWaitMs = 10000;
constexpr int kRetryMs = 50;
const std::vector<unsigned char> kReply = {0xF0, 0x43, 0x10, 0x3E, 0x12, 0x01, 0x00, 0x04, 0x00, 0x00, 0xF7};
// A request whose last data byte is this is answered by a System Exclusive cut
// short (no end byte) before the reply.
constexpr unsigned char kCutMark = 0x7F;
const std::vector<unsigned char> kCut = {0xF0, 0x43, 0x10, 0x3E};
// A request whose last data byte is this is answered by the reply in three
// events, with real-time bytes between them.
constexpr unsigned char kSplitMark = 0x7E;
const std::vector<std::vector<unsigned char>> kSplitReply = {
    {0xF0, 0x43, 0x10}, {0xF8}, {0x3E, 0x12, 0x01, 0xFE, 0x00}, {0x04, 0x00, 0x00, 0xF7}};

std::mutex outMutex;
RtMidiOut* replyPort = nullptr;

void quiet(const char*) {}

bool waitForServer()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (jack_client_t* probe = jack_client_open("vek-peer-probe", JackNoStartServer, nullptr)) {
            jack_client_close(probe);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
    return false;
}

void onRequest(double, std::vector<unsigned char>* message, void*)
{
    if (message == nullptr || message->empty() || message->front() != 0xF0)
        return;
    std::lock_guard<std::mutex> guard(outMutex);
    if (replyPort == nullptr)
        return;
    const unsigned char mark = message->size() >= 2 ? (*message)[message->size() - 2] : 0;
    if (mark == kSplitMark) {
        for (const std::vector<unsigned char>& piece : kSplitReply)
            replyPort->sendMessage(&piece);
        return;
    }
    if (mark == kCutMark)
        replyPort->sendMessage(&kCut);
    replyPort->sendMessage(&kReply);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string client = argc > 1 ? argv[1] : "Arvendale VEK-ST 3-1";
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    if (!waitForServer()) {
        std::fprintf(stderr, "peer: no JACK server\n");
        return 1;
    }
    try {
        RtMidiOut out(RtMidi::UNIX_JACK, client);
        out.openVirtualPort("out");
        RtMidiIn in(RtMidi::UNIX_JACK, client);
        in.ignoreTypes(false, true, true);
        in.setCallback(&onRequest);
        in.openVirtualPort("in");
        {
            std::lock_guard<std::mutex> guard(outMutex);
            replyPort = &out;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        in.cancelCallback();
        std::lock_guard<std::mutex> guard(outMutex);
        replyPort = nullptr;
    } catch (const RtMidiError& error) {
        std::fprintf(stderr, "peer: %s\n", error.what());
        return 1;
    }
    return 0;
}
