#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

class UFSector;

// One area record: the area header, its sectors and the header bytes as stored.
class UFAreaData : public QObject
{
    Q_OBJECT
public:
    explicit UFAreaData(QObject* parent = nullptr);
    ~UFAreaData() override; // deletes the sectors

    qint32 headerSize = 0;
    qint32 dataSize = 0;
    QString modelName;
    QString areaName;
    qint32 areaValue = 0;
    QString areaText;
    qint32 blockSize = 0;
    QString version;
    qint16 sectorCount = 0;
    qint16 areaWord = 0;
    QVector<UFSector*> sectors; // owned, in table order
    QByteArray metaData;        // the first headerSize bytes of the record
    bool selected = true;
};
