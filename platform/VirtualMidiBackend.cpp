/*
 * Simulates MIDI devices in memory and offers them as ports: the device side works by id, the host
 * side lists and opens ports by index and name. What the host sends goes to the device's receiver
 * on its worker thread, or into an inbox that takeFromHost() empties. What the device sends
 * reaches the sinks of the open inputs directly, on the sender's thread. The backend's mutex
 * guards the device list and the reachable state, each device's own mutex guards its traffic, and
 * the two are not held together. Shared ownership keeps an unregistered device alive while ports
 * on it are open.
 */
#include "VirtualMidiBackend.h"

#include "CallbackThread.h"
#include "MidiPortWatch.h"
#include "VirtualMidiDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>

namespace platform {

struct VirtualMidiBackend::Device
{
    Device(int id, QString hostInputName, QString hostOutputName, Receiver receiver)
        : id(id), hostInputName(std::move(hostInputName)), hostOutputName(std::move(hostOutputName)),
          receiver(std::move(receiver))
    {
    }

    const int id;
    const QString hostInputName;
    const QString hostOutputName;
    // Empty for a device that polls with takeFromHost(); being const, it fixes the route send()
    // takes.
    const Receiver receiver;

    // Set once unregistered; read without the lock, as a host may ask from anywhere.
    std::atomic<bool> gone{false};
    std::mutex mutex; // guards everything below
    bool registered = true;
    std::vector<MidiInSink*> hostInputs;
    int hostOutputs = 0;
    std::deque<std::vector<unsigned char>> inbox;
    std::condition_variable inboxReady;
    // Declared last, so it is destroyed first, while the receiver and the mutex still exist.
    CallbackThread worker; // runs the receiver
};

namespace {

class VirtualOut : public MidiOut
{
public:
    explicit VirtualOut(std::shared_ptr<VirtualMidiBackend::Device> device) : device(std::move(device))
    {
        std::lock_guard<std::mutex> guard(this->device->mutex);
        ++this->device->hostOutputs;
    }

    ~VirtualOut() override
    {
        std::lock_guard<std::mutex> guard(device->mutex);
        --device->hostOutputs;
    }

    MidiError send(const unsigned char* data, std::size_t length) override
    {
        if (data == nullptr || length == 0)
            return MidiError::BadMessage;
        std::vector<unsigned char> message(data, data + length);
        std::lock_guard<std::mutex> guard(device->mutex);
        // Looked at under the mutex that unregisterDevice() holds to clear it, so nothing is
        // posted or queued after that.
        if (!device->registered)
            return MidiError::PortGone;
        if (device->receiver) {
            // A plain pointer, because a task owning the device could drop the last reference on
            // the worker and destroy that worker from its own thread.
            auto* target = device.get();
            const bool posted =
                device->worker.post([target, message = std::move(message)] { target->receiver(message); });
            return posted ? MidiError::None : MidiError::PortGone;
        }
        // A full inbox loses its oldest message: were the limit 3, a fourth message after 1, 2, 3
        // would leave 2, 3, 4.
        if (device->inbox.size() >= VirtualMidiDevice::kInboxLimit)
            device->inbox.pop_front();
        device->inbox.push_back(std::move(message));
        device->inboxReady.notify_all();
        return MidiError::None;
    }

    bool connected() const override { return !device->gone.load(); }

private:
    std::shared_ptr<VirtualMidiBackend::Device> device;
};

class VirtualIn : public MidiIn
{
public:
    VirtualIn(std::shared_ptr<VirtualMidiBackend::Device> device, MidiInSink* sink)
        : device(std::move(device)), sink(sink)
    {
        std::lock_guard<std::mutex> guard(this->device->mutex);
        this->device->hostInputs.push_back(sink);
    }

    ~VirtualIn() override
    {
        // Waits for a send() in progress, which holds the device mutex.
        std::lock_guard<std::mutex> guard(device->mutex);
        auto& inputs = device->hostInputs;
        // Finding nothing is fine, as unregisterDevice() may have emptied the list already.
        inputs.erase(std::remove(inputs.begin(), inputs.end(), sink), inputs.end());
    }

    bool connected() const override { return !device->gone.load(); }

private:
    std::shared_ptr<VirtualMidiBackend::Device> device;
    MidiInSink* sink;
};

} // namespace

VirtualMidiBackend& VirtualMidiBackend::instance()
{
    static VirtualMidiBackend backend;
    return backend;
}

int VirtualMidiBackend::registerDevice(const QString& hostInputName, const QString& hostOutputName,
                                       Receiver receiver)
{
    int id = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Ids count up and are not given again when a device leaves, whereas port indexes move
        // down.
        id = nextId++;
        devices.push_back(std::make_shared<Device>(id, hostInputName, hostOutputName, std::move(receiver)));
    }
    // Outside the lock: a listener may list the ports before its call returns.
    if (announcing.load())
        MidiPortWatch::announce();
    return id;
}

// The shared reference lets callers lock the device after the backend's mutex is released. It may
// be unregistered in between, which is why sendToHost() looks at `registered` again.
std::shared_ptr<VirtualMidiBackend::Device> VirtualMidiBackend::find(int id)
{
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& device : devices) {
        if (device->id == id)
            return device;
    }
    return nullptr;
}

bool VirtualMidiBackend::unregisterDevice(int id)
{
    std::shared_ptr<Device> device = find(id);
    // Also refused from inside the device's own receiver, which runs on the very worker that is to
    // be stopped below.
    if (!device || device->worker.isCurrent())
        return false;
    {
        std::lock_guard<std::mutex> guard(mutex);
        devices.erase(std::remove(devices.begin(), devices.end(), device), devices.end());
    }
    device->gone.store(true);
    {
        std::lock_guard<std::mutex> guard(device->mutex);
        device->registered = false;
        device->hostInputs.clear();
        // Wakes a takeFromHost() that would otherwise sit out its time-out.
        device->inboxReady.notify_all();
    }
    // Stopped with no mutex held, as a receiver still running may want the device's, for instance
    // through sendToHost().
    device->worker.stop();
    return true;
}

bool VirtualMidiBackend::isRegistered(int id)
{
    return find(id) != nullptr;
}

bool VirtualMidiBackend::sendToHost(int id, const unsigned char* data, std::size_t length)
{
    if (data == nullptr || length == 0)
        return false;
    std::shared_ptr<Device> device = find(id);
    if (!device)
        return false;
    std::lock_guard<std::mutex> guard(device->mutex);
    if (!device->registered)
        return false;
    // The sinks run with the device mutex held, so deliver() must not send to, open or close a
    // port of this device on the same thread: the mutex is not recursive.
    for (MidiInSink* sink : device->hostInputs)
        sink->deliver(data, length);
    // True says that an input was open, not that a sink made use of the message.
    return !device->hostInputs.empty();
}

bool VirtualMidiBackend::takeFromHost(int id, std::vector<unsigned char>* message, int timeoutMs)
{
    std::shared_ptr<Device> device = find(id);
    if (!device || message == nullptr)
        return false;
    std::unique_lock<std::mutex> lock(device->mutex);
    // A time-out of 0 just polls. With a receiver set the inbox stays empty, so the call waits in
    // vain.
    device->inboxReady.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return !device->inbox.empty() || !device->registered; });
    // The inbox is looked at, not `registered`: a call that found the device before it was
    // unregistered still gets a message left in the inbox.
    if (device->inbox.empty())
        return false;
    *message = std::move(device->inbox.front());
    device->inbox.pop_front();
    return true;
}

int VirtualMidiBackend::hostInputsOpen(int id)
{
    std::shared_ptr<Device> device = find(id);
    if (!device)
        return 0;
    std::lock_guard<std::mutex> guard(device->mutex);
    return static_cast<int>(device->hostInputs.size());
}

int VirtualMidiBackend::hostOutputsOpen(int id)
{
    std::shared_ptr<Device> device = find(id);
    if (!device)
        return 0;
    std::lock_guard<std::mutex> guard(device->mutex);
    return device->hostOutputs;
}

QString VirtualMidiBackend::name() const
{
    return QStringLiteral("virtual");
}

bool VirtualMidiBackend::holdsDevices() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return !devices.empty();
}

// Affects listing, opening and status() only; ports already open keep working.
void VirtualMidiBackend::setReachable(MidiSystemState state, const QString& osError)
{
    std::lock_guard<std::mutex> guard(mutex);
    reachable.state = state;
    reachable.osError = state == MidiSystemState::Open ? QString() : osError;
}

MidiSystemStatus VirtualMidiBackend::status() const
{
    std::lock_guard<std::mutex> guard(mutex);
    MidiSystemStatus now = reachable;
    now.name = name();
    return now;
}

std::vector<QString> VirtualMidiBackend::outputNames()
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<QString> names;
    if (reachable.state != MidiSystemState::Open)
        return names;
    // Registration order; a name's position is the index openOutput() expects.
    for (const auto& device : devices)
        names.push_back(device->hostOutputName);
    return names;
}

std::vector<QString> VirtualMidiBackend::inputNames()
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<QString> names;
    if (reachable.state != MidiSystemState::Open)
        return names;
    for (const auto& device : devices)
        names.push_back(device->hostInputName);
    return names;
}

// With A and B listed and A gone since, index 0 as "A" fails on the name, because B is there now,
// and index 1 as "B" fails on the range.
std::unique_ptr<MidiOut> VirtualMidiBackend::openOutput(unsigned index, const QString& name)
{
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The list may have changed since the caller read it: open only the port it saw.
        if (reachable.state != MidiSystemState::Open || index >= devices.size()
            || devices[index]->hostOutputName != name)
            return nullptr;
        device = devices[index];
    }
    // The device may be unregistered just before this; the port is still made, but connected() is
    // false and send() returns PortGone.
    return std::make_unique<VirtualOut>(device);
}

std::unique_ptr<MidiIn> VirtualMidiBackend::openInput(unsigned index, const QString& name, MidiInSink* sink)
{
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (reachable.state != MidiSystemState::Open || index >= devices.size()
            || devices[index]->hostInputName != name)
            return nullptr;
        device = devices[index];
    }
    // The sink is borrowed and must outlive the returned input, whose destructor takes it off the
    // device's list.
    return std::make_unique<VirtualIn>(device, sink);
}

} // namespace platform
