/*
 * Holds the faults a device is to show and answers, for a request or sector number and its
 * occurrence, whether a fault applies. Rules come in through the setters or as option text through
 * applyOption(); both fill the same members. The queries are const and count nothing: the caller
 * passes the occurrence, so asking twice gives the same answer. Most rules share the form target,
 * count and first occurrence, decided in Rule::matches(). describe() turns the plan back into
 * readable lines.
 */
#include "FaultPlan.h"

#include "VekDevice.h"

#include <algorithm>
#include <array>
#include <climits>

namespace {
// Sector numbers are 16 bits wide, as DeviceFlash keys them.
constexpr int kMaxSector = 0xFFFF;
// A MIDI data byte has seven bits, so 127 is the highest value for the model ID, and likewise for
// the status below.
constexpr int kMaxModelId = 0x7F;
constexpr int kMaxDelayMs = 600000;
// A copy is one message of the device.
constexpr int kMaxCopyLength = VekDevice::kMaxMessage;
constexpr int kMaxStatus = 0x7F;
// Free for this use because request numbers start at 1. Only longCopy() gives it this meaning;
// parseRequestRule() refuses it for the other request rules.
constexpr int kEveryRequest = 0;

struct OptionInfo
{
    const char* name;
    bool takesValue;
};

// Serves optionNames() and optionTakesValue(); applyOption() compares names on its own, so a new
// fault has to be added in both places. The size is written out and must grow with the list: too
// large a size would leave entries with null names.
constexpr std::array<OptionInfo, 16> kOptions{{
    {"no-reply", true},
    {"ng", true},
    {"fail-sector", true},
    {"delay", true},
    {"model-id", true},
    {"no-update-mode", false},
    {"confirm-first", false},
    {"no-return", false},
    {"vanish-after-block", true},
    {"long-ng", true},
    {"late", true},
    {"lose", true},
    {"keep-version", false},
    // Garbled replies and links.
    {"long-reply", true},
    {"echo", false},
    {"store-wrong", true},
}};

// Trims the text, so "3 : 2" reads like "3:2". *out is written only on success; applyOption()
// relies on this when it passes members such as modelId directly.
bool readInt(const QString& text, int min, int max, int* out)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}
} // namespace

// True for occurrences from `from` up to, but not including, from + count. With from 2 and count 3
// that is 2, 3 and 4; at 5 the test 5 < 5 fails.
bool FaultPlan::Rule::matches(int t, int occurrence) const
{
    if (t != target || occurrence < from)
        return false;
    // kAlways is a marker and not a number to add, so it is tested first. Parsed counts and starts
    // are at most INT_MAX / 2 each, which keeps their sum within int.
    return count == kAlways || occurrence < from + count;
}

// Like the other rule setters, this stores its numbers unchecked; the range checks belong to the
// option text in applyOption().
void FaultPlan::dropReply(int request, int count, int from)
{
    noReply.append({request, count, from});
}

void FaultPlan::failStatus(int request, int count, int from)
{
    ngStatus.append({request, count, from});
}

void FaultPlan::failSectorStatus(int sector, int count, int from)
{
    failSector.append({sector, count, from});
}

void FaultPlan::delayReplies(int ms)
{
    allDelayMs = std::max(0, ms);
}

// Keeps one delay per request, the last one set. A delay of 0 is stored too and has an effect: it
// exempts the request from the general delay.
void FaultPlan::delayReply(int request, int ms)
{
    requestDelayMs[request] = std::max(0, ms);
}

void FaultPlan::reportModelId(int value)
{
    modelId = value;
}

void FaultPlan::refuseUpdateMode(bool on)
{
    noUpdateMode = on;
}

void FaultPlan::confirmBeforeModelName(bool on)
{
    confirmFirst = on;
}

void FaultPlan::stayAwayAfterRestart(bool on)
{
    noReturn = on;
}

// 0 means the fault is off, and negative counts become 0.
void FaultPlan::vanishAfterBlock(int blockMessages)
{
    vanishAfter = std::max(0, blockMessages);
}

void FaultPlan::lengthenWithNg(int request, int count, int from)
{
    longNg.append({request, count, from});
}

void FaultPlan::lateReply(int request, int ms, int count, int from)
{
    late.append({Rule{request, count, from}, std::max(0, ms)});
}

void FaultPlan::loseRequest(int request, int count, int from)
{
    lostRequests.append({request, count, from});
}

void FaultPlan::keepOldVersions(bool on)
{
    keepVersions = on;
}

// Neither length nor status is limited here, while the option text allows lengths from 1 to
// kMaxCopyLength and statuses from 0 to 127.
void FaultPlan::copyLonger(int request, int length, int status, int count, int from)
{
    longCopies.append({Rule{request, count, from}, LongCopy{length, status}});
}

void FaultPlan::echoMessages(bool on)
{
    echo = on;
}

void FaultPlan::storeWrong(int sector)
{
    wrongSectors.append(sector);
}

// One matching rule is enough, so several rules for a target add up to the union of their
// occurrences: "3" with count 1 from 1 and "3:2@4" together cover occurrences 1, 4 and 5 of
// request 3.
static bool anyMatch(const QVector<FaultPlan::Rule>& rules, int target, int occurrence)
{
    return std::any_of(rules.begin(), rules.end(),
                       [&](const FaultPlan::Rule& r) { return r.matches(target, occurrence); });
}

bool FaultPlan::dropsReply(int request, int occurrence) const
{
    return anyMatch(noReply, request, occurrence);
}

bool FaultPlan::failsStatus(int request, int occurrence) const
{
    return anyMatch(ngStatus, request, occurrence);
}

bool FaultPlan::failsSector(int sector, int occurrence) const
{
    return anyMatch(failSector, sector, occurrence);
}

bool FaultPlan::lengthensWithNg(int request, int occurrence) const
{
    return anyMatch(longNg, request, occurrence);
}

// The first matching rule wins and times are not summed. After "3:always/100", a later "3@2/500"
// has no effect, so the special case must be given before the general one.
int FaultPlan::lateMs(int request, int occurrence) const
{
    for (const auto& rule : late) {
        if (rule.first.matches(request, occurrence))
            return rule.second;
    }
    return 0;
}

bool FaultPlan::losesRequest(int request, int occurrence) const
{
    return anyMatch(lostRequests, request, occurrence);
}

// The first matching rule in the order of adding decides, so a rule for every request placed first
// hides later ones for the same occurrences.
std::optional<FaultPlan::LongCopy> FaultPlan::longCopy(int request, int occurrence) const
{
    for (const auto& copy : longCopies) {
        const Rule& r = copy.first;
        // A rule for every request is compared with its own target, so that half of the match is
        // sure to hold and only the occurrence decides.
        if (r.matches(r.target == kEveryRequest ? kEveryRequest : request, occurrence))
            return copy.second;
    }
    return std::nullopt;
}

// A request's own delay replaces the general one instead of adding to it: with 500 for all and 200
// for request 3, request 3 waits 200 ms.
int FaultPlan::replyDelayMs(int request) const
{
    return requestDelayMs.value(request, allDelayMs);
}

// Takes the text apart from the right: "8:2@3" first gives up "@3", then ":2", and what is left is
// target 8. The parts must come in that order; in "8@3:2" the text after @ is "3:2", which is no
// number. *rule is written only when all parts have been read.
bool FaultPlan::parseRule(const QString& text, int maxTarget, Rule* rule, QString* why)
{
    // TARGET[:COUNT|:always][@FROM]
    QString rest = text.trimmed();
    // Parts that are missing from the text keep the defaults of Rule.
    Rule r;
    const int at = rest.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        // Half of INT_MAX is the limit here and for the count below, so that matches() can add the
        // two without overflow.
        if (!readInt(rest.mid(at + 1), 1, INT_MAX / 2, &r.from)) {
            *why = QStringLiteral("\"%1\": the occurrence after @ must be 1 or more").arg(text);
            return false;
        }
        rest.truncate(at);
    }
    const int colon = rest.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const QString count = rest.mid(colon + 1).trimmed();
        if (count.compare(QLatin1String("always"), Qt::CaseInsensitive) == 0)
            r.count = kAlways;
        else if (!readInt(count, 1, INT_MAX / 2, &r.count)) {
            *why = QStringLiteral("\"%1\": the count after : must be 1 or more, or always").arg(text);
            return false;
        }
        rest.truncate(colon);
    }
    if (!readInt(rest, 0, maxTarget, &r.target)) {
        *why = QStringLiteral("\"%1\": \"%2\" is not a number from 0 to %3").arg(text, rest).arg(maxTarget);
        return false;
    }
    *rule = r;
    return true;
}

// parseRule() accepts 0 as a target because sectors start there, so the lower limit for requests
// is checked here. By then *rule is filled, so callers must go by the result.
bool FaultPlan::parseRequestRule(const QString& text, Rule* rule, QString* why)
{
    if (!parseRule(text, kLastRequest, rule, why))
        return false;
    if (rule->target < kFirstRequest) {
        *why = QStringLiteral("\"%1\": request numbers are 1 to 15").arg(text);
        return false;
    }
    return true;
}

// Reads one option's text into the plan. On failure it returns false with the reason in *why,
// which must not be null, and adds no rule. Repeating a rule option appends, while repeating a
// single value such as model-id replaces the earlier one.
bool FaultPlan::applyOption(const QString& name, const QString& value, QString* why)
{
    Rule rule;
    if (name == QLatin1String("no-reply") || name == QLatin1String("ng") || name == QLatin1String("long-ng")
        || name == QLatin1String("lose")) {
        // One parse serves four options because their lists have the same type; the conditional
        // below picks the list itself, not a copy, so the append reaches the member. A name added
        // to the test above needs its own arm there, or its rule lands in noReply.
        if (!parseRequestRule(value, &rule, why))
            return false;
        (name == QLatin1String("ng")        ? ngStatus
         : name == QLatin1String("long-ng") ? longNg
         : name == QLatin1String("lose")    ? lostRequests
                                            : noReply)
            .append(rule);
        return true;
    }
    // "9@2/500" splits at the slash into rule "9@2" and 500 ms. The time starts at 1.
    if (name == QLatin1String("late")) {
        // RULE/MS
        const int slash = value.lastIndexOf(QLatin1Char('/'));
        int ms = 0;
        if (slash < 0 || !readInt(value.mid(slash + 1), 1, kMaxDelayMs, &ms)) {
            *why = QStringLiteral("\"%1\": give REQUEST[:COUNT][@FROM]/MS, MS from 1 to %2").arg(value).arg(kMaxDelayMs);
            return false;
        }
        if (!parseRequestRule(value.left(slash), &rule, why))
            return false;
        late.append({rule, ms});
        return true;
    }
    if (name == QLatin1String("long-reply")) {
        // RULE/LENGTH[/STATUS], request 0 for every request.
        const QStringList parts = value.split(QLatin1Char('/'));
        // Keeps its default status when the third part is left out. "15:2/40/5" gives a copy of 40
        // bytes with status 5 for the first two replies to request 15.
        LongCopy copy;
        if (parts.size() < 2 || parts.size() > 3 || !readInt(parts[1], 1, kMaxCopyLength, &copy.length)
            || (parts.size() == 3 && !readInt(parts[2], 0, kMaxStatus, &copy.status))) {
            *why = QStringLiteral("\"%1\": give REQUEST[:COUNT][@FROM]/LENGTH[/STATUS], LENGTH up to %2, STATUS 0 to %3")
                       .arg(value).arg(kMaxCopyLength).arg(kMaxStatus);
            return false;
        }
        // parseRule() and not parseRequestRule(), since 0 is a valid target here.
        if (!parseRule(parts[0], kLastRequest, &rule, why))
            return false;
        longCopies.append({rule, copy});
        return true;
    }
    if (name == QLatin1String("store-wrong")) {
        int sector = 0;
        if (!readInt(value, 0, kMaxSector, &sector)) {
            *why = QStringLiteral("\"%1\": the sector number must be 0 to %2").arg(value).arg(kMaxSector);
            return false;
        }
        wrongSectors.append(sector);
        return true;
    }
    if (name == QLatin1String("fail-sector")) {
        if (!parseRule(value, kMaxSector, &rule, why))
            return false;
        failSector.append(rule);
        return true;
    }
    if (name == QLatin1String("delay")) {
        // MS for every reply, or REQUEST:MS for the replies to one request.
        const int colon = value.indexOf(QLatin1Char(':'));
        int ms = 0;
        // Without a colon the index is -1, so mid(0) takes the whole text: "250" is a delay for
        // all replies, and "3:250" one of 250 ms for request 3.
        if (!readInt(value.mid(colon + 1), 0, kMaxDelayMs, &ms)) {
            *why = QStringLiteral("\"%1\": the delay must be 0 to %2 ms").arg(value).arg(kMaxDelayMs);
            return false;
        }
        if (colon < 0) {
            delayReplies(ms);
            return true;
        }
        int request = 0;
        if (!readInt(value.left(colon), kFirstRequest, kLastRequest, &request)) {
            *why = QStringLiteral("\"%1\": request numbers are 1 to 15").arg(value);
            return false;
        }
        delayReply(request, ms);
        return true;
    }
    if (name == QLatin1String("model-id")) {
        // Reads straight into the member; a refused text leaves the earlier value.
        if (!readInt(value, 0, kMaxModelId, &modelId)) {
            *why = QStringLiteral("\"%1\": the model ID must be 0 to 127").arg(value);
            return false;
        }
        return true;
    }
    if (name == QLatin1String("vanish-after-block")) {
        if (!readInt(value, 1, INT_MAX / 2, &vanishAfter)) {
            *why = QStringLiteral("\"%1\": the block count must be 1 or more").arg(value);
            return false;
        }
        return true;
    }
    // The flags ignore the value. They can only be switched on here; switching one off takes its
    // setter.
    if (name == QLatin1String("no-update-mode"))
        noUpdateMode = true;
    else if (name == QLatin1String("confirm-first"))
        confirmFirst = true;
    else if (name == QLatin1String("no-return"))
        noReturn = true;
    else if (name == QLatin1String("keep-version"))
        keepVersions = true;
    else if (name == QLatin1String("echo"))
        echo = true;
    else {
        *why = QStringLiteral("unknown fault \"%1\"").arg(name);
        return false;
    }
    return true;
}

QStringList FaultPlan::optionNames()
{
    QStringList names;
    for (const OptionInfo& o : kOptions)
        names.append(QString::fromLatin1(o.name));
    return names;
}

// False for a flag and for an unknown name alike.
bool FaultPlan::optionTakesValue(const QString& name)
{
    return std::any_of(kOptions.begin(), kOptions.end(),
                       [&](const OptionInfo& o) { return o.takesValue && name == QLatin1String(o.name); });
}

// Request 8 with count 2 from 3 reads "no reply to request 8, 2 time(s) from occurrence 3".
static QString describeRule(const char* what, const FaultPlan::Rule& r)
{
    const QString times = r.count == FaultPlan::kAlways ? QStringLiteral("always")
                                                       : QStringLiteral("%1 time(s)").arg(r.count);
    return QStringLiteral("%1 %2, %3 from occurrence %4").arg(QLatin1String(what)).arg(r.target).arg(times).arg(r.from);
}

// Lists only what differs from a plan without faults, one line per rule or setting, so an empty
// plan gives an empty list.
QStringList FaultPlan::describe() const
{
    QStringList lines;
    for (const Rule& r : noReply)
        lines << describeRule("no reply to request", r);
    for (const Rule& r : ngStatus)
        lines << describeRule("status NG for request", r);
    for (const Rule& r : failSector)
        lines << describeRule("failed area status for sector", r);
    if (allDelayMs > 0)
        lines << QStringLiteral("every reply delayed %1 ms").arg(allDelayMs);
    // Delays of 0 are listed here, unlike the general one, because they override it for their
    // request.
    for (auto it = requestDelayMs.cbegin(); it != requestDelayMs.cend(); ++it)
        lines << QStringLiteral("replies to request %1 delayed %2 ms").arg(it.key()).arg(it.value());
    // A negative model ID means none was set, since 0 is an ID that can be reported.
    if (modelId >= 0)
        lines << QStringLiteral("model ID reported as %1").arg(modelId);
    if (noUpdateMode)
        lines << QStringLiteral("never enters update mode");
    if (confirmFirst)
        lines << QStringLiteral("update-mode confirmation before the model name");
    if (noReturn)
        lines << QStringLiteral("does not come back after a restart");
    if (vanishAfter > 0)
        lines << QStringLiteral("vanishes after block message %1").arg(vanishAfter);
    for (const Rule& r : longNg)
        lines << describeRule("reply one byte longer with status NG for request", r);
    for (const auto& r : late)
        lines << describeRule("reply late", r.first) + QStringLiteral(", %1 ms").arg(r.second);
    for (const Rule& r : lostRequests)
        lines << describeRule("request lost on its way in", r);
    if (keepVersions)
        lines << QStringLiteral("the old versions run after the restart");
    for (const auto& c : longCopies)
        lines << describeRule("a copy of the reply before it", c.first)
                     + QStringLiteral(", %1 bytes long with status %2 (0: every request)").arg(c.second.length).arg(c.second.status);
    if (echo)
        lines << QStringLiteral("every message received goes back out");
    for (int sector : wrongSectors)
        lines << QStringLiteral("sector %1 stored with one byte changed").arg(sector);
    return lines;
}
