#pragma once

#include "UFCommon.h"

#include <QObject>
#include <QVector>

class UFAreaData;

// The parsed contents of an update data file.
class UFData : public QObject
{
    Q_OBJECT
public:
    explicit UFData(QObject* parent = nullptr);
    ~UFData() override; // deletes the areas

    UFCommon common;
    qint32 areaCount = 0;
    QVector<UFAreaData*> areas; // owned, in file order
};
