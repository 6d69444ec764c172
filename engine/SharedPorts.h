#pragma once

#include <QLatin1StringView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

// What the command managers of one process that write devices at the same
// time know of each other: the port pair each has taken last, and whose turn
// it is to have a device leave its ports and come back under new ones.
//
// A pair stays known after its manager has gone: the device stays on it, and
// no other run may take it for its own device. A turn is held from a device's
// request to leave (update-mode entry, restart) until its new pair is taken;
// two turns of one key never overlap, and the key kEveryPort overlaps with no
// other turn. A key is the port name text the moving device is searched by,
// or, beginning with kEveryPort, a name of a kind of move that no port name
// tells apart ("*VEK-MX": a restart of a VEK-MX). Used on the thread of the
// managers only.
class SharedPorts
{
public:
    // Names of this kind do not tell the devices apart while they move.
    static constexpr QLatin1StringView kEveryPort{"*"};

    static SharedPorts& shared();

    // A new owner's number, never given twice.
    int join();
    // Its turn ends and its waiting request goes; its pair stays known.
    void leave(int owner);

    void setPair(int owner, const QString& in, const QString& out);
    // The ports shown now, in both directions: a pair no longer shown is no
    // one's any more (its device left), and a port of its name later is new.
    void forgetGone(const QStringList& shown);
    // Whether another owner has ever taken a port of this name.
    bool takenByOther(int owner, const QString& name) const;
    // The port names of every other owner's pair, gone or still there.
    QStringList othersPairs(int owner) const;
    // Those of the owners that have not left, for any owner; -1: of all.
    QStringList livePairs(int except = -1) const;

    // `granted` runs once the turn of `key` is the owner's: at once when no
    // turn of that key is held or waited for, else on `context`'s thread once
    // one ends (never when `context` has gone). One request per owner.
    void requestTurn(int owner, const QString& key, QObject* context, std::function<void()> granted);
    void endTurn(int owner);
    bool holdsTurn(int owner) const;
    // The port name texts of the turns other owners hold now.
    QStringList othersTurnKeys(int owner) const;

private:
    struct Owner {
        QString in;
        QString out;
        bool live = true;
        QString held;    // the key of the turn it holds; empty for none
        QStringList ever; // every port name it has taken
    };
    struct Waiting {
        int owner = 0;
        QString key;
        QPointer<QObject> context;
        std::function<void()> granted;
    };
    static bool conflict(const QString& a, const QString& b);
    bool free(const QString& key, std::size_t before) const;
    void grantWaiting();

    int nextOwner = 1;
    std::map<int, Owner> owners;
    std::vector<Waiting> waiting; // in the order asked
};
