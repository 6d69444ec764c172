#pragma once

#include "MidiBackend.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// The registry of in-process ports behind VirtualMidiDevice, and the backend
// that shows them to the host.
class VirtualMidiBackend : public MidiBackend
{
public:
    using Receiver = std::function<void(const std::vector<unsigned char>&)>;

    static VirtualMidiBackend& instance();

    int registerDevice(const QString& hostInputName, const QString& hostOutputName, Receiver receiver);
    bool unregisterDevice(int id);
    bool isRegistered(int id);
    bool sendToHost(int id, const unsigned char* data, std::size_t length);
    bool takeFromHost(int id, std::vector<unsigned char>* message, int timeoutMs);
    int hostInputsOpen(int id);
    int hostOutputsOpen(int id);
    bool holdsDevices() const;
    // Whether new devices are announced to MidiPortWatch (the default), as
    // JACK announces ports; off, they appear unannounced, as ALSA's do.
    void setAnnouncing(bool on) { announcing.store(on); }
    // Stands in for a system that cannot be reached: while `state` is not
    // Open, the ports are not listed and status() reports it with `osError`.
    void setReachable(MidiSystemState state, const QString& osError = {});

    QString name() const override;
    std::vector<QString> outputNames() override;
    std::vector<QString> inputNames() override;
    std::unique_ptr<MidiOut> openOutput(unsigned index, const QString& name) override;
    std::unique_ptr<MidiIn> openInput(unsigned index, const QString& name, MidiInSink* sink) override;
    MidiSystemStatus status() const override;

    struct Device;

private:
    VirtualMidiBackend() = default;
    std::shared_ptr<Device> find(int id);

    mutable std::mutex mutex; // guards devices, nextId and reachable
    std::vector<std::shared_ptr<Device>> devices;
    int nextId = 1;
    MidiSystemStatus reachable;
    std::atomic<bool> announcing{true};
};

} // namespace platform
