#pragma once

#include <QByteArray>

class UFAreaData;
class UFData;
class UFSector;

// The bytes of every request, built apart from sending so that they can be
// checked without a port. An empty result means "send nothing".
namespace DeviceMessages {

// Largest message the output takes; a longer one could not be sent whole.
inline constexpr int kMaxMessageSize = 8192;

// Whole messages, F0 to F7.
QByteArray parameterMessage(int request, const QByteArray& data);
QByteArray bulkDumpMessage(int request, const QByteArray& data);
QByteArray modelIdMessage();

// Data that the command manager assembles from the update file model.
QByteArray metaDataPayload(const UFAreaData& area);          // [01] + packed meta data
QByteArray areaSettingData(const UFSector& sector);          // number, size, checksum
QByteArray sectorNumberData(const UFSector& sector);         // number
QByteArray blockPayload(const UFSector& sector, int blockSize, int block); // [05] + block no + packed block
QByteArray checksumData(const UFData& data, int areaIndex);  // 00 + area checksum
QByteArray compoundMetaDataPayload(const UFData& data);      // [03] + packed meta data of selected areas

// The data part of the request for (area index, sector, block);
// empty when the model does not hold what the request needs.
QByteArray requestData(const UFData& data, int request, int areaIndex, int sector, int block);

// The whole message of one request as the command manager would send it.
QByteArray requestMessage(const UFData& data, int request, int areaIndex, int sector, int block);
// The same into out, whose storage is used again; false, and out empty, for none.
bool writeRequestMessage(QByteArray& out, const UFData& data, int request, int areaIndex, int sector, int block);

} // namespace DeviceMessages
