/*
 * Builds outgoing device messages in two layers: payload functions turn areas and sectors of the
 * update model into 7-bit data, and message functions wrap that data in header, command and end
 * byte. requestMessage joins the layers: it looks up the request's form in the command table,
 * gathers the payload through requestData and picks the wrapper. Failure travels as an empty
 * array, so a payload function that lacks its input must return nothing at all, not a lone command
 * byte, for the bulk wrapper to refuse it.
 */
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

} // namespace

QByteArray parameterMessage(int request, const QByteArray& data)
{
    const CommandTable::Command* format = CommandTable::command(request);
    if (format == nullptr)
        return {};
    char formByte = kFormParameterRequest;
    if (format->form == CommandTable::Form::ParameterChange)
        formByte = kFormParameterChange;
    else if (format->form != CommandTable::Form::ParameterRequest)
        return {};
    // Empty data is refused only for requests that need it; the others go out as a bare command.
    if (format->needsData && data.isEmpty())
        return {};

    QByteArray message;
    message.append(kSysExStart).append(kManufacturer).append(formByte).append(kGroup);
    message.append(kModelUpdate).append(kAddressHigh).append(kAddressLow);
    message.append(static_cast<char>(format->commandByte));
    if (format->subByte != CommandTable::kNone)
        message.append(static_cast<char>(format->subByte));
    message.append(data);
    message.append(kSysExEnd);
    if (message.size() > kMaxMessageSize)
        return {};
    return message;
}

// The data must already start with its command byte and hold only 7-bit bytes, since it is copied
// unchanged between the address and the checksum.
QByteArray bulkDumpMessage(int request, const QByteArray& data)
{
    const CommandTable::Command* format = CommandTable::command(request);
    if (format == nullptr || format->form != CommandTable::Form::BulkDump || data.isEmpty())
        return {};
    const int count = data.size() + kCountOverData;
    // A count that does not fit two 7-bit bytes would go out wrong.
    if (count > kMaxCount)
        return {};

    QByteArray message;
    message.append(kSysExStart).append(kManufacturer).append(kFormBulk).append(kGroup);
    message.append(char(0)).append(char(0));
    message.append(kModelUpdate).append(kAddressHigh).append(kAddressLow);
    // The count goes high part first: 513 data bytes give 515 with the address, sent as 04 03.
    message[kCountPosition] = static_cast<char>((count >> 7) & 0x7F);
    message[kCountPosition + 1] = static_cast<char>(count & 0x7F);
    message.append(data);
    // The checksum is computed from the message itself, so address and data must be in place
    // first. It covers the bytes from the address to the last data byte, leaving out the count and
    // the model byte.
    message.append(static_cast<char>(SysExCodec::bulkChecksum(message.constData() + kCountedStart, count)));
    message.append(kSysExEnd);
    // This limit is the tighter one: framing adds 11 bytes, so data above 8181 bytes is refused
    // although its count would still fit.
    if (message.size() > kMaxMessageSize)
        return {};
    return message;
}

QByteArray modelIdMessage()
{
    QByteArray message;
    message.append(kSysExStart).append(kManufacturer).append(kFormParameterRequest).append(kGroup);
    // Unlike the other messages, this one has its own model byte and the address 00 00, so
    // parameterMessage cannot build it.
    message.append(kModelId).append(kAddressHigh).append(kAddressHigh).append(commandByte(eCmd_ModelId)).append(char(0));
    message.append(kSysExEnd);
    return message;
}

QByteArray metaDataPayload(const UFAreaData& area)
{
    // Without this test the command byte alone would make the payload non-empty, and an empty dump
    // would be sent.
    if (area.metaData.isEmpty())
        return {};
    return QByteArray(1, kMetaDataCommand) + SysExCodec::sevenBitPack(area.metaData);
}

QByteArray areaSettingData(const UFSector& sector)
{
    // Always ten bytes: three for the number, five for the size and two for the checksum.
    return SysExCodec::threeByteSplit(sector.number)
        + SysExCodec::fiveByteSplit(static_cast<quint32>(sector.dataSize))
        + SysExCodec::twoByteSplit(sector.checksum);
}

QByteArray sectorNumberData(const UFSector& sector)
{
    return SysExCodec::threeByteSplit(sector.number);
}

QByteArray blockPayload(const UFSector& sector, int blockSize, int block)
{
    if (sector.data.isEmpty() || blockSize <= 0 || block < 0)
        return {};
    const QByteArray bytes = sector.blockData(block, blockSize);
    if (bytes.isEmpty())
        return {};
    // Blocks are counted from 0 here but from 1 in the message: block 0 travels as 00 00 01 and
    // block 129 as 00 01 02.
    return QByteArray(1, kBlockCommand) + SysExCodec::threeByteSplit(static_cast<quint16>(block + 1))
        + SysExCodec::sevenBitPack(bytes);
}

QByteArray checksumData(const UFData& data, int areaIndex)
{
    const UFAreaData* area = areaAt(data, areaIndex);
    // A missing area counts as checksum 0, so the result is three bytes long in every case and
    // never means "send nothing".
    const quint8 checksum = area != nullptr ? SysExCodec::areaChecksum(*area) : 0;
    return QByteArray(1, kChecksumLead) + SysExCodec::twoByteSplit(checksum);
}

QByteArray compoundMetaDataPayload(const UFData& data)
{
    QByteArray payload(1, kCompoundMetaDataCommand);
    for (const UFAreaData* area : data.areas) {
        // Each area is packed on its own, so its padding ends before the next area's data begins.
        // With no area chosen, the command byte alone is returned.
        if (area != nullptr && area->selected && !area->metaData.isEmpty())
            payload += SysExCodec::sevenBitPack(area->metaData);
    }
    return payload;
}

QByteArray requestData(const UFData& data, int request, int areaIndex, int sector, int block)
{
    const UFAreaData* area = areaAt(data, areaIndex);
    const UFSector* entry = sectorAt(area, sector);
    switch (request) {
    case eCmd_MetaDataTransmit:
        return area != nullptr ? metaDataPayload(*area) : QByteArray();
    case eCmd_UpdateAreaSetting:
        return entry != nullptr ? areaSettingData(*entry) : QByteArray();
    case eCmd_UpdateDataTransmit:
        // Reading area->blockSize needs no test of its own: sectorAt gives null for a null area,
        // so a found entry proves that the area exists.
        return entry != nullptr ? blockPayload(*entry, area->blockSize, block) : QByteArray();
    case eCmd_SectorEraseAndUpdate:
    case eCmd_SectorErase:
    case eCmd_SectorUpdate:
        return entry != nullptr ? sectorNumberData(*entry) : QByteArray();
    case eCmd_ChecksumNotify:
        return checksumData(data, areaIndex);
    case eCmd_CompoundMetaDataTransmit:
        return compoundMetaDataPayload(data);
    default:
        return {};
    }
}

QByteArray requestMessage(const UFData& data, int request, int areaIndex, int sector, int block)
{
    const CommandTable::Command* format = CommandTable::command(request);
    if (format == nullptr)
        return {};
    // The payload may be empty here. The wrapper decides what that means: a bulk dump is refused,
    // a parameter message only if its table row needs data, and the model request ignores it.
    const QByteArray payload = requestData(data, request, areaIndex, sector, block);
    switch (format->form) {
    case CommandTable::Form::ParameterRequest:
    case CommandTable::Form::ParameterChange:
        return parameterMessage(request, payload);
    case CommandTable::Form::BulkDump:
        return bulkDumpMessage(request, payload);
    case CommandTable::Form::ModelId:
        return modelIdMessage();
    case CommandTable::Form::None:
        break;
    }
    return {};
}

} // namespace DeviceMessages
