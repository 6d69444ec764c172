// Opens and closes a JACK client of one name again and again, on
// a JACK server of its own, as a device or an updater of a test does. Prints
// how many opens failed; exits 0 when none did, 1 when some did, 2 when its
// server does not come up.
//   JackNameChurn <client name> <opens>
#include "JackServer.h"

#include <QCoreApplication>

#include <jack/jack.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: JackNameChurn <client name> <opens>\n");
        return 2;
    }
    const int opens = std::atoi(argv[2]);
    JackServer server;
    QString why;
    if (!server.start(&why)) {
        std::fprintf(stderr, "JackNameChurn: %s\n", qPrintable(why));
        return 2;
    }
    // Said at once: a test that has to end this process shows how far it got.
    std::printf("server %s up\n", qPrintable(server.name()));
    std::fflush(stdout);
    int failures = 0;
    for (int i = 0; i < opens; ++i) {
        // Not activated: the names meet in the open, and a client activated
        // and closed at once now and then leaves jackd 1.9.21 in synchronous
        // mode waiting out its client time-outs for many cycles.
        jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, nullptr);
        if (client == nullptr)
            ++failures;
        else
            jack_client_close(client);
    }
    std::printf("%d of %d opens of \"%s\" on %s failed\n", failures, opens, argv[1], qPrintable(server.name()));
    if (failures > 0)
        std::printf("last lines of the JACK server:\n%s\n", qPrintable(server.logTail(10)));
    return failures == 0 ? 0 : 1;
}
