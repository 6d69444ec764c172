#pragma once

#include <QByteArray>
#include <QObject>

// One flash sector of an area: its entry in the sector table and a copy of its data.
class UFSector : public QObject
{
    Q_OBJECT
public:
    explicit UFSector(QObject* parent = nullptr);
    ~UFSector() override;

    // Block k (from 0) of the data cut into blocks of blockSize bytes: blockSize
    // bytes, or what remains for a short last block; empty when k is out of range.
    QByteArray blockData(int k, int blockSize) const;

    quint16 number = 0;   // the device's sector number
    qint16 eraseTime = 0; // units of 100 ms
    qint16 writeTime = 0; // units of 100 ms
    qint32 dataSize = 0;
    quint8 checksum = 0;  // as stored, not recomputed
    QByteArray data;
    qint32 blockCount = 0;
};
