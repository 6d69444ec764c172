/*
 * Destroying an area deletes the sectors still in its list.
 */
#include "UFAreaData.h"

#include "UFSector.h"

UFAreaData::UFAreaData(QObject* parent)
    : QObject(parent)
{
}

UFAreaData::~UFAreaData()
{
    qDeleteAll(sectors);
}
