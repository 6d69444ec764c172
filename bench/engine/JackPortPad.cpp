/*
 * Joins the JACK server as one client and registers numbered MIDI ports on it until the wanted
 * counts are reached. open() has to succeed before grow(), and close() puts the object back in its
 * initial state, so it can be opened again.
 */
#include "JackPortPad.h"

#include <jack/jack.h>

#include <string>

JackPortPad::~JackPortPad()
{
    close();
}

bool JackPortPad::open(QString* why)
{
    if (client != nullptr)
        return true;
    client = jack_client_open("bench pad", JackNoStartServer, nullptr);
    if (client == nullptr) {
        *why = QStringLiteral("the port pad could not join the JACK server");
        return false;
    }
    if (jack_activate(client) != 0) {
        *why = QStringLiteral("the port pad could not be activated");
        close();
        return false;
    }
    return true;
}

bool JackPortPad::grow(int updaterOutputs, int updaterInputs, QString* why)
{
    if (client == nullptr) {
        *why = QStringLiteral("the port pad is not open");
        return false;
    }
    const auto add = [&](std::vector<_jack_port*>* ports, int wanted, unsigned long flags, const char* prefix) {
        while (static_cast<int>(ports->size()) < wanted) {
            // Numbering continues from the ports already held: with 2 sinks and 4 wanted, the loop
            // adds "sink 3" and "sink 4".
            const std::string name = prefix + std::to_string(ports->size() + 1);
            jack_port_t* port = jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
            if (port == nullptr) {
                *why = QStringLiteral("the port pad could not register %1").arg(QString::fromStdString(name));
                return false;
            }
            ports->push_back(port);
        }
        return true;
    };
    return add(&sinks, updaterOutputs, JackPortIsInput, "sink ") && add(&sources, updaterInputs, JackPortIsOutput, "source ");
}

void JackPortPad::close()
{
    if (client == nullptr)
        return;
    jack_client_close(client);
    client = nullptr;
    // The ports went away with the client, so these pointers must not outlive it.
    sinks.clear();
    sources.clear();
}
