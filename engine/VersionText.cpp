/*
 * Reads a version as one digit, a dot and up to two digits, and compares two versions by those
 * numbers, so "V1.0" and "1.00" are the same.
 */
#include "VersionText.h"

#include <QStringList>

namespace VersionText {
namespace {
constexpr int kDigitsBeforeDot = 1;
constexpr int kTextWidth = 4; // the digit before the dot, the dot and two after it
} // namespace

bool parse(const QString& text, int* major, int* minor)
{
    const int dot = text.indexOf(QLatin1Char('.'));
    if (text.size() < kTextWidth || dot < kDigitsBeforeDot)
        return false;
    // "1.2.3" cuts to "1.2.", which splits into three parts and is refused.
    const QStringList parts = text.mid(dot - kDigitsBeforeDot, kTextWidth).split(QLatin1Char('.'));
    if (parts.size() != 2)
        return false;
    bool majorOk = false;
    bool minorOk = false;
    const int first = parts[0].toInt(&majorOk);
    const int second = parts[1].toInt(&minorOk);
    if (!majorOk || !minorOk)
        return false;
    if (major != nullptr)
        *major = first;
    if (minor != nullptr)
        *minor = second;
    return true;
}

bool same(const QString& device, const QString& file)
{
    int deviceMajor = 0;
    int deviceMinor = 0;
    int fileMajor = 0;
    int fileMinor = 0;
    if (parse(device, &deviceMajor, &deviceMinor) && parse(file, &fileMajor, &fileMinor))
        return deviceMajor == fileMajor && deviceMinor == fileMinor;
    // Texts that parse refuses can still match letter for letter, but an empty device text matches
    // nothing, not even an empty file text.
    return !device.isEmpty() && device == file;
}

} // namespace VersionText
