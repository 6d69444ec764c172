#pragma once

#include <QString>

// One entry of the device's version reply.
struct AreaVersion {
    QString name;    // area name, e.g. "MAIN"
    QString version; // version text, e.g. "1.00"

    bool operator==(const AreaVersion& other) const
    {
        return name == other.name && version == other.version;
    }
};
