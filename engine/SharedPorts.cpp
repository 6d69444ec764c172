/*
 * Keeps one record per owner, with its pair, the names it has ever taken and the turn it holds,
 * and beside these a queue of turn requests. An owner joins first; calls that change a record
 * ignore a number join() has not given. requestTurn() grants at once or queues, and endTurn(),
 * which leave() also goes through, walks the queue again. No lock guards this state.
 */
#include "SharedPorts.h"

#include <QMetaObject>

#include <algorithm>

SharedPorts& SharedPorts::shared()
{
    static SharedPorts ports;
    return ports;
}

int SharedPorts::join()
{
    const int owner = nextOwner++;
    owners[owner] = Owner{};
    return owner;
}

void SharedPorts::leave(int owner)
{
    const auto it = owners.find(owner);
    if (it == owners.end())
        return;
    // The record is only marked, not erased: othersPairs() and takenByOther() still read its
    // names.
    it->second.live = false;
    // Its request goes before its turn ends, else endTurn() could grant the turn to the owner that
    // is leaving.
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.owner == owner; }),
                  waiting.end());
    endTurn(owner);
}

void SharedPorts::setPair(int owner, const QString& in, const QString& out)
{
    const auto it = owners.find(owner);
    if (it == owners.end())
        return;
    it->second.in = in;
    it->second.out = out;
    it->second.ever << in << out;
}

void SharedPorts::forgetGone(const QStringList& shown)
{
    for (auto& [id, o] : owners) {
        // One missing port is enough to clear both names. The list in `ever` stays, so
        // takenByOther() still answers true for them.
        if (!o.in.isEmpty() && (!shown.contains(o.in) || !shown.contains(o.out))) {
            o.in.clear();
            o.out.clear();
        }
    }
}

bool SharedPorts::takenByOther(int owner, const QString& name) const
{
    for (const auto& [id, o] : owners) {
        if (id != owner && o.ever.contains(name))
            return true;
    }
    return false;
}

QStringList SharedPorts::othersPairs(int owner) const
{
    QStringList names;
    for (const auto& [id, o] : owners) {
        if (id != owner && !o.in.isEmpty())
            names << o.in << o.out;
    }
    return names;
}

QStringList SharedPorts::livePairs(int except) const
{
    QStringList names;
    for (const auto& [id, o] : owners) {
        if (id != except && o.live && !o.in.isEmpty())
            names << o.in << o.out;
    }
    return names;
}

bool SharedPorts::conflict(const QString& a, const QString& b)
{
    // A key such as "*VEK-MX" is not kEveryPort itself: it conflicts with "*" and with its own
    // text in either case, but not with a port name.
    return a == kEveryPort || b == kEveryPort || a.compare(b, Qt::CaseInsensitive) == 0;
}

// No turn of a conflicting key is held, nor asked for before place `before`
// of the waiting: a turn for every port is not starved by the others.
bool SharedPorts::free(const QString& key, std::size_t before) const
{
    for (const auto& [id, o] : owners) {
        if (!o.held.isEmpty() && conflict(o.held, key))
            return false;
    }
    for (std::size_t i = 0; i < before && i < waiting.size(); ++i) {
        if (conflict(waiting[i].key, key))
            return false;
    }
    return true;
}

void SharedPorts::requestTurn(int owner, const QString& key, QObject* context, std::function<void()> granted)
{
    const auto it = owners.find(owner);
    if (it == owners.end() || key.isEmpty() || !granted)
        return;
    // The whole queue counts here, so a new request cannot overtake a conflicting one that waits.
    if (free(key, waiting.size())) {
        // Set before the call, so that granted() already finds the turn held and may end it.
        it->second.held = key;
        granted();
        return;
    }
    waiting.push_back({owner, key, context, std::move(granted)});
}

void SharedPorts::endTurn(int owner)
{
    const auto it = owners.find(owner);
    if (it == owners.end() || it->second.held.isEmpty())
        return;
    it->second.held.clear();
    grantWaiting();
}

bool SharedPorts::holdsTurn(int owner) const
{
    const auto it = owners.find(owner);
    return it != owners.end() && !it->second.held.isEmpty();
}

QStringList SharedPorts::othersTurnKeys(int owner) const
{
    QStringList keys;
    for (const auto& [id, o] : owners) {
        if (id != owner && !o.held.isEmpty() && !o.held.startsWith(kEveryPort))
            keys << o.held;
    }
    return keys;
}

void SharedPorts::grantWaiting()
{
    // With A and C held and "*", then B waiting, the end of A grants nothing: C blocks "*", and B
    // stands behind "*". When C ends, "*" is granted and B then meets it as a held turn.
    for (std::size_t i = 0; i < waiting.size();) {
        if (!free(waiting[i].key, i)) {
            ++i;
            continue;
        }
        Waiting w = std::move(waiting[i]);
        waiting.erase(waiting.begin() + std::ptrdiff_t(i));
        // A request whose context has gone is dropped without taking the turn. The index stays, as
        // the next request has moved into this place.
        if (w.context.isNull())
            continue;
        // Held from here on, before the queued call runs, so the rest of this pass is tested
        // against it.
        owners[w.owner].held = w.key;
        // Not from inside the call that ended the other turn.
        QMetaObject::invokeMethod(w.context.data(), std::move(w.granted), Qt::QueuedConnection);
    }
}
