#pragma once

#include "PortRecogniser.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <vector>

// Recognises a VEK's ports under every naming scheme of PortNameSchemes.h, by
// what each keeps: the model text, the port number and the instance. A search
// text that is one of the catalogue's port names (or the generic update-mode
// name) stands for that model, port and instance under any scheme; the
// catalogue's own names are still matched first, as parts of port names.
// Any other text (a user's --port) only matches port names that contain it.
class PortNameRecogniser final : public PortRecogniser
{
public:
    // What one port name tells.
    struct Port {
        QString name;
        bool input = false;
        int index = -1;     // in its direction's list
        QString scheme;     // empty when no scheme recognised it
        int slot = -1;      // model slot, 0 for update mode
        int instance = 0;
        int port = 0;       // the device's port number
        QString device;     // tells the devices of one scheme apart
        bool usable = false; // the port the updater talks to: 1, or 2 for KN and BT
    };

    // One object serves every search, from any thread.
    static const PortNameRecogniser& shared();

    // Every port of both directions, inputs first, each as its first
    // matching scheme reads it.
    std::vector<Port> recognise(const QStringList& inputs, const QStringList& outputs) const;

    // Whether a port name looks like a VEK's: a model text appears in it.
    static bool looksLikeVek(const QString& name);

    // Every port of one direction that `text` names, in the order a search
    // takes them: those that contain it, else those that the first scheme to
    // know any recognises as the model, port and instance of the catalogue
    // name or update-mode text it is.
    QList<int> portsNamedBy(const QString& text, bool input, const QStringList& inputs,
                            const QStringList& outputs) const;

    int findPort(const QString& text, bool input, const QStringList& inputs,
                 const QStringList& outputs) const override;
    Pair findPair(const QString& text, const QString& scheme, const QStringList& inputs,
                  const QStringList& outputs) const override;
    std::vector<Pair> findModelPairs(const QString& text, const QStringList& inputs,
                                     const QStringList& outputs) const override;

private:
    // The last reading and what it told: a walk of the catalogue asks about
    // the same ports 126 times.
    struct Reading {
        QStringList inputs;
        QStringList outputs;
        std::vector<Port> ports;
    };
    std::vector<Port> recogniseOnce(const QStringList& inputs, const QStringList& outputs) const;

    mutable QMutex mutex;
    mutable Reading last;
};
