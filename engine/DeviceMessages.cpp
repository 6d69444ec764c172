#include "DeviceMessages.h"

#include "CommandTable.h"
#include "SysExCodec.h"
#include "UFAreaData.h"
#include "UFData.h"
#include "UFSector.h"

#include <array>

namespace DeviceMessages {
namespace {

constexpr char kSysExStart = char(0xF0);
constexpr char kSysExEnd = char(0xF7);
constexpr char kManufacturer = 0x43;
constexpr char kGroup = 0x3E;
constexpr char kFormBulk = 0x00;
constexpr char kFormParameterChange = 0x10;
constexpr char kFormParameterRequest = 0x30;
constexpr char kModelUpdate = 0x14;
constexpr char kModelId = 0x18;
constexpr char kAddressHigh = 0x00;
constexpr char kAddressLow = 0x70;
constexpr int kCountPosition = 4;
constexpr int kCountedStart = 7;    // first address byte of a bulk dump
constexpr int kCountOverData = 2;   // the two address bytes
constexpr int kMaxCount = 0x3FFF;   // two 7-bit bytes

// The command byte of a request, from the command table.
constexpr char commandByte(int request)
{
    // The index is not range-checked here, so pass only request numbers that the table holds.
    return static_cast<char>(CommandTable::kCommands[static_cast<std::size_t>(request)].commandByte);
}
// In a bulk dump the command byte is the first payload byte, not part of the header, so the
// payload functions put it in themselves.
constexpr char kMetaDataCommand = commandByte(eCmd_MetaDataTransmit);
constexpr char kCompoundMetaDataCommand = commandByte(eCmd_CompoundMetaDataTransmit);
constexpr char kBlockCommand = commandByte(eCmd_UpdateDataTransmit);
constexpr char kChecksumLead = 0x00;

// Turns a bad index into null. The list may also hold null entries, so callers test the result
// either way.
const UFAreaData* areaAt(const UFData& data, int index)
{
    if (index < 0 || index >= data.areas.size())
        return nullptr;
    return data.areas[index];
}

const UFSector* sectorAt(const UFAreaData* area, int index)
{
    if (area == nullptr || index < 0 || index >= area->sectors.size())
        return nullptr;
    return area->sectors[index];
}

// Each data part appended to out; false when the model does not hold it.
bool appendMetaData(QByteArray& out, const UFAreaData& area)
{
    if (area.metaData.isEmpty())
        return false;
    out.append(kMetaDataCommand);
    SysExCodec::appendSevenBitPacked(out, area.metaData.constData(), area.metaData.size());
    return true;
}

void appendAreaSetting(QByteArray& out, const UFSector& sector)
{
    SysExCodec::appendSplit(out, sector.number, 3);
    SysExCodec::appendSplit(out, static_cast<quint32>(sector.dataSize), 5);
    SysExCodec::appendSplit(out, sector.checksum, 2);
}

void appendSectorNumber(QByteArray& out, const UFSector& sector)
{
    SysExCodec::appendSplit(out, sector.number, 3);
}

// The block's bytes are read where the sector holds them, as UFSector::blockData cuts them.
bool appendBlock(QByteArray& out, const UFSector& sector, int blockSize, int block)
{
    if (sector.data.isEmpty() || blockSize <= 0 || block < 0)
        return false;
    const qint64 start = static_cast<qint64>(block) * blockSize;
    if (start >= sector.data.size())
        return false;
    const qsizetype length = qMin<qint64>(blockSize, sector.data.size() - start);
    out.append(kBlockCommand);
    SysExCodec::appendSplit(out, static_cast<quint16>(block + 1), 3);
    SysExCodec::appendSevenBitPacked(out, sector.data.constData() + start, length);
    return true;
}

void appendChecksum(QByteArray& out, const UFData& data, int areaIndex)
{
    const UFAreaData* area = areaAt(data, areaIndex);
    const quint8 checksum = area != nullptr ? SysExCodec::areaChecksum(*area) : 0;
    out.append(kChecksumLead);
    SysExCodec::appendSplit(out, checksum, 2);
}

void appendCompoundMetaData(QByteArray& out, const UFData& data)
{
    out.append(kCompoundMetaDataCommand);
    for (const UFAreaData* area : data.areas) {
        if (area != nullptr && area->selected && !area->metaData.isEmpty())
            SysExCodec::appendSevenBitPacked(out, area->metaData.constData(), area->metaData.size());
    }
}

// The data part of the request for (area index, sector, block); false when
// the model does not hold what the request needs.
bool appendRequestData(QByteArray& out, const UFData& data, int request, int areaIndex, int sector, int block)
{
    const UFAreaData* area = areaAt(data, areaIndex);
    const UFSector* entry = sectorAt(area, sector);
    switch (request) {
    case eCmd_MetaDataTransmit:
        return area != nullptr && appendMetaData(out, *area);
    case eCmd_UpdateAreaSetting:
        if (entry == nullptr)
            return false;
        appendAreaSetting(out, *entry);
        return true;
    case eCmd_UpdateDataTransmit:
        return entry != nullptr && appendBlock(out, *entry, area->blockSize, block);
    case eCmd_SectorEraseAndUpdate:
    case eCmd_SectorErase:
    case eCmd_SectorUpdate:
        if (entry == nullptr)
            return false;
        appendSectorNumber(out, *entry);
        return true;
    case eCmd_ChecksumNotify:
        appendChecksum(out, data, areaIndex);
        return true;
    case eCmd_CompoundMetaDataTransmit:
        appendCompoundMetaData(out, data);
        return true;
    default:
        return false;
    }
}

bool failed(QByteArray& out)
{
    out.resize(0);
    return false;
}

// The frames of the two forms around the data part that `fill` appends, in
// out, whose storage is used again. False, and out empty, for no message.
template <typename Fill>
bool frameParameter(QByteArray& out, int request, Fill fill)
{
    out.resize(0);
    const CommandTable::Command* format = CommandTable::command(request);
    if (format == nullptr)
        return false;
    char formByte = kFormParameterRequest;
    if (format->form == CommandTable::Form::ParameterChange)
        formByte = kFormParameterChange;
    else if (format->form != CommandTable::Form::ParameterRequest)
        return false;
    out.append(kSysExStart).append(kManufacturer).append(formByte).append(kGroup);
    out.append(kModelUpdate).append(kAddressHigh).append(kAddressLow);
    out.append(static_cast<char>(format->commandByte));
    if (format->subByte != CommandTable::kNone)
        out.append(static_cast<char>(format->subByte));
    const qsizetype header = out.size();
    fill(out);
    if (format->needsData && out.size() == header)
        return failed(out);
    out.append(kSysExEnd);
    if (out.size() > kMaxMessageSize)
        return failed(out);
    return true;
}

template <typename Fill>
bool frameBulk(QByteArray& out, int request, Fill fill)
{
    out.resize(0);
    const CommandTable::Command* format = CommandTable::command(request);
    if (format == nullptr || format->form != CommandTable::Form::BulkDump)
        return false;
    out.append(kSysExStart).append(kManufacturer).append(kFormBulk).append(kGroup);
    out.append(char(0)).append(char(0));
    out.append(kModelUpdate).append(kAddressHigh).append(kAddressLow);
    const qsizetype header = out.size();
    fill(out);
    const qsizetype dataSize = out.size() - header;
    const qsizetype count = dataSize + kCountOverData;
    // A count that does not fit two 7-bit bytes would go out wrong.
    if (dataSize == 0 || count > kMaxCount)
        return failed(out);
    out[kCountPosition] = static_cast<char>((count >> 7) & 0x7F);
    out[kCountPosition + 1] = static_cast<char>(count & 0x7F);
    out.append(static_cast<char>(SysExCodec::bulkChecksum(out.constData() + kCountedStart, int(count))));
    out.append(kSysExEnd);
    if (out.size() > kMaxMessageSize)
        return failed(out);
    return true;
}

void appendModelId(QByteArray& out)
{
    out.resize(0);
    out.append(kSysExStart).append(kManufacturer).append(kFormParameterRequest).append(kGroup);
    out.append(kModelId).append(kAddressHigh).append(kAddressHigh).append(commandByte(eCmd_ModelId)).append(char(0));
    out.append(kSysExEnd);
}

} // namespace

QByteArray parameterMessage(int request, const QByteArray& data)
{
    QByteArray message;
    frameParameter(message, request, [&](QByteArray& out) { out.append(data); });
    return message;
}

QByteArray bulkDumpMessage(int request, const QByteArray& data)
{
    QByteArray message;
    frameBulk(message, request, [&](QByteArray& out) { out.append(data); });
    return message;
}

QByteArray modelIdMessage()
{
    QByteArray message;
    appendModelId(message);
    return message;
}

QByteArray metaDataPayload(const UFAreaData& area)
{
    QByteArray out;
    appendMetaData(out, area);
    return out;
}

QByteArray areaSettingData(const UFSector& sector)
{
    QByteArray out;
    appendAreaSetting(out, sector);
    return out;
}

QByteArray sectorNumberData(const UFSector& sector)
{
    QByteArray out;
    appendSectorNumber(out, sector);
    return out;
}

QByteArray blockPayload(const UFSector& sector, int blockSize, int block)
{
    QByteArray out;
    appendBlock(out, sector, blockSize, block);
    return out;
}

QByteArray checksumData(const UFData& data, int areaIndex)
{
    QByteArray out;
    appendChecksum(out, data, areaIndex);
    return out;
}

QByteArray compoundMetaDataPayload(const UFData& data)
{
    QByteArray out;
    appendCompoundMetaData(out, data);
    return out;
}

QByteArray requestData(const UFData& data, int request, int areaIndex, int sector, int block)
{
    QByteArray out;
    if (!appendRequestData(out, data, request, areaIndex, sector, block))
        return {};
    return out;
}

bool writeRequestMessage(QByteArray& out, const UFData& data, int request, int areaIndex, int sector, int block)
{
    const CommandTable::Command* format = CommandTable::command(request);
    if (format == nullptr)
        return failed(out);
    const auto fill = [&](QByteArray& o) { appendRequestData(o, data, request, areaIndex, sector, block); };
    switch (format->form) {
    case CommandTable::Form::ParameterRequest:
    case CommandTable::Form::ParameterChange:
        return frameParameter(out, request, fill);
    case CommandTable::Form::BulkDump:
        return frameBulk(out, request, fill);
    case CommandTable::Form::ModelId:
        appendModelId(out);
        return true;
    case CommandTable::Form::None:
        break;
    }
    return failed(out);
}

QByteArray requestMessage(const UFData& data, int request, int areaIndex, int sector, int block)
{
    QByteArray message;
    writeRequestMessage(message, data, request, areaIndex, sector, block);
    return message;
}

} // namespace DeviceMessages
