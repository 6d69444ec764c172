#include "DumpRx.h"

#include "TraceCategory.h"

#include <QByteArray>
#include <QtGlobal>

void dumpRx(const unsigned char* data, int length)
{
    // The hex text is built only for a trace that is read.
    if (data == nullptr || length <= 0 || !lcVekTrace().isDebugEnabled())
        return;
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray text;
    text.reserve(length * 3);
    for (int i = 0; i < length; ++i) {
        text.append(kHex[data[i] >> 4]);
        text.append(kHex[data[i] & 0x0F]);
        text.append(' ');
    }
    qCDebug(lcVekTrace, "  RX: %s", text.constData());
}
