#pragma once

#include "AreaVersion.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// What a reply decoder read from one received reply. Fields the decoder did
// not read (not of the reply's form, not part of this reply) stay empty.
struct DeviceReply {
    int cmdId = 0;
    quint8 status = 0;
    // False when the reply tells the step nothing: too short to hold its
    // status, or not of its form (length, end byte) and not a failure.
    bool confirms = true;
    std::optional<QList<AreaVersion>> versions; // replaces the previous list
    std::optional<QString> modelName;
    std::optional<int> modelId;
    std::optional<int> echoedSector;   // area setting, erase, write
    std::optional<int> echoedBlock;    // block transfer
    std::optional<int> reportedSector; // area status report
    std::optional<quint32> reportedValue32;
    std::optional<quint8> reportedValue8;
};
