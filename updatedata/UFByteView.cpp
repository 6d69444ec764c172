/*
 * Decodes integers and text from an array it holds by reference, so the array must outlive the
 * view.
 */
#include "UFByteView.h"

UFByteView::UFByteView(const QByteArray& bytes)
    : m_bytes(bytes)
{
}

UFByteView::~UFByteView() = default;

qint64 UFByteView::size() const
{
    return m_bytes.size();
}

bool UFByteView::contains(qint64 offset, qint64 length) const
{
    // Subtracting avoids the overflow that offset + length could cause. With 10 bytes and offset
    // 8, length 2 fits (2 <= 2) and 3 does not.
    return offset >= 0 && length >= 0 && offset <= size() && length <= size() - offset;
}

quint32 UFByteView::le(qint64 offset, int width) const
{
    if (!contains(offset, width))
        return 0;
    quint32 value = 0;
    // Starts at the highest byte: 34 12 gives 0x12, then 0x1234.
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(m_bytes[offset + i]);
    return value;
}

quint8 UFByteView::u8(qint64 offset) const
{
    return static_cast<quint8>(le(offset, 1));
}

quint16 UFByteView::u16(qint64 offset) const
{
    return static_cast<quint16>(le(offset, 2));
}

qint16 UFByteView::i16(qint64 offset) const
{
    // The bit pattern is kept, so FF FF reads as -1.
    return static_cast<qint16>(u16(offset));
}

quint32 UFByteView::u32(qint64 offset) const
{
    return le(offset, 4);
}

qint32 UFByteView::i32(qint64 offset) const
{
    return static_cast<qint32>(u32(offset));
}

QString UFByteView::text(qint64 offset, int width) const
{
    if (!contains(offset, width))
        return {};
    const char* p = m_bytes.constData() + offset;
    // The length is capped at width, so a field filled to its end needs no 00.
    return QString::fromLatin1(p, qstrnlen(p, static_cast<uint>(width)));
}

QByteArray UFByteView::bytes(qint64 offset, qint64 length) const
{
    if (!contains(offset, length))
        return {};
    return m_bytes.mid(offset, length);
}
