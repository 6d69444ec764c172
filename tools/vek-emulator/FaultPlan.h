#pragma once

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// Faults that a device can be told to show, by option or by call. Rules are
// keyed by occurrence (1 = the first time a request arrives), so they hold no
// state of their own and the device counts.
class FaultPlan
{
public:
    static constexpr int kAlways = -1;

    // One counted rule: applies to occurrences from .. from + count - 1, or from
    // `from` on for ever when count is kAlways.
    struct Rule
    {
        int target = 0; // request number or sector number
        int count = 1;
        int from = 1;
        bool matches(int target, int occurrence) const;
    };

    // Request numbers as the updater counts them; 8 is the area status report
    // that the device sends by itself.
    static constexpr int kFirstRequest = 1;
    static constexpr int kLastRequest = 15;

    void dropReply(int request, int count = 1, int from = 1);
    void failStatus(int request, int count = 1, int from = 1);
    void failSectorStatus(int sector, int count = 1, int from = 1);
    void delayReplies(int ms);              // every reply
    void delayReply(int request, int ms);   // replies to one request
    void reportModelId(int value);          // 0 to 127
    void refuseUpdateMode(bool on = true);
    void confirmBeforeModelName(bool on = true);
    void stayAwayAfterRestart(bool on = true);
    void vanishAfterBlock(int blockMessages);
    // Replies one byte longer than their table length, carrying NG.
    void lengthenWithNg(int request, int count = 1, int from = 1);
    // Replies that come `ms` later than they would (on top of any delay).
    void lateReply(int request, int ms, int count = 1, int from = 1);
    // Requests that never reach the device; they still count as occurrences.
    void loseRequest(int request, int count = 1, int from = 1);
    void keepOldVersions(bool on = true);   // after the restart
    // Replies and the device's own words as a device or a link might garble them.
    // A copy of the reply, `length` bytes long (00 before its end) with `status`
    // in the reply's status place (the value of a model ID), just before it;
    // request 0 is every request.
    struct LongCopy
    {
        int length = 0;
        int status = 0x7F;
    };
    void copyLonger(int request, int length, int status, int count = 1, int from = 1);
    // Every message received goes back out unchanged, as through a MIDI thru loop.
    void echoMessages(bool on = true);
    // The sector is stored with one byte changed, after its data checked out;
    // its area fails the area checksum but runs its new version after the restart.
    void storeWrong(int sector);

    bool dropsReply(int request, int occurrence) const;
    bool failsStatus(int request, int occurrence) const;
    bool failsSector(int sector, int occurrence) const;
    int replyDelayMs(int request) const;
    int modelIdOverride() const { return modelId; } // -1 when not set
    bool refusesUpdateMode() const { return noUpdateMode; }
    bool confirmsFirst() const { return confirmFirst; }
    bool staysAwayAfterRestart() const { return noReturn; }
    int vanishBlock() const { return vanishAfter; } // 0 when not set
    bool lengthensWithNg(int request, int occurrence) const;
    int lateMs(int request, int occurrence) const; // 0 when not late
    bool losesRequest(int request, int occurrence) const;
    bool keepsOldVersions() const { return keepVersions; }
    std::optional<LongCopy> longCopy(int request, int occurrence) const;
    bool echoes() const { return echo; }
    bool storesWrong(int sector) const { return wrongSectors.contains(sector); }

    // Applies one option of the program by its long name without dashes
    // ("no-reply", "ng", ...) and its value; false with the reason when the
    // value does not read.
    bool applyOption(const QString& name, const QString& value, QString* why);
    // Names of the options that applyOption takes and whether each has a value.
    static QStringList optionNames();
    static bool optionTakesValue(const QString& name);
    // One line per active fault, for the log.
    QStringList describe() const;

private:
    static bool parseRule(const QString& text, int maxTarget, Rule* rule, QString* why);
    static bool parseRequestRule(const QString& text, Rule* rule, QString* why);

    QVector<Rule> noReply;
    QVector<Rule> ngStatus;
    QVector<Rule> failSector;
    int allDelayMs = 0;
    QMap<int, int> requestDelayMs;
    int modelId = -1;
    bool noUpdateMode = false;
    bool confirmFirst = false;
    bool noReturn = false;
    int vanishAfter = 0;
    QVector<Rule> longNg;
    QVector<QPair<Rule, int>> late; // rule, ms
    QVector<Rule> lostRequests;
    bool keepVersions = false;
    QVector<QPair<Rule, LongCopy>> longCopies;
    bool echo = false;
    QVector<int> wrongSectors;
};
