#include "ReplyFormat.h"

#include "EngineIds.h"
#include "SysExCodec.h"

namespace ReplyFormat {
namespace {

constexpr unsigned char kSysExStart = 0xF0;
constexpr unsigned char kSysExEnd = 0xF7;
constexpr unsigned char kStatusOk = 0x00;
constexpr unsigned char kManufacturer = 0x43;
constexpr unsigned char kGroup = 0x3E;
constexpr unsigned char kModelUpdate = 0x14;
constexpr unsigned char kModelId = 0x18;
constexpr unsigned char kAddressHigh = 0x00;
constexpr unsigned char kAddressLow = 0x70;
constexpr int kFormBulk = 0x0;
constexpr int kFormParameterChange = 0x1;
constexpr int kFormBulkNoCount = 0x2;
constexpr int kFormParameterRequest = 0x3;
constexpr int kShortCommandAt = 7;
constexpr int kCountBytes = 2;

// Absolute positions of the reply fields.
constexpr int kShortEchoAt = 9;
constexpr int kModelIdAt = 8;
constexpr int kModelNameAt = 9;
constexpr int kModelNameWidth = 16;
constexpr int kVersionListAt = 9;
constexpr int kVersionFixedLength = 10;
constexpr int kVersionEntrySize = 16;
constexpr int kVersionFieldWidth = 8;
constexpr int kReportValue32At = 12;
constexpr int kReportValue8At = 17;
constexpr int kBulkEchoAt = 11;

// A status is a 7-bit data byte: the end byte F7 in its place is no status.
bool holdsDataByte(const unsigned char* data, int length, int at)
{
    constexpr unsigned char kDataBits = 0x7F;
    return at < length && data[at] <= kDataBits;
}

int formOf(const unsigned char* data)
{
    return data[2] >> 4;
}

// ASCII text ending at its first 00 or at the end of its field.
QString fixedText(const unsigned char* field, int width)
{
    int size = 0;
    while (size < width && field[size] != 0)
        ++size;
    return QString::fromLatin1(reinterpret_cast<const char*>(field), size);
}

QList<AreaVersion> versionList(const unsigned char* data, int length)
{
    QList<AreaVersion> list;
    const int entries = length > kVersionFixedLength ? (length - kVersionFixedLength) / kVersionEntrySize : 0;
    for (int i = 0; i < entries; ++i) {
        const unsigned char* entry = data + kVersionListAt + i * kVersionEntrySize;
        list.append({fixedText(entry, kVersionFieldWidth), fixedText(entry + kVersionFieldWidth, kVersionFieldWidth)});
    }
    return list;
}

} // namespace

bool isShortForm(const unsigned char* data, int length)
{
    if (data == nullptr || length < kShortMinLength)
        return false;
    const int form = formOf(data);
    return (form == kFormParameterChange || form == kFormParameterRequest) && data[3] == kGroup
        && (data[4] == kModelUpdate || data[4] == kModelId);
}

int shortFormRequest(const unsigned char* data, int length)
{
    if (!isShortForm(data, length))
        return 0;
    return CommandTable::replyRequest(CommandTable::ReplyForm::Short, data[kShortCommandAt]);
}

int bulkFormRequest(const unsigned char* data, int length)
{
    if (data == nullptr || length < kBulkMinLength)
        return 0;
    if (data[0] != kSysExStart || data[1] != kManufacturer || data[3] != kGroup)
        return 0;
    int at = 4;
    const int form = formOf(data);
    if (form == kFormBulk)
        at += kCountBytes;
    else if (form != kFormBulkNoCount)
        return 0;
    // at + 3 is at most 9, inside the minimum length.
    if (data[at] != kModelUpdate || data[at + 1] != kAddressHigh || data[at + 2] != kAddressLow)
        return 0;
    return CommandTable::replyRequest(CommandTable::ReplyForm::Bulk, data[at + 3]);
}

int replyLength(int request)
{
    const CommandTable::Command* row = CommandTable::command(request);
    if (row == nullptr || row->replyForm == CommandTable::ReplyForm::None)
        return kNoDecoder;
    return row->replyLength;
}

DeviceReply decode(int request, const unsigned char* data, int length, bool readVersionEntries)
{
    DeviceReply reply;
    reply.cmdId = request;
    const CommandTable::Command* row = CommandTable::command(request);
    if (data == nullptr || length <= 0 || row == nullptr || row->replyForm == CommandTable::ReplyForm::None)
        return reply;

    // A bulk reply without count bytes has every field two places earlier.
    const int shift = row->replyForm == CommandTable::ReplyForm::Bulk && length > 2 && formOf(data) == kFormBulkNoCount
                          ? -kCountBytes
                          : 0;
    // A reply of its form is whole (it ends in F7) and as long as its table
    // says. A whole reply of another length may still tell of a failure where
    // its status lies; one cut short (the first 1024 bytes of a longer one)
    // tells nothing. Neither confirms a step or carries a value: a device's
    // extra bytes must not make a step succeed.
    const bool whole = data[length - 1] == kSysExEnd;
    const bool ofItsForm = whole && (row->replyLength == kAnyLength || length == row->replyLength + shift);
    if (row->statusAt != CommandTable::kNone) {
        if (!holdsDataByte(data, length, row->statusAt + shift)) {
            reply.confirms = false;
            return reply;
        }
        reply.status = data[row->statusAt + shift];
    }
    if (!ofItsForm) {
        reply.confirms = whole && row->statusAt != CommandTable::kNone && reply.status != kStatusOk;
        return reply;
    }
    if (request == eCmd_VersionNumber) {
        // While an update runs the list stays as it was; the status counts.
        if (readVersionEntries)
            reply.versions = versionList(data, length);
        return reply;
    }

    switch (request) {
    case eCmd_ModelId:
        reply.modelId = data[kModelIdAt];
        break;
    case eCmd_ModelName:
        reply.modelName = fixedText(data + kModelNameAt, kModelNameWidth);
        break;
    case eCmd_UpdateAreaSetting:
    case eCmd_SectorErase:
    case eCmd_SectorUpdate:
    case eCmd_SectorEraseAndUpdate:
        reply.echoedSector = SysExCodec::threeByteJoin(data + kShortEchoAt);
        break;
    case eCmd_UpdateAreaStatus:
        reply.reportedSector = SysExCodec::threeByteJoin(data + kShortEchoAt);
        reply.reportedValue32 = SysExCodec::fiveByteJoin(data + kReportValue32At);
        reply.reportedValue8 = SysExCodec::twoByteJoin(data + kReportValue8At);
        break;
    case eCmd_UpdateDataTransmit:
        reply.echoedBlock = SysExCodec::threeByteJoin(data + kBulkEchoAt + shift);
        break;
    default:
        break;
    }
    return reply;
}

} // namespace ReplyFormat
