/*
 * Computes an additive check byte for sector data and a CRC-32 over leading bytes.
 */
#include "UFFormat.h"

#include <zlib.h>

#include <algorithm>

namespace uf {

quint8 sectorChecksum(const QByteArray& data)
{
    quint8 sum = 0;
    for (const char c : data)
        sum = static_cast<quint8>(sum + static_cast<quint8>(c));
    // Data plus checksum sums to 0 modulo 256: bytes 01 02 give FD.
    return static_cast<quint8>(0u - sum);
}

quint32 checkValue(const QByteArray& bytes, qint64 length)
{
    const qint64 n = std::clamp<qint64>(length, 0, bytes.size());
    const auto* p = reinterpret_cast<const Bytef*>(bytes.constData());
    return static_cast<quint32>(crc32_z(crc32(0L, Z_NULL, 0), p, static_cast<z_size_t>(n)));
}

} // namespace uf
