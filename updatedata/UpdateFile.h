#pragma once

#include "UFData.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// Reads an update data file, builds its model and verifies its size and CRC-32.
class UpdateFile : public QObject
{
    Q_OBJECT
public:
    explicit UpdateFile(QObject* parent = nullptr);
    ~UpdateFile() override;

    // Reads the file at path (a resource path in practice) and parses it.
    bool load(const QString& path);
    // Parses bytes already in memory; no I/O. The model must be empty.
    bool parse(const QByteArray& bytes);
    // Deletes every area; the file bytes stay.
    void clear();

    QByteArray fileBytes;
    UFData data;
};
