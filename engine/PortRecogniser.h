#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Which MIDI ports belong to the device that a search text names. The engine
// searches by text; how a device's ports are named under each MIDI system is
// the front end's knowledge, beside its catalogue, so the front end hands the
// engine this recognition (CommandManager::setPortRecogniser). Without one a
// text matches the port names that contain it, ignoring case.
//
// Both calls see every port of both directions, as one reading: some naming
// schemes tell a device's instance only by its place among the others.
class PortRecogniser
{
public:
    struct Pair {
        int in = -1;    // index in the inputs, -1 for none
        int out = -1;   // index in the outputs
        QString scheme; // the naming scheme that recognised both
    };

    virtual ~PortRecogniser() = default;

    // The index of the first port of one direction (`input` true: of
    // `inputs`) that the device named by `text` shows; -1 for none.
    virtual int findPort(const QString& text, bool input, const QStringList& inputs,
                         const QStringList& outputs) const = 0;
    // The input and output of one device named by `text`; the device's
    // `scheme`, when known, is tried first after the catalogue's own names.
    virtual Pair findPair(const QString& text, const QString& scheme, const QStringList& inputs,
                          const QStringList& outputs) const = 0;
    // Every input and output pair of one device of the model that `text`
    // names, whatever its instance: a device back under another instance
    // number or client is still one of these. None for a text that names no
    // model.
    virtual std::vector<Pair> findModelPairs(const QString& text, const QStringList& inputs,
                                             const QStringList& outputs) const = 0;
};
