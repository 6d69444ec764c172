/*
 * Copies text character by character, putting the hex code in place of control characters: a line
 * feed becomes \x0a.
 */
#include "DeviceText.h"

namespace DeviceText {

QString shown(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace DeviceText
