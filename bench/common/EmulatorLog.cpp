/*
 * Parses an emulator's text log into timed entries and measures one update from them. read() has
 * to succeed first, because the searches and update() work on the entries it stores. update()
 * chains the searches, each starting after the index the previous one found, and -1 means not
 * found throughout.
 */
#include "EmulatorLog.h"

#include <QFile>
#include <QTime>

#include <algorithm>

namespace {
// "HH:mm:ss.zzz KKK text": the time, the kind left-justified to three, the text.
constexpr int kTimeWidth = 12;
constexpr int kKindColumn = 13;
constexpr int kTextColumn = 17;
constexpr double kDayMs = 24.0 * 3600 * 1000;
} // namespace

bool EmulatorLog::read(const QString& path, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read the emulator's log %1: %2").arg(path, file.errorString());
        return false;
    }
    lines.clear();
    double dayOffset = 0;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QTime time = QTime::fromString(line.left(kTimeWidth), QStringLiteral("HH:mm:ss.zzz"));
        if (!time.isValid() || line.size() < kTextColumn)
            continue; // a line of Qt's own or of the emulator's start
        double ms = time.msecsSinceStartOfDay() + dayOffset;
        // Only a step back of more than half a day counts as midnight, so a slightly earlier stamp
        // does not add a day. After 86399900 (23:59:59.900), 100 is below 43199900 and becomes
        // 86400100, 200 ms later.
        if (!lines.isEmpty() && ms < lines.last().ms - kDayMs / 2) {
            dayOffset += kDayMs; // past midnight
            ms += kDayMs;
        }
        lines.append({ms, line.mid(kKindColumn, 3).trimmed(), line.mid(kTextColumn).trimmed()});
    }
    return true;
}

// The scan starts at 0, not at `from`, because the message that caused the event may lie before
// `from`. An event with no message before it also gives -1.
int EmulatorLog::inBefore(const QString& event, int from) const
{
    int lastIn = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == QLatin1String("IN"))
            lastIn = i;
        else if (i >= from && lines[i].kind == QLatin1String("--") && lines[i].text.startsWith(event))
            return lastIn;
    }
    return -1;
}

int EmulatorLog::eventAt(const QString& event, int from) const
{
    for (int i = std::max(0, from); i < lines.size(); ++i) {
        if (lines[i].kind == QLatin1String("--") && lines[i].text.startsWith(event))
            return i;
    }
    return -1;
}

bool EmulatorLog::update(Update* result, QString* why) const
{
    const int entry = inBefore(QStringLiteral("entering update mode"), 0);
    const int meta = entry < 0 ? -1 : inBefore(QStringLiteral("area "), entry + 1);
    const int restart = meta < 0 ? -1 : inBefore(QStringLiteral("restarting"), meta + 1);
    int lastOut = -1;
    // Without a restart the index would begin at 0 and any reply would match, hence the guard.
    for (int i = restart + 1; restart >= 0 && i < lines.size(); ++i) {
        if (lines[i].kind == QLatin1String("OUT"))
            lastOut = i;
    }
    const QString open = QStringLiteral("ports open: ");
    const int inUpdateMode = entry < 0 ? -1 : eventAt(open, entry + 1);
    const int restarted = restart < 0 ? -1 : eventAt(open, restart + 1);
    if (entry < 0 || meta < 0 || restart < 0 || lastOut < 0 || inUpdateMode < 0 || restarted < 0) {
        *why = QStringLiteral("the emulator's log shows no whole update (entry %1, meta data %2, restart %3, "
                              "reply after it %4, ports open %5 and %6)")
                   .arg(entry).arg(meta).arg(restart).arg(lastOut).arg(inUpdateMode).arg(restarted);
        return false;
    }
    // Two absences added: entry at 1000 and ports open at 1200, restart at 9000 and open at 9300,
    // give 200 + 300 = 500 ms.
    result->awayMs = lines[inUpdateMode].ms - lines[entry].ms + lines[restarted].ms - lines[restart].ms;
    result->presentMessages = 0;
    for (int i = inUpdateMode; i <= restart; ++i) {
        if (lines[i].kind == QLatin1String("IN"))
            ++result->presentMessages;
    }
    result->entryToLastReplyMs = lines[lastOut].ms - lines[entry].ms;
    result->transferMessages = 0;
    // Unlike the loop above, this one leaves out the restart request: messages at 10, 11 and 12
    // with meta 10 and restart 12 count as 2.
    for (int i = meta; i < restart; ++i) {
        if (lines[i].kind == QLatin1String("IN"))
            ++result->transferMessages;
    }
    return true;
}
