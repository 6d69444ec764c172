/*
 * Destroying the data deletes each listed area, which deletes its sectors.
 */
#include "UFData.h"

#include "UFAreaData.h"

UFData::UFData(QObject* parent)
    : QObject(parent)
{
}

UFData::~UFData()
{
    qDeleteAll(areas);
}
