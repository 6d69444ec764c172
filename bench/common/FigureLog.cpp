/*
 * Collects figures as JSON objects and writes them out in one go. takeOption() sets the path,
 * add() and missing() append in call order, and write() saves the list. Without a path the figures
 * are still collected, and write() succeeds without touching a file.
 */
#include "FigureLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>

#include <cmath>
#include <cstring>

namespace {
const char kOption[] = "--json";
}

bool FigureLog::takeOption(int* argc, char** argv, QString* why)
{
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], kOption) != 0)
            continue;
        if (i + 1 >= *argc) {
            *why = QStringLiteral("%1 needs a file name").arg(QLatin1String(kOption));
            return false;
        }
        m_path = QString::fromLocal8Bit(argv[i + 1]);
        // Moves the closing null pointer of argv down too: for "prog jack --json f" argc falls
        // from 4 to 2 and argv[2] becomes null.
        for (int j = i; j + 2 <= *argc; ++j)
            argv[j] = argv[j + 2];
        *argc -= 2;
        return true;
    }
    return true;
}

bool FigureLog::add(const QString& name, double value, const QString& unit, double target)
{
    // JSON has no NaN or infinity, so such a value is recorded as missing.
    if (!std::isfinite(value)) {
        missing(name, unit, target);
        return false;
    }
    const bool ok = value <= target;
    m_figures.append(QJsonObject{{QStringLiteral("name"), name},
                                 {QStringLiteral("value"), value},
                                 {QStringLiteral("unit"), unit},
                                 {QStringLiteral("target"), target},
                                 {QStringLiteral("ok"), ok}});
    return ok;
}

void FigureLog::missing(const QString& name, const QString& unit, double target)
{
    m_figures.append(QJsonObject{{QStringLiteral("name"), name},
                                 {QStringLiteral("value"), QJsonValue::Null},
                                 {QStringLiteral("unit"), unit},
                                 {QStringLiteral("target"), target},
                                 {QStringLiteral("ok"), false}});
}

bool FigureLog::write(QString* why) const
{
    if (m_path.isEmpty())
        return true;
    // QSaveFile replaces the target only in commit(), so a failed write leaves an earlier file as
    // it was.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(m_figures).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
        *why = QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString());
        return false;
    }
    return true;
}
