/*
 * Runs a complete update over a HostLink and notes the outcome in a Result. update() identifies
 * the device, switches it to update mode, sends the areas sector by sector, restarts it and reads
 * the versions again; a phase runs only if the one before succeeded. request() matches replies by
 * their command byte, retried() repeats a step, and fail() records the request that ended the run.
 * The current pointer is set only while update() runs, so exchange() also works alone, with
 * nothing recorded.
 */
#include "ScriptedHost.h"

#include "DeviceMessages.h"
#include "HostLink.h"
#include "UFAreaData.h"
#include "UFData.h"
#include "UFSector.h"

namespace {
// Request numbers and the updater's time-outs and budgets.
constexpr int kReqVersion = 1, kReqEntry = 2, kReqPortSearch = 3, kReqModelName = 4, kReqMeta = 5,
              kReqSetting = 6, kReqBlock = 7, kReqAreaStatus = 8, kReqEraseWrite = 9, kReqChecksum = 10,
              kReqRestart = 11, kReqCompound = 12, kReqErase = 13, kReqWrite = 14, kReqModelId = 15;
constexpr int kRequestMs = 5000;
constexpr int kAreaStatusMs = 30000;
constexpr int kChecksumMs = 30000;
constexpr int kPortSearchMs = 15000;
constexpr int kModelNameTicks = 5;
constexpr int kModelNameTickMs = 1000;
// Repeats after the first try, so a retried step runs at most 3 times.
constexpr int kRetries = 2;
constexpr int kRecoveries = 2;
constexpr int kTimeUnitMs = 100;
constexpr int kMaxStrayMessages = 16;
const QString kUpdateModeName = QStringLiteral("Arvendale VEK Series");

bool isBulk(const QByteArray& m)
{
    // The high half of the third byte tells the two layouts apart: F0 43 00 is bulk, F0 43 10 is
    // not.
    return m.size() > 2 && (static_cast<quint8>(m[2]) >> 4) == 0;
}
} // namespace

ScriptedHost::ScriptedHost(HostLink* l) : link(l) {}

int ScriptedHost::replyCommand(const QByteArray& m)
{
    // In F0 43 10 3E 18 00 00 00 02 F7 the command is byte 7, 00. A message too short to hold one
    // gives -1, which matches no request.
    const int at = isBulk(m) ? 9 : 7;
    return m.size() > at ? static_cast<quint8>(m[at]) : -1;
}

int ScriptedHost::replyStatus(const QByteArray& m)
{
    if (isBulk(m))
        return m.size() > 10 ? static_cast<quint8>(m[10]) : -1;
    const int command = replyCommand(m);
    // Byte 8 holds the ID itself here; read as a status, an ID of 02 would count as a failure.
    if (command == 0x00)
        return 0; // the model ID has no status
    const int at = command == 0x0A ? 9 : 8;
    return m.size() > at ? static_cast<quint8>(m[at]) : -1;
}

QStringList ScriptedHost::versions(const QByteArray& m)
{
    QStringList out;
    const auto text = [&](int at) {
        const QByteArray f = m.mid(at, 8);
        const int end = f.indexOf('\0');
        return QString::fromLatin1(end < 0 ? f : f.left(end));
    };
    // Entries of 16 bytes start at byte 9: 8 for the name, 8 for the version. A 42-byte message
    // gives (42 - 10) / 16 = 2 entries; an incomplete one is dropped.
    for (int i = 0; i < (m.size() - 10) / 16; ++i)
        out << text(9 + 16 * i) + QLatin1Char('=') + text(9 + 16 * i + 8);
    return out;
}

bool ScriptedHost::exchange(const QByteArray& message, int command, QByteArray* reply, int timeoutMs)
{
    // A reply with a failure status still gives true; the caller finds the status in *reply.
    return request(message, command, timeoutMs, reply) != Step::Timeout;
}

ScriptedHost::Step ScriptedHost::request(const QByteArray& message, int command, int timeoutMs, QByteArray* reply)
{
    // An empty message sends nothing and just listens, for a report that follows from earlier
    // requests.
    if (!message.isEmpty()) {
        link->send(message);
        if (current)
            current->trace << QStringLiteral("-> %1").arg(QString::fromLatin1(message.left(10).toHex(' ')));
    }
    QByteArray m;
    // Replies to other commands are skipped. Each wait gets the full timeoutMs, so strays can
    // stretch the total beyond it; 16 strays count as a time-out.
    for (int stray = 0; stray < kMaxStrayMessages; ++stray) {
        if (!link->next(&m, timeoutMs))
            break;
        if (current)
            current->trace << QStringLiteral("<- %1").arg(QString::fromLatin1(m.left(12).toHex(' ')));
        if (replyCommand(m) != command)
            continue;
        if (reply)
            *reply = m;
        if (replyStatus(m) == 0)
            return Step::Ok;
        if (current)
            ++current->ngReplies;
        return Step::Ng;
    }
    if (current)
        ++current->timeouts;
    return Step::Timeout;
}

// The constant false lets callers end a step with "return fail(...)" or "|| fail(...)".
bool ScriptedHost::fail(Result* r, int req, const QString& why)
{
    r->ok = false;
    r->failedRequest = req;
    r->failure = why;
    return false;
}

bool ScriptedHost::retried(int req, const std::function<Step()>& step, Result* r)
{
    for (int attempt = 0; attempt <= kRetries; ++attempt) {
        // A failure status and a time-out are treated alike: the step runs again from its start.
        if (step() == Step::Ok)
            return true;
    }
    return fail(r, req, QStringLiteral("request %1 failed %2 times").arg(req).arg(kRetries + 1));
}

ScriptedHost::Result ScriptedHost::update(const UFData& data)
{
    Result r;
    current = &r;
    QByteArray reply;
    bool ok = retried(kReqModelId, [&] {
        return request(DeviceMessages::modelIdMessage(), 0x00, kRequestMs, &reply);
    }, &r);
    if (ok) {
        r.modelId = static_cast<quint8>(reply[8]);
        ok = request(DeviceMessages::requestMessage(data, kReqVersion, 0, 0, 0), 0x02, kRequestMs, &reply) == Step::Ok
             || fail(&r, kReqVersion, QStringLiteral("versions"));
        r.versionsBefore = versions(reply);
    }
    ok = ok && enterUpdateMode(data, &r);
    if (ok && data.areas.size() > 1)
        ok = request(DeviceMessages::requestMessage(data, kReqCompound, 0, 0, 0), 0x04, kRequestMs) == Step::Ok
             || fail(&r, kReqCompound, QStringLiteral("compound meta data"));
    for (int a = 0; ok && a < data.areas.size(); ++a)
        ok = transferArea(data, a, &r);
    if (ok) {
        // No reply is awaited; ports coming back under the normal name show that the restart
        // worked.
        link->send(DeviceMessages::requestMessage(data, kReqRestart, 0, 0, 0));
        const QString normal = QStringLiteral("Arvendale ") + data.areas.value(0)->modelName;
        ok = link->reconnect(normal, kPortSearchMs) || fail(&r, kReqPortSearch, QStringLiteral("no ports named %1 after the restart").arg(normal));
    }
    if (ok) {
        ok = request(DeviceMessages::requestMessage(data, kReqVersion, 0, 0, 0), 0x02, kRequestMs, &reply) == Step::Ok
             || fail(&r, kReqVersion, QStringLiteral("versions after the restart"));
        r.versionsAfter = versions(reply);
    }
    r.ok = ok;
    // r is local to this call, so a later exchange() must not write through the pointer.
    current = nullptr;
    return r;
}

bool ScriptedHost::enterUpdateMode(const UFData& data, Result* r)
{
    link->send(DeviceMessages::requestMessage(data, kReqEntry, 0, 0, 0));
    if (!link->reconnect(kUpdateModeName, kPortSearchMs))
        return fail(r, kReqPortSearch, QStringLiteral("no update-mode ports"));
    // Kept across ticks, since the name (0x01) and the confirmation (0x0A) may arrive in different
    // ones. The name must come first.
    bool named = false;
    for (int tick = 0; tick < kModelNameTicks; ++tick) {
        link->send(DeviceMessages::requestMessage(data, kReqModelName, 0, 0, 0));
        QByteArray m;
        // Listens until a whole second brings no message. A silent device is asked 5 times and
        // given up after 5 × 1000 ms.
        while (link->next(&m, kModelNameTickMs)) {
            r->trace << QStringLiteral("<- %1").arg(QString::fromLatin1(m.left(12).toHex(' ')));
            const int command = replyCommand(m);
            if (command != 0x01 && command != 0x0A)
                continue;
            if (replyStatus(m) != 0)
                return fail(r, kReqModelName, QStringLiteral("reply %1 failed").arg(command));
            if (command == 0x01) {
                named = true;
                continue;
            }
            if (!named)
                return fail(r, kReqModelName, QStringLiteral("update-mode confirmation before the model name"));
            return request(DeviceMessages::requestMessage(data, kReqVersion, 0, 0, 0), 0x02, kRequestMs) == Step::Ok
                   || fail(r, kReqVersion, QStringLiteral("versions in update mode"));
        }
    }
    return fail(r, kReqModelName, QStringLiteral("no update-mode confirmation"));
}

bool ScriptedHost::transferArea(const UFData& data, int a, Result* r)
{
    if (request(DeviceMessages::requestMessage(data, kReqMeta, a, 0, 0), 0x02, kRequestMs) != Step::Ok)
        return fail(r, kReqMeta, QStringLiteral("meta data of area %1").arg(a));
    // One budget for all sectors of the area: two recoveries spent on sector 0 leave none for
    // sector 1.
    int recovery = kRecoveries;
    for (int s = 0; s < data.areas[a]->sectors.size(); ++s) {
        if (!transferSector(data, a, s, &recovery, r))
            return false;
    }
    if (request(DeviceMessages::requestMessage(data, kReqChecksum, a, 0, 0), 0x09, kChecksumMs) != Step::Ok)
        return fail(r, kReqChecksum, QStringLiteral("area checksum of area %1").arg(a));
    return true;
}

bool ScriptedHost::transferSector(const UFData& data, int a, int s, int* recovery, Result* r)
{
    const UFAreaData* area = data.areas[a];
    const UFSector* sector = area->sectors[s];
    const auto send = [&](int req, int command, int timeoutMs, int block) {
        // The update is captured by reference, which holds because the steps run before this
        // method returns.
        return [=, &data] { return request(DeviceMessages::requestMessage(data, req, a, s, block), command, timeoutMs); };
    };
    // Each pass sends the setting and all blocks again, because a bad or missing area status puts
    // the whole sector in doubt.
    for (;;) {
        if (!retried(kReqSetting, send(kReqSetting, 0x03, kRequestMs, 0), r))
            return false;
        for (int b = 0; b < sector->blockCount; ++b) {
            if (!retried(kReqBlock, send(kReqBlock, 0x06, kRequestMs, b), r))
                return false;
            // Repeated blocks count too: a sector of 4 blocks sent twice adds 8.
            ++r->blocksConfirmed;
        }
        QByteArray status;
        const Step reported = request(QByteArray(), 0x04, kAreaStatusMs, &status);
        if (reported == Step::Ok)
            break;
        if (reported == Step::Ng) {
            ++r->failedAreaStatus;
            // The sector number comes as three 7-bit bytes, highest first: 00 01 02 gives 1 × 128
            // + 2 = 130.
            r->ngSectors << ((static_cast<quint8>(status[9]) << 14) | (static_cast<quint8>(status[10]) << 7) | static_cast<quint8>(status[11]));
        }
        if ((*recovery)-- <= 0)
            return fail(r, kReqAreaStatus, QStringLiteral("area status of sector %1").arg(sector->number));
    }
    const int eraseMs = sector->eraseTime * kTimeUnitMs;
    const int writeMs = sector->writeTime * kTimeUnitMs;
    // This area is erased and written by two requests, each with its own time. Other areas use one
    // request with the sum: times of 20 and 5 units allow 2000 + 500 = 2500 ms.
    if (area->areaName.compare(QLatin1String("dice"), Qt::CaseInsensitive) == 0)
        return retried(kReqErase, send(kReqErase, 0x05, eraseMs, 0), r)
               && retried(kReqWrite, send(kReqWrite, 0x06, writeMs, 0), r);
    return retried(kReqEraseWrite, send(kReqEraseWrite, 0x07, eraseMs + writeMs, 0), r);
}
