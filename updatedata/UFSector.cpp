/*
 * Cuts a sector's data into blocks: 10 bytes in blocks of 4 give 4, 4 and 2, and k = 3 is empty.
 */
#include "UFSector.h"

UFSector::UFSector(QObject* parent)
    : QObject(parent)
{
}

UFSector::~UFSector() = default;

QByteArray UFSector::blockData(int k, int blockSize) const
{
    if (k < 0 || blockSize <= 0)
        return {};
    const qint64 start = static_cast<qint64>(k) * blockSize;
    if (start >= data.size())
        return {};
    return data.mid(start, blockSize);
}
