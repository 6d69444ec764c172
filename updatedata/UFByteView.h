#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Bounds-checked little-endian reads from a byte array. A read that does not
// fit inside the bytes returns 0 / empty; callers check contains() first to
// report where the file ends too early.
class UFByteView
{
public:
    explicit UFByteView(const QByteArray& bytes);
    virtual ~UFByteView();

    qint64 size() const;
    // Whether [offset, offset + length) lies inside the bytes (length >= 0).
    bool contains(qint64 offset, qint64 length) const;

    quint8 u8(qint64 offset) const;
    quint16 u16(qint64 offset) const;
    qint16 i16(qint64 offset) const;
    quint32 u32(qint64 offset) const;
    qint32 i32(qint64 offset) const;
    // ASCII text of a fixed-width field: up to its first 00 or the field's end.
    QString text(qint64 offset, int width) const;
    QByteArray bytes(qint64 offset, qint64 length) const;

private:
    quint32 le(qint64 offset, int width) const;

    const QByteArray& m_bytes;
};
