/*
 * Plays the device's side of an update over System Exclusive messages, on a clock of its own that
 * moves when advance() is called. receive() checks a message, finds its handler in one of two
 * command tables, counts the request and lets the handler work out a status. Replies and port
 * changes wait in the pending list by due time; fireDue() applies them and moves them to the ready
 * list, which takeOutputs() hands out. An update runs in order: entry to update mode, meta data,
 * then for the sectors a setting, blocks and writing, then the area checksum and the restart. The
 * fault plan is asked along this path by request number and occurrence, so a request has to be
 * counted before its handler runs.
 */
#include "VekDevice.h"

#include "DeviceCodec.h"

#include <QDebug>

#include <algorithm>
#include <array>

namespace {
// Positions count from the F0 at 0. The high four bits of this byte tell the form of the message.
constexpr int kPosForm = 2;
constexpr int kPosGroup = 3;
constexpr int kPosModel = 4;
constexpr int kPosAddress = 5;
constexpr int kPosCommand = 7;
constexpr int kPosSub = 8;
// The same byte as kPosSub; the command decides which is meant. In a sector setting the number
// takes bytes 8 to 10, the size 11 to 15 and the checksum 16 and 17, so F7 stands at 18 and the
// length is 19.
constexpr int kPosSector = 8;
constexpr int kPosSize = 11;
constexpr int kPosSectorChecksum = 16;
constexpr int kPosAreaChecksum = 9;
// Eight bytes up to and including the command, then F7. In such a message the sub-command position
// holds the F7.
constexpr int kMinShort = 9;
// Bulk form: F0 43 0n 3E c1 c2 14 00 70 cmd ... checksum F7.
constexpr int kPosCount = 4;
constexpr int kPosBulkModel = 6;
constexpr int kPosBulkAddress = 7;
constexpr int kPosBulkCommand = 9;
constexpr int kPosBulkData = 10;
// Ten bytes up to and including the command, then the checksum and F7, with no data between them.
constexpr int kMinBulk = 12;
constexpr int kBlockNumberBytes = 3;
constexpr int kNameWidth = 16;
constexpr int kAreaFieldWidth = 8;

constexpr std::uint8_t kSubEntry = 0x01;
constexpr std::uint8_t kSubRestart = 0x02;
// Lies outside the byte values 0 to 255, so it cannot be mistaken for a sub-command that was
// received.
constexpr int kAnySub = -1;

// Request numbers as the updater counts them.
constexpr int kReqVersion = 1;
constexpr int kReqUpdateModeEntry = 2;
constexpr int kReqModelName = 4;
constexpr int kReqMetaData = 5;
constexpr int kReqAreaSetting = 6;
constexpr int kReqBlock = 7;
// Has no entry in the command tables, because no message asks for it: sendAreaStatus() counts it
// when a sector is complete.
constexpr int kReqAreaStatus = 8;
constexpr int kReqEraseAndWrite = 9;
constexpr int kReqChecksum = 10;
constexpr int kReqRestart = 11;
constexpr int kReqCompound = 12;
constexpr int kReqErase = 13;
constexpr int kReqWrite = 14;
constexpr int kReqModelId = 15;

// Reply command bytes.
constexpr std::uint8_t kRepModelId = 0x00;
constexpr std::uint8_t kRepModelName = 0x01;
constexpr std::uint8_t kRepVersion = 0x02;
constexpr std::uint8_t kRepAreaSetting = 0x03;
constexpr std::uint8_t kRepAreaStatus = 0x04;
constexpr std::uint8_t kRepErase = 0x05;
constexpr std::uint8_t kRepWrite = 0x06;
constexpr std::uint8_t kRepEraseAndWrite = 0x07;
constexpr std::uint8_t kRepChecksum = 0x09;
constexpr std::uint8_t kRepUpdateMode = 0x0A;
// Bulk replies number their commands apart from the short ones. 02, 04 and 06 occur in both sets
// with different meanings, and the form of the message tells them apart.
constexpr std::uint8_t kRepMetaData = 0x02;
constexpr std::uint8_t kRepCompound = 0x04;
constexpr std::uint8_t kRepBlock = 0x06;

} // namespace

// The short requests the device knows, with their exact lengths.
const VekDevice::ShortCommand VekDevice::kShortCommands[] = {
    {0x00, kAnySub, 10, kReqModelId, false, &VekDevice::onModelId}, // model byte 18 only
    {0x01, kAnySub, 9, kReqModelName, false, &VekDevice::onModelName},
    {0x02, kAnySub, 9, kReqVersion, false, &VekDevice::onVersion},
    {0x03, kAnySub, 19, kReqAreaSetting, true, &VekDevice::onSectorSetting},
    {0x05, kAnySub, 12, kReqErase, true, &VekDevice::onSectorErase},
    {0x06, kAnySub, 12, kReqWrite, true, &VekDevice::onSectorWrite},
    {0x07, kAnySub, 12, kReqEraseAndWrite, true, &VekDevice::onSectorEraseAndWrite},
    {0x08, kAnySub, 12, kReqChecksum, true, &VekDevice::onChecksum},
    {0x0A, kSubEntry, 10, kReqUpdateModeEntry, false, &VekDevice::onUpdateModeEntry},
    {0x0A, kSubRestart, 10, kReqRestart, false, &VekDevice::onRestart},
};

// The reply command stands in the table because receiveBulk() answers a wrong count or checksum
// itself, before a handler is called.
const VekDevice::BulkCommand VekDevice::kBulkCommands[] = {
    {0x01, kReqMetaData, kRepMetaData, &VekDevice::onMetaData},
    {0x03, kReqCompound, kRepCompound, &VekDevice::onCompoundMetaData},
    {0x05, kReqBlock, kRepBlock, &VekDevice::onBlock},
};

const VekDevice::ShortCommand* VekDevice::findShort(std::uint8_t modelByte, std::uint8_t command, int sub)
{
    const bool idForm = modelByte == DeviceCodec::kModelId;
    for (const ShortCommand& c : kShortCommands) {
        // The command byte alone does not settle the match: the model ID request is found only
        // under its own model byte, and the other requests only under a different one.
        if (c.command != command || (c.request == kReqModelId) != idForm)
            continue;
        if (c.sub == kAnySub || c.sub == sub)
            return &c;
    }
    return nullptr;
}

const VekDevice::BulkCommand* VekDevice::findBulk(std::uint8_t command)
{
    for (const BulkCommand& c : kBulkCommands) {
        if (c.command == command)
            return &c;
    }
    return nullptr;
}

VekDevice::VekDevice(const DeviceConfig& config, const FaultPlan& faults)
    : cfg(config), plan(faults), areaVersions(config.areas)
{
    currentMode = cfg.startInUpdateMode ? Mode::Update : Mode::Normal;
    // The first port name is set directly, without queueing a PortsPresented output; later
    // showings go through presentPorts().
    currentPort = cfg.startInUpdateMode ? cfg.updatePortName() : cfg.normalPortName();
}

void VekDevice::setLogSink(LogSink s)
{
    sink = std::move(s);
}

void VekDevice::log(const QString& line)
{
    if (sink)
        sink(line);
    else
        qInfo().noquote() << line;
}

// Only logs, at most the first 32 bytes of the message. The sender gets no reply, and so has to
// notice by its own time limit.
void VekDevice::ignore(const QByteArray& message, const QString& why)
{
    log(QStringLiteral("ignored (%1): %2").arg(why, DeviceCodec::hex(message.left(32))
                                                    + (message.size() > 32 ? QStringLiteral(" ...") : QString())));
}

QString VekDevice::portName() const
{
    return portsPresent() ? currentPort : QString();
}

// The pending list is sorted by due time, so its first entry decides. With the clock at 100 and
// the first output due at 350 this gives 250; an overdue output gives 0, and -1 means that nothing
// waits.
qint64 VekDevice::msUntilNext() const
{
    return pending.isEmpty() ? -1 : std::max<qint64>(0, pending.first().due - clock);
}

QVector<VekDevice::Output> VekDevice::takeOutputs()
{
    QVector<Output> out;
    // The swap leaves the ready list empty, so an output is handed out once.
    out.swap(ready);
    return out;
}

// Moves the clock from one due output to the next instead of straight to the target, so each fires
// with the clock at its own time. From 100, advance(300) with outputs due at 150 and 350 stops at
// both and ends at 400. A negative step counts as 0.
void VekDevice::advance(qint64 ms)
{
    const qint64 target = clock + std::max<qint64>(0, ms);
    while (!pending.isEmpty() && pending.first().due <= target) {
        // An entry may be due before the present clock; the maximum keeps time from running
        // backwards.
        clock = std::max(clock, pending.first().due);
        fireDue();
    }
    clock = target;
}

// Port changes take effect here and not when they are scheduled. The mode therefore changes in the
// same order as the outputs leave, and a message that comes due after a removal is lost.
void VekDevice::fireDue()
{
    while (!pending.isEmpty() && pending.first().due <= clock) {
        const Pending p = pending.takeFirst();
        switch (p.out.kind) {
        case Output::Kind::Message:
            if (!portsPresent()) {
                log(QStringLiteral("reply lost, ports are gone: %1").arg(DeviceCodec::hex(p.out.bytes)));
                // Continues the while loop, not the switch, so the lost message is not appended to
                // the ready list.
                continue;
            }
            break;
        case Output::Kind::PortsRemoved:
            currentMode = Mode::Away;
            log(QStringLiteral("ports removed: %1").arg(currentPort));
            break;
        case Output::Kind::PortsPresented:
            currentMode = p.modeAfter;
            currentPort = p.out.portName;
            log(QStringLiteral("ports presented: %1").arg(currentPort));
            break;
        }
        ready.append(p.out);
    }
}

// Keeps the list sorted. With entries due at 10, 20, 20 and 30, a new one due at 20 goes in fourth
// place, after its equals. modeAfter matters for PortsPresented outputs only.
void VekDevice::schedule(qint64 due, const Output& out, Mode modeAfter)
{
    // After everything due at the same time, so outputs keep their order.
    const auto at = std::upper_bound(pending.begin(), pending.end(), due,
                                     [](qint64 d, const Pending& p) { return d < p.due; });
    pending.insert(at, Pending{due, out, modeAfter});
}

// Turns one finished message into none, one or two outputs, as the fault plan says. The due time
// is the later of the last message's time and the clock plus delays: with the clock at 300, a
// delay of 100 and the last message due at 500, the reply is due at 500. The caller passes the
// occurrence, because a confirmation belongs to an earlier request than the one being handled.
void VekDevice::reply(int request, const QByteArray& message, int occurrence)
{
    const int late = plan.lateMs(request, occurrence);
    // One output line: a message never overtakes one sent before it.
    const qint64 due = std::max(lastMessageDue, clock + plan.replyDelayMs(request) + late);
    // The copy goes out whether or not the reply follows it.
    if (const std::optional<FaultPlan::LongCopy> copy = plan.longCopy(request, occurrence)) {
        log(QStringLiteral("fault: a copy of the reply to request %1 (occurrence %2), %3 bytes with status %4, before it")
                .arg(request).arg(occurrence).arg(copy->length).arg(copy->status));
        Output longer;
        longer.bytes = lengthened(request, message, copy->length, static_cast<std::uint8_t>(copy->status));
        // Set here as well as below, since the reply itself may be dropped and later messages must
        // still queue behind the copy.
        lastMessageDue = due;
        schedule(due, longer);
    }
    if (plan.dropsReply(request, occurrence)) {
        log(QStringLiteral("fault: no reply to request %1 (occurrence %2)").arg(request).arg(occurrence));
        // Leaves before lastMessageDue moves on for the reply, so a dropped reply and its delay do
        // not hold back the messages after it.
        return;
    }
    Output out;
    out.bytes = message;
    if (plan.lengthensWithNg(request, occurrence)) {
        log(QStringLiteral("fault: reply to request %1 (occurrence %2) one byte longer, status NG").arg(request).arg(occurrence));
        out.bytes = lengthened(request, message, message.size() + 1, kStatusInjected);
    }
    if (late > 0)
        log(QStringLiteral("fault: reply to request %1 (occurrence %2) %3 ms late").arg(request).arg(occurrence).arg(late));
    lastMessageDue = due;
    schedule(due, out);
}

// The reply with `status` in its status place (the model ID's value) and 00
// bytes before its end up to `length`, as a device that adds bytes of its own
// would send it.
QByteArray VekDevice::lengthened(int request, const QByteArray& message, int length, std::uint8_t status)
{
    QByteArray m = message;
    const bool bulk = (static_cast<std::uint8_t>(m[kPosForm]) >> 4) == DeviceCodec::kFormBulk;
    // The status is the first byte of the body, except in the update-mode reply, where the
    // sub-command comes first and moves it one place on.
    const int statusAt = bulk ? kPosBulkData : request == kReqUpdateModeEntry ? kPosSub + 1 : kPosSub;
    // A message whose status place would fall on the F7 or past it goes back unchanged.
    if (statusAt >= m.size() - 1)
        return m;
    m[statusAt] = static_cast<char>(status);
    // A length no greater than the message adds nothing, but the status has been replaced all the
    // same. A 10-byte short reply lengthened to 12 gets 00 at positions 9 and 10, and its F7 moves
    // to 11.
    const QByteArray padding(std::max<qsizetype>(0, length - m.size()), '\0');
    if (!bulk) {
        m.insert(m.size() - 1, padding);
        return m;
    }
    // Before the bulk checksum, which then counts it.
    m.insert(m.size() - 2, padding);
    // Counts from the address up to the byte before the checksum. A 13-byte reply gives 13 - 7 - 2
    // = 4: two address bytes, the command and one data byte.
    const int count = m.size() - kPosBulkAddress - 2;
    // Data bytes hold seven bits, so the count is split in two: 200 becomes 1 and 72.
    m[kPosCount] = static_cast<char>((count >> 7) & 0x7F);
    m[kPosCount + 1] = static_cast<char>(count & 0x7F);
    // Has to come after the status and the padding are in place, because both lie in the range it
    // sums.
    m[m.size() - 2] = static_cast<char>(DeviceCodec::bulkChecksum(m, kPosBulkAddress, m.size() - 3));
    return m;
}

// The caller has already counted the request, so a lost one uses up its occurrence and the next
// arrival is the following number.
bool VekDevice::lost(int request, int occurrence)
{
    if (!plan.losesRequest(request, occurrence))
        return false;
    log(QStringLiteral("fault: request %1 lost on its way in (occurrence %2)").arg(request).arg(occurrence));
    return true;
}

// Only queues the removal. The mode becomes Away when fireDue() reaches it, so messages queued
// earlier for the same time still go out.
void VekDevice::removePorts(qint64 due)
{
    Output out;
    out.kind = Output::Kind::PortsRemoved;
    schedule(due, out);
}

void VekDevice::presentPorts(qint64 due, Mode mode)
{
    Output out;
    out.kind = Output::Kind::PortsPresented;
    // The showing is counted and its name built now, not when the ports appear, so whatever the
    // name depends on in cfg has to be set before this call.
    ++showings;
    out.portName = mode == Mode::Update ? cfg.updatePortName(showings) : cfg.normalPortName(showings);
    schedule(due, out, mode);
}

int VekDevice::count(int request)
{
    // A request not seen before starts from 0, so its first arrival gives 1. Handlers read the
    // same number back with occurrences.value().
    return ++occurrences[request];
}

// Looks at the present count, so count() must have run for this request; before that it would ask
// the plan about the occurrence before.
bool VekDevice::injectedNg(int request)
{
    if (!plan.failsStatus(request, occurrences.value(request)))
        return false;
    log(QStringLiteral("fault: status NG for request %1 (occurrence %2)").arg(request).arg(occurrences.value(request)));
    return true;
}

bool VekDevice::checkFrame(const QByteArray& m, QString* why) const
{
    // The checks build on each other: the lengths come first so that the fixed positions read
    // afterwards exist, even for an empty message.
    if (m.size() > kMaxMessage) {
        *why = QStringLiteral("%1 bytes, longer than %2").arg(m.size()).arg(kMaxMessage);
        return false;
    }
    if (m.size() < kMinShort || static_cast<std::uint8_t>(m[0]) != DeviceCodec::kStart
        || static_cast<std::uint8_t>(m[m.size() - 1]) != DeviceCodec::kEnd) {
        *why = QStringLiteral("not a whole System Exclusive message of at least %1 bytes").arg(kMinShort);
        return false;
    }
    // Between F0 and F7 a byte with its top bit set is a MIDI status byte, not data. Refusing it
    // here lets the decoders work with seven-bit values.
    for (int i = 1; i < m.size() - 1; ++i) {
        if (static_cast<std::uint8_t>(m[i]) & 0x80) {
            *why = QStringLiteral("status byte %1 at position %2").arg(static_cast<std::uint8_t>(m[i]), 2, 16, QLatin1Char('0')).arg(i);
            return false;
        }
    }
    if (static_cast<std::uint8_t>(m[1]) != DeviceCodec::kManufacturer || static_cast<std::uint8_t>(m[kPosGroup]) != DeviceCodec::kGroup) {
        *why = QStringLiteral("not for this device");
        return false;
    }
    return true;
}

void VekDevice::receive(const QByteArray& message)
{
    if (!portsPresent()) {
        ignore(message, QStringLiteral("ports are gone"));
        return;
    }
    if (plan.echoes()) {
        Output echo;
        echo.bytes = message;
        // Comes before the frame check, so messages that are refused go back too. It neither reads
        // nor sets lastMessageDue, so an echo does not wait behind a delayed reply.
        schedule(clock, echo);
    }
    QString why;
    if (!checkFrame(message, &why)) {
        ignore(message, why);
        // An echo may have been queued for this moment, even though the message itself is refused.
        fireDue();
        return;
    }
    // The shift drops the low four bits, so the device number in them plays no part in the choice.
    const int form = static_cast<std::uint8_t>(message[kPosForm]) >> 4;
    if (form == DeviceCodec::kFormParameterChange || form == DeviceCodec::kFormParameterRequest)
        receiveShort(message);
    else if (form == DeviceCodec::kFormBulk)
        receiveBulk(message);
    else
        ignore(message, QStringLiteral("form %1 is not taken").arg(form));
    // Moves what is due at the present time to the ready list, so undelayed replies can be taken
    // without a call to advance().
    fireDue();
}

void VekDevice::receiveShort(const QByteArray& m)
{
    const auto modelByte = static_cast<std::uint8_t>(m[kPosModel]);
    const bool idForm = modelByte == DeviceCodec::kModelId;
    // The model ID request has its own model byte and a zero low address byte; the two must fit
    // together or the message is ignored.
    const std::uint8_t addressLow = idForm ? 0x00 : DeviceCodec::kAddressLow;
    if ((!idForm && modelByte != DeviceCodec::kModelUpdate) || m[kPosAddress] != 0x00
        || static_cast<std::uint8_t>(m[kPosAddress + 1]) != addressLow) {
        ignore(m, QStringLiteral("unknown model byte or address"));
        return;
    }
    // The minimum length from checkFrame() makes the sub-command position readable. In a 9-byte
    // request it holds the F7, which does no harm because those entries take any value there.
    const ShortCommand* c = findShort(modelByte, static_cast<std::uint8_t>(m[kPosCommand]),
                                      static_cast<std::uint8_t>(m[kPosSub]));
    if (!c) {
        ignore(m, QStringLiteral("unknown command"));
        return;
    }
    // The exact length lets the handlers read their fixed positions without checks of their own.
    if (m.size() != c->length) {
        ignore(m, QStringLiteral("request %1 must be %2 bytes, not %3").arg(c->request).arg(c->length).arg(m.size()));
        return;
    }
    // Stands before the count, so requests refused for the mode do not use up an occurrence in the
    // fault plan.
    if (c->updateModeOnly && currentMode != Mode::Update) {
        ignore(m, QStringLiteral("request %1 is taken in update mode only").arg(c->request));
        return;
    }
    if (lost(c->request, count(c->request)))
        return;
    (this->*(c->handler))(m, c->request);
}

// Fills the payload only when both tests pass. The data in it is still packed. A wrong count gives
// the same status as a wrong checksum.
std::uint8_t VekDevice::checkBulk(const QByteArray& m, QByteArray* payload) const
{
    // The count covers the address, the command byte and the data.
    const int counted = m.size() - kPosBulkAddress - 2;
    // Puts the two seven-bit halves together: 1 and 72 give 128 + 72 = 200.
    const int count = (static_cast<std::uint8_t>(m[kPosCount]) << 7) | static_cast<std::uint8_t>(m[kPosCount + 1]);
    if (count != counted)
        return kStatusChecksum;
    // Position of the last data byte, with the checksum and F7 after it.
    const int last = m.size() - 3;
    if (DeviceCodec::bulkChecksum(m, kPosBulkAddress, last) != static_cast<std::uint8_t>(m[m.size() - 2]))
        return kStatusChecksum;
    *payload = m.mid(kPosBulkData, last - kPosBulkData + 1);
    return kStatusOk;
}

void VekDevice::receiveBulk(const QByteArray& m)
{
    // The length is tested first, because checkFrame() lets 9 bytes through and the bulk positions
    // need 12.
    if (m.size() < kMinBulk || static_cast<std::uint8_t>(m[kPosBulkModel]) != DeviceCodec::kModelUpdate
        || m[kPosBulkAddress] != 0x00 || static_cast<std::uint8_t>(m[kPosBulkAddress + 1]) != DeviceCodec::kAddressLow) {
        ignore(m, QStringLiteral("bulk header"));
        return;
    }
    const BulkCommand* c = findBulk(static_cast<std::uint8_t>(m[kPosBulkCommand]));
    if (!c) {
        ignore(m, QStringLiteral("unknown bulk command"));
        return;
    }
    if (currentMode != Mode::Update) {
        ignore(m, QStringLiteral("request %1 is taken in update mode only").arg(c->request));
        return;
    }
    // Counted before the checksum is looked at, so a damaged message is an occurrence too.
    const int occurrence = count(c->request);
    if (lost(c->request, occurrence))
        return;
    QByteArray payload;
    const std::uint8_t status = checkBulk(m, &payload);
    if (status != kStatusOk) {
        log(QStringLiteral("request %1: byte count or bulk checksum wrong").arg(c->request));
        QByteArray body(1, static_cast<char>(status));
        // Block replies carry the block number after the status. It is taken from the damaged
        // message as it stands and filled up with 00: a message with a single data byte gives that
        // byte and two zeros.
        if (c->request == kReqBlock)
            body.append(m.mid(kPosBulkData, std::min<qsizetype>(kBlockNumberBytes, m.size() - kMinBulk))
                            .leftJustified(kBlockNumberBytes, '\0'));
        reply(c->request, DeviceCodec::bulkReply(c->replyCommand, body), occurrence);
        return;
    }
    (this->*(c->handler))(m, c->request);
}

// Needs at least kMinBulk bytes, which receiveBulk() has made sure of. A message without data
// gives an empty result.
static QByteArray bulkPayload(const QByteArray& m)
{
    return m.mid(kPosBulkData, m.size() - kPosBulkData - 2);
}

QByteArray VekDevice::statusBody(std::uint8_t status, std::uint16_t sectorNumber) const
{
    QByteArray body(1, static_cast<char>(status));
    DeviceCodec::append3(&body, sectorNumber);
    return body;
}

void VekDevice::onModelId(const QByteArray&, int request)
{
    // Compares with 0 because 0 is a model ID that can be set, while -1 means none is. This reply
    // has no status byte; the ID stands in its place.
    const int id = plan.modelIdOverride() >= 0 ? plan.modelIdOverride() : cfg.slot;
    if (plan.modelIdOverride() >= 0)
        log(QStringLiteral("fault: model ID reported as %1").arg(id));
    reply(request, DeviceCodec::shortReply(kRepModelId, QByteArray(1, static_cast<char>(id)), DeviceCodec::kModelId),
          occurrences.value(request));
}

void VekDevice::onModelName(const QByteArray&, int request)
{
    const int occurrence = occurrences.value(request);
    const std::uint8_t status = injectedNg(request) ? kStatusInjected : kStatusOk;
    QByteArray body(1, static_cast<char>(status));
    DeviceCodec::appendText(&body, cfg.modelName(), kNameWidth);
    // In update mode the confirmation of the entry follows the first model
    // name that actually goes out, which is the order the updater waits for.
    const bool confirm = confirmationPending && currentMode == Mode::Update;
    // This way round the confirmation goes out even if the name after it is dropped.
    if (confirm && plan.confirmsFirst()) {
        log(QStringLiteral("fault: update-mode confirmation before the model name"));
        sendConfirmation();
    }
    // When the name is dropped, confirmationPending stays set and the next model name request gets
    // the confirmation.
    const bool nameGoesOut = !plan.dropsReply(request, occurrence);
    reply(request, DeviceCodec::shortReply(kRepModelName, body), occurrence);
    if (confirm && !plan.confirmsFirst() && nameGoesOut)
        sendConfirmation();
}

void VekDevice::sendConfirmation()
{
    // Cleared before sending, so one entry brings one confirmation, even when the plan drops it.
    confirmationPending = false;
    // Faults for the confirmation go by the occurrence of the entry request that caused it, kept
    // in entryOccurrence, not by the model name request being handled now.
    const bool ng = plan.failsStatus(kReqUpdateModeEntry, entryOccurrence);
    if (ng)
        log(QStringLiteral("fault: status NG for request %1 (occurrence %2)").arg(kReqUpdateModeEntry).arg(entryOccurrence));
    QByteArray body;
    body.append(static_cast<char>(kSubEntry));
    body.append(static_cast<char>(ng ? kStatusInjected : kStatusOk));
    reply(kReqUpdateModeEntry, DeviceCodec::shortReply(kRepUpdateMode, body), entryOccurrence);
}

void VekDevice::onVersion(const QByteArray&, int request)
{
    const std::uint8_t status = injectedNg(request) ? kStatusInjected : kStatusOk;
    QByteArray body(1, static_cast<char>(status));
    // Reports the versions that run now. An area verified since then still shows its old version
    // until onRestart() takes over the pending one.
    for (const DeviceConfig::Area& a : areaVersions) {
        DeviceCodec::appendText(&body, a.name, kAreaFieldWidth);
        DeviceCodec::appendText(&body, a.version, kAreaFieldWidth);
    }
    reply(request, DeviceCodec::shortReply(kRepVersion, body), occurrences.value(request));
}

// Sends no reply of its own. The answer is the change of ports and then the confirmation, which
// waits for a model name request in update mode.
void VekDevice::onUpdateModeEntry(const QByteArray&, int request)
{
    const int occurrence = occurrences.value(request);
    if (currentMode == Mode::Update) {
        // Already there: the confirmation follows the next model name, the
        // order in which the updater reads them, as after a real entry.
        entryOccurrence = occurrence;
        confirmationPending = true;
        return;
    }
    // A refusal is silent: the ports stay, the mode stays and no confirmation is left pending.
    if (plan.refusesUpdateMode()) {
        log(QStringLiteral("fault: update-mode entry refused, staying in normal operation"));
        return;
    }
    log(QStringLiteral("entering update mode"));
    entryOccurrence = occurrence;
    confirmationPending = true;
    // A new update starts with no area and no sector, and with the block count at 0, so a fault
    // that vanishes after a block counts from this entry.
    hasArea = false;
    sector = SectorState();
    written.clear();
    blockMessages = 0;
    removePorts(clock);
    presentPorts(clock + cfg.updateModeEntryMs, Mode::Update);
}

// Sends no reply; the sender sees the ports go and come back. Verified versions start to run here,
// while the flash contents are left as they are.
void VekDevice::onRestart(const QByteArray&, int)
{
    log(QStringLiteral("restarting"));
    if (plan.keepsOldVersions() && !pendingVersions.isEmpty()) {
        log(QStringLiteral("fault: the old versions run after the restart"));
        pendingVersions.clear();
    }
    for (auto it = pendingVersions.cbegin(); it != pendingVersions.cend(); ++it) {
        // Names are compared without regard to case, so a version for "main" replaces that of
        // "MAIN" instead of adding a second area.
        auto area = std::find_if(areaVersions.begin(), areaVersions.end(), [&](const DeviceConfig::Area& a) {
            return a.name.compare(it.key(), Qt::CaseInsensitive) == 0;
        });
        if (area == areaVersions.end())
            areaVersions.append({it.key(), it.value()});
        else
            area->version = it.value();
        log(QStringLiteral("area %1 now runs version %2").arg(it.key(), it.value()));
    }
    pendingVersions.clear();
    confirmationPending = false;
    hasArea = false;
    sector = SectorState();
    written.clear();
    removePorts(clock);
    if (cfg.returnInstance != 0 && cfg.returnInstance != cfg.instance) {
        log(QStringLiteral("coming back as instance %1").arg(cfg.returnInstance));
        // Has to come before presentPorts(), which asks cfg for the port name at once. A
        // returnInstance of 0 keeps the present instance.
        cfg.instance = cfg.returnInstance;
    }
    // With only the removal queued, the mode stays Away and receive() ignores what comes after.
    if (plan.staysAwayAfterRestart())
        log(QStringLiteral("fault: not coming back after the restart"));
    else
        presentPorts(clock + cfg.restartMs, Mode::Normal);
}

void VekDevice::onMetaData(const QByteArray& m, int request)
{
    const int occurrence = occurrences.value(request);
    std::uint8_t status = kStatusOk;
    QByteArray raw;
    QString why;
    AreaHeader header;
    // Asked first, so an injected failure leaves the area, the sector and the written marks from
    // before in force, just as meta data that does not parse does.
    if (injectedNg(request)) {
        status = kStatusInjected;
    } else if (!DeviceCodec::unpack7(bulkPayload(m), &raw)) {
        status = kStatusFormat;
        log(QStringLiteral("meta data: packed length %1 is not a multiple of 8").arg(bulkPayload(m).size()));
    } else if (!header.parse(raw, &why)) {
        status = kStatusFormat;
        log(QStringLiteral("meta data: %1").arg(why));
    } else {
        area = header;
        hasArea = true;
        // The written marks belong to one announcement of an area. Even the same area announced
        // again has to have its sectors written anew before onChecksum() accepts it.
        sector = SectorState();
        written.clear();
        log(QStringLiteral("area %1 version %2 of %3: %4 sectors, block size %5")
                .arg(area.name, area.version, area.modelName).arg(area.sectors.size()).arg(area.blockSize));
    }
    reply(request, DeviceCodec::bulkReply(kRepMetaData, QByteArray(1, static_cast<char>(status))), occurrence);
}

// Checks that the areas read one after another and logs their names. It does not set the current
// area; sectors can be announced only after onMetaData() has accepted one.
void VekDevice::onCompoundMetaData(const QByteArray& m, int request)
{
    const int occurrence = occurrences.value(request);
    std::uint8_t status = injectedNg(request) ? kStatusInjected : kStatusOk;
    const QByteArray packed = bulkPayload(m);
    QStringList names;
    // Each area is packed on its own; its first group holds its header size.
    for (int pos = 0; status == kStatusOk && pos < packed.size();) {
        QByteArray first;
        QString why;
        AreaHeader header;
        if (packed.size() - pos < DeviceCodec::kGroupOut
            || !DeviceCodec::unpack7(packed.mid(pos, DeviceCodec::kGroupOut), &first)) {
            status = kStatusFormat;
            log(QStringLiteral("compound meta data: area at byte %1 does not read").arg(pos));
            break;
        }
        const std::uint32_t headerSize = DeviceCodec::readLe32(first, 0);
        // Rounds the header up to whole groups and gives their packed size. With 7 bytes packed
        // into 8, a header of 100 bytes takes 15 groups, so the next area begins 120 bytes on.
        const qint64 length = static_cast<qint64>(headerSize + DeviceCodec::kGroupIn - 1) / DeviceCodec::kGroupIn
                              * DeviceCodec::kGroupOut;
        QByteArray raw;
        if (length > packed.size() - pos || !DeviceCodec::unpack7(packed.mid(pos, static_cast<int>(length)), &raw)
            || !header.parse(raw, &why)) {
            status = kStatusFormat;
            log(QStringLiteral("compound meta data: area at byte %1: %2").arg(pos).arg(why.isEmpty() ? QStringLiteral("runs past the end") : why));
            break;
        }
        names << header.name;
        pos += static_cast<int>(length);
    }
    if (status == kStatusOk)
        log(QStringLiteral("compound meta data: areas %1").arg(names.join(QLatin1Char(' '))));
    reply(request, DeviceCodec::bulkReply(kRepCompound, QByteArray(1, static_cast<char>(status))), occurrence);
}

void VekDevice::onSectorSetting(const QByteArray& m, int request)
{
    const int occurrence = occurrences.value(request);
    const std::uint16_t number = DeviceCodec::decode3(m, kPosSector);
    const std::uint32_t size = DeviceCodec::decode5(m, kPosSize);
    const std::uint8_t checksum = DeviceCodec::decode2(m, kPosSectorChecksum);
    std::uint8_t status = kStatusOk;
    const AreaHeader::Sector* entry = hasArea ? area.findSector(number) : nullptr;
    // Done before any check, so a refused announcement also discards the sector received so far.
    sector = SectorState();
    if (injectedNg(request)) {
        status = kStatusInjected;
    } else if (!hasArea) {
        status = kStatusSequence;
        log(QStringLiteral("sector %1: no meta data yet").arg(number));
    } else if (!entry || entry->size != size || entry->checksum != checksum) {
        status = kStatusSequence;
        log(QStringLiteral("sector %1 of %2 bytes, checksum %3: not in the area's sector table")
                .arg(number).arg(size).arg(checksum, 2, 16, QLatin1Char('0')));
    } else {
        sector.active = true;
        sector.entry = *entry;
        // Filled to full size at once, so blocks can arrive in any order and be put at their own
        // offsets.
        sector.data = QByteArray(static_cast<int>(size), '\0');
        sector.received = QVector<bool>(area.blockCount(*entry), false);
        log(QStringLiteral("sector %1: %2 bytes in %3 blocks").arg(number).arg(size).arg(sector.received.size()));
    }
    reply(request, DeviceCodec::shortReply(kRepAreaSetting, statusBody(status, number)), occurrence);
}

void VekDevice::onBlock(const QByteArray& m, int request)
{
    const int occurrence = occurrences.value(request);
    const QByteArray payload = bulkPayload(m);
    std::uint8_t status = kStatusOk;
    std::uint16_t number = 0;
    // Counts messages that are refused below too, but not those lost or with a wrong bulk
    // checksum, which do not get this far.
    ++blockMessages;
    if (payload.size() < kBlockNumberBytes) {
        status = kStatusFormat;
        log(QStringLiteral("block without a block number"));
    } else {
        number = DeviceCodec::decode3(payload, 0);
        QByteArray raw;
        // Block numbers start at 1. Number 0 gives -1 and is refused by the range test.
        const int index = number - 1;
        if (injectedNg(request)) {
            status = kStatusInjected;
        } else if (!sector.active || index < 0 || index >= sector.received.size()) {
            status = kStatusSequence;
            log(QStringLiteral("block %1: no such block in the sector set").arg(number));
        } else {
            const int offset = index * static_cast<int>(area.blockSize);
            // The last block may be shorter. In a sector of 1000 bytes with blocks of 256, block 4
            // starts at 768 and holds 232 bytes.
            const int length = static_cast<int>(std::min<qsizetype>(area.blockSize, sector.data.size() - offset));
            const QByteArray packed = payload.mid(kBlockNumberBytes);
            if (packed.size() != DeviceCodec::packedSize(length) || !DeviceCodec::unpack7(packed, &raw)) {
                status = kStatusFormat;
                log(QStringLiteral("block %1: %2 packed bytes, expected %3").arg(number).arg(packed.size()).arg(DeviceCodec::packedSize(length)));
            } else {
                // Unpacking gives whole groups and so perhaps bytes past the end of the block;
                // cutting them off keeps the sector at its size.
                sector.data.replace(offset, length, raw.left(length));
                // A block sent twice overwrites its data but counts once, so the count reaches the
                // total only when no block is missing.
                if (!sector.received[index])
                    ++sector.receivedCount;
                sector.received[index] = true;
                sector.verified = false;
            }
        }
    }
    reply(request, DeviceCodec::bulkReply(kRepBlock, [&] {
              QByteArray body(1, static_cast<char>(status));
              DeviceCodec::append3(&body, number);
              return body;
          }()),
          occurrence);
    // Comes after the reply to the block, so that goes out first. The status test matters with no
    // sector set, where 0 of 0 blocks would look complete. A block repeated in a full sector
    // brings another report.
    if (status == kStatusOk && sector.receivedCount == sector.received.size())
        sendAreaStatus();
    // Tests for equality, so later blocks do not queue the removal again.
    if (plan.vanishBlock() > 0 && blockMessages == plan.vanishBlock()) {
        log(QStringLiteral("fault: vanishing after block message %1").arg(blockMessages));
        // After the replies already scheduled, so the last one still goes out.
        removePorts(std::max(clock, lastMessageDue));
    }
}

void VekDevice::sendAreaStatus()
{
    const int occurrence = count(kReqAreaStatus);
    // Counted per sector, apart from the count of all reports, so a fault can hit the second
    // report of one sector whatever the others did.
    const int reportForSector = ++sectorReports[sector.entry.number];
    const std::uint8_t sum = DeviceCodec::negatedSum(sector.data);
    std::uint8_t status = sum == sector.entry.checksum ? kStatusOk : kStatusVerify;
    if (status != kStatusOk)
        log(QStringLiteral("sector %1: data sums to checksum %2, expected %3")
                .arg(sector.entry.number).arg(sum, 2, 16, QLatin1Char('0')).arg(sector.entry.checksum, 2, 16, QLatin1Char('0')));
    // Asked before the fault for request 8. Either gives the same status, and one that applies
    // overrides a good checksum.
    if (plan.failsSector(sector.entry.number, reportForSector)) {
        log(QStringLiteral("fault: failed area status for sector %1 (report %2)").arg(sector.entry.number).arg(reportForSector));
        status = kStatusInjected;
    } else if (injectedNg(kReqAreaStatus)) {
        status = kStatusInjected;
    }
    QByteArray body = statusBody(status, sector.entry.number);
    DeviceCodec::append5(&body, static_cast<std::uint32_t>(sector.data.size()));
    DeviceCodec::append2(&body, sum);
    // Built and sent before the sector is reset below, because the body needs its number, size and
    // sum. If the plan drops the report, the sector still counts as verified.
    reply(kReqAreaStatus, DeviceCodec::shortReply(kRepAreaStatus, body), occurrence);
    if (status == kStatusOk) {
        sector.verified = true;
    } else {
        // The sector has to be announced and sent again.
        sector = SectorState();
    }
}

// Shared by the three write requests. Each needs a sector that is active, verified and of the same
// number, even a plain erase; a refusal changes neither the flash nor the marks.
void VekDevice::writeSector(int request, std::uint16_t number, bool erase, bool write, const char* what)
{
    const int occurrence = occurrences.value(request);
    std::uint8_t status = kStatusOk;
    if (injectedNg(request)) {
        status = kStatusInjected;
    } else if (!sector.active || !sector.verified || sector.entry.number != number) {
        status = kStatusSequence;
        log(QStringLiteral("%1 of sector %2: no verified data for it").arg(QLatin1String(what)).arg(number));
    } else if ((request == kReqEraseAndWrite) == area.isDice()) {
        // Equal sides mean the wrong request: where isDice() holds, the sector takes separate
        // erase and write requests, and any other area takes the combined one.
        status = kStatusSequence;
        log(QStringLiteral("%1 of sector %2: not the way area %3 is written").arg(QLatin1String(what)).arg(number).arg(area.name));
    } else if (write && !erase && !sector.erased) {
        // The erased mark is part of the sector's state, so announcing the sector again means
        // erasing it again before a write.
        status = kStatusSequence;
        log(QStringLiteral("write of sector %1: not erased").arg(number));
    } else {
        if (erase) {
            deviceFlash.erase(number, sector.data.size());
            sector.erased = true;
        }
        if (write) {
            QByteArray stored = sector.data;
            if (plan.storesWrong(number) && !stored.isEmpty()) {
                log(QStringLiteral("fault: sector %1 stored with its first byte changed").arg(number));
                // Changes the copy only, for example 40 to 41; sector.data keeps what was
                // received.
                stored[0] = static_cast<char>(stored[0] ^ 0x01);
            }
            deviceFlash.write(number, stored);
            // Marked even when the stored byte was changed, so onChecksum() finds no sector
            // missing and fails on the sum instead.
            written[number] = true;
        }
        log(QStringLiteral("%1 of sector %2 done").arg(QLatin1String(what)).arg(number));
        saveFlash();
    }
    reply(request, DeviceCodec::shortReply(request == kReqErase ? kRepErase : request == kReqWrite ? kRepWrite : kRepEraseAndWrite,
                                           statusBody(status, number)),
          occurrence);
}

void VekDevice::onSectorEraseAndWrite(const QByteArray& m, int request)
{
    writeSector(request, DeviceCodec::decode3(m, kPosSector), true, true, "erase and write");
}

// The first half of the separate way: it sets the erased mark that onSectorWrite() asks for.
void VekDevice::onSectorErase(const QByteArray& m, int request)
{
    writeSector(request, DeviceCodec::decode3(m, kPosSector), true, false, "erase");
}

void VekDevice::onSectorWrite(const QByteArray& m, int request)
{
    writeSector(request, DeviceCodec::decode3(m, kPosSector), false, true, "write");
}

void VekDevice::onChecksum(const QByteArray& m, int request)
{
    const int occurrence = occurrences.value(request);
    const std::uint8_t expected = DeviceCodec::decode2(m, kPosAreaChecksum);
    std::uint8_t status = kStatusOk;
    if (injectedNg(request)) {
        status = kStatusInjected;
    } else if (!hasArea) {
        status = kStatusSequence;
        log(QStringLiteral("area checksum: no meta data yet"));
    } else {
        QByteArray all;
        QStringList missing;
        for (const AreaHeader::Sector& s : area.sectors) {
            // A sector without an entry gives false and counts as not written, even if the flash
            // holds data for it from earlier.
            if (!written.value(s.number))
                missing << QString::number(s.number);
            // Reads back from the flash and not from the received data, in the order of the area's
            // table, so the sum covers what was really stored.
            all.append(deviceFlash.sector(s.number));
        }
        const std::uint8_t sum = DeviceCodec::negatedSum(all);
        // Missing sectors are reported before the sum is compared, as a sequence error and not as
        // a failed check.
        if (!missing.isEmpty()) {
            status = kStatusSequence;
            log(QStringLiteral("area checksum: sectors %1 not written").arg(missing.join(QLatin1Char(' '))));
        } else if (sum != expected) {
            status = kStatusVerify;
            log(QStringLiteral("area checksum: flash gives %1, sent %2").arg(sum, 2, 16, QLatin1Char('0')).arg(expected, 2, 16, QLatin1Char('0')));
            // Such a device takes its version from the meta data, not from what it stored.
            if (std::any_of(area.sectors.begin(), area.sectors.end(),
                            [&](const AreaHeader::Sector& s) { return plan.storesWrong(s.number); })) {
                pendingVersions[area.name] = area.version;
                log(QStringLiteral("fault: area %1 runs version %2 after the restart all the same").arg(area.name, area.version));
            }
        } else {
            // Only noted here; onRestart() makes it the running version. A second successful check
            // of the same area replaces the entry.
            pendingVersions[area.name] = area.version;
            log(QStringLiteral("area %1 verified, version %2 after restart").arg(area.name, area.version));
        }
    }
    reply(request, DeviceCodec::shortReply(kRepChecksum, QByteArray(1, static_cast<char>(status))), occurrence);
}

void VekDevice::saveFlash()
{
    QString why;
    // Without a file name the flash lives in memory only. A failed save is logged and does not
    // change the status of the reply.
    if (!cfg.flashFile.isEmpty() && !deviceFlash.save(cfg.flashFile, &why))
        log(why);
}
