// The transfer of the update task: meta data, then per sector its setting,
// its blocks, the device's status report and the erase and write, then the
// area checksum; area by area.
#include "CommandManager.h"

#include "UFAreaData.h"
#include "UFSector.h"

#include <QtDebug>

namespace {
// Matched without regard to case by isDiceArea; an area of this name has its sectors erased and
// written by two requests instead of one.
const QLatin1String kDiceAreaName("dice");
} // namespace

// Runs once the update task has read the version numbers. Only a file with more than one area
// (multiArea is 1) sends the compound meta data first; a single area starts at its own meta data.
void CommandManager::startTransfer()
{
    progressEnabled = true;
    sectorIndex = 0;
    progressValue = 0;
    // areaNo counts from 1, while areaAt, sectorAt and isDiceArea take an index from 0, hence the
    // areaNo - 1 in their calls.
    areaNo = firstSelectedArea();
    startProcess(multiArea == 1 ? eProcess_CompoundMetaDataTransmit : eProcess_MetaDataTransmit);
}

// Called for replies that the current transfer process reads.
void CommandManager::notifyTransfer(int cmdId, unsigned char status)
{
    // Any status but 0 is a failure, a time-out's kTimeOutStatus included. Meta data and checksum,
    // which the command table marks Again::Same, go through failUnlessLost; the steps that change
    // the device go through retryStep.
    const bool ok = status == 0;
    switch (processId) {
    case eProcess_CompoundMetaDataTransmit:
        if (!ok) {
            failUnlessLost(processId, status);
            return;
        }
        qDebug("<--- notify -- eCmd_CompoundMetaDataTransmit");
        sectorIndex = 0;
        retryCount = kStepRetries;
        // A listener may start another task from inside the report, so the next process starts
        // only when reportStep returns true. Otherwise this transfer would send into the newer
        // task's run.
        if (reportStep(cmdId))
            startProcess(eProcess_MetaDataTransmit);
        return;
    case eProcess_MetaDataTransmit:
        if (!ok) {
            failUnlessLost(processId, status);
            return;
        }
        qDebug("<--- notify -- eCmd_MetaDataTransmit");
        if (!reportStep(cmdId))
            return;
        sectorIndex = 0;
        retryCount = kStepRetries;
        startProcess(eProcess_UpdateAreaSettingRequest);
        return;
    case eProcess_UpdateAreaSettingRequest: {
        if (!ok) {
            retryStep(eProcess_UpdateAreaSettingRequest);
            return;
        }
        qDebug("<--- notify -- eCmd_UpdateAreaSetting");
        retryCount = kStepRetries;
        // A sector sent again after a failed status report also passes here, so it restarts at its
        // first block.
        blockIndex = 0;
        const UFAreaData* area = areaAt(areaNo - 1);
        sectorCount = area != nullptr ? area->sectors.size() : 0;
        const UFSector* sector = sectorAt(areaNo - 1, sectorIndex);
        blockCount = sector != nullptr ? sector->blockCount : 0;
        // Nothing to write would leave the step waiting for ever.
        if (sectorCount == 0 || blockCount <= 0) {
            failStep(cmdId);
            return;
        }
        if (reportStep(cmdId))
            startProcess(eProcess_UpdateDataTransmit);
        return;
    }
    case eProcess_UpdateDataTransmit:
        notifyBlock(status);
        return;
    case eProcess_UpdateAreaStatus:
        notifyAreaStatus(status);
        return;
    case eProcess_SectorEraseAndUpdateRequest:
    case eProcess_SectorUpdateRequest:
        notifySectorWritten(cmdId, status);
        return;
    case eProcess_SectorEraseRequest:
        if (!ok) {
            retryStep(eProcess_SectorEraseRequest);
            return;
        }
        qDebug("<--- notify -- eCmd_SectorErase");
        if (!reportStep(cmdId))
            return;
        retryCount = kStepRetries;
        startProcess(eProcess_SectorUpdateRequest);
        return;
    case eProcess_ChecksumNotify:
        notifyChecksum(status);
        return;
    default:
        return;
    }
}

void CommandManager::notifyBlock(unsigned char status)
{
    if (status != 0) {
        retryStep(eProcess_UpdateDataTransmit);
        return;
    }
    qDebug("<--- notify -- eCmd_UpdateDataTransmit");
    // sectorIndex equals sectorCount once the last sector is written; a block reply at that point
    // belongs to no sector and is dropped.
    if (sectorIndex >= sectorCount)
        return;
    emit updateDataTransmitted(areaNo, sectorIndex, blockIndex);
    if (!reportStep(eCmd_UpdateDataTransmit))
        return;
    // progressValue runs on across sectors and areas up to totalBlocks. Example: 8 blocks are
    // confirmed and the status fails; the 8 sent again leave the value at 8, and the next sector's
    // first block makes it 9.
    if (progressEnabled && progressValue < totalBlocks) {
        ++progressValue;
        emit progressValueChanged(progressValue);
    }
    ++blockIndex;
    retryCount = kStepRetries;
    // With blockCount 3, the replies for blocks 0 and 1 lead to another block; the one for block 2
    // raises blockIndex to 3 and the status report is awaited.
    startProcess(blockIndex < blockCount ? eProcess_UpdateDataTransmit : eProcess_UpdateAreaStatus);
}

// A failed status sends the whole sector again from its setting; its blocks
// do not count twice.
void CommandManager::notifyAreaStatus(unsigned char status)
{
    if (status != 0) {
        progressEnabled = false;
        qDebug("         --- NG");
        // startTask fills recoveryCount and a good status does not refill it, so failures in
        // different sectors draw on the same count. sectorIndex stays as it is, which makes the
        // setting request repeat this sector.
        if (recoveryCount > 0) {
            --recoveryCount;
            startProcess(eProcess_UpdateAreaSettingRequest);
        } else {
            reportFinal(true, eCmd_UpdateAreaStatus);
        }
        return;
    }
    qDebug("<--- notify -- eCmd_UpdateAreaStatus");
    if (!reportStep(eCmd_UpdateAreaStatus))
        return;
    progressEnabled = true;
    // Erasing and writing apart gives each request its own time-out, from the sector's erase time
    // or write time; the combined request waits for the sum of both.
    if (isDiceArea(areaNo - 1)) {
        retryCount = kStepRetries;
        startProcess(eProcess_SectorEraseRequest);
    } else {
        startProcess(eProcess_SectorEraseAndUpdateRequest);
    }
}

// The sector is written (request 9, or 14 after 13 in a dice area): on to
// the next sector or the area checksum.
void CommandManager::notifySectorWritten(int cmdId, unsigned char status)
{
    if (status != 0) {
        retryStep(cmdId);
        return;
    }
    qDebug(cmdId == eCmd_SectorUpdate ? "<--- notify -- eCmd_SectorUpdate" : "<--- notify -- eCmd_SectorEraseAndUpdate");
    if (!reportStep(cmdId))
        return;
    // Advances only after the write is confirmed, so every earlier retry still addresses the same
    // sector.
    ++sectorIndex;
    startProcess(sectorIndex < sectorCount ? eProcess_UpdateAreaSettingRequest : eProcess_ChecksumNotify);
}

void CommandManager::notifyChecksum(unsigned char status)
{
    if (status != 0) {
        failUnlessLost(eProcess_ChecksumNotify, status);
        return;
    }
    const int areaCount = updateFile.data.areas.size();
    // With three areas and the second not selected, areaNo goes from 1 to 3. If the third is not
    // selected either, nextSelectedArea gives 4, past areaCount, and the task ends with success.
    if (multiArea == 1 && areaNo < areaCount) {
        areaNo = nextSelectedArea();
        if (areaNo <= areaCount) {
            sectorIndex = 0;
            retryCount = kStepRetries;
            startProcess(eProcess_MetaDataTransmit);
            return;
        }
    }
    reportFinal(false, eCmd_ChecksumNotify);
}

// ---- areas ----

int CommandManager::firstSelectedArea() const
{
    // Returns a 1-based number. With no areas (1) or none selected (size + 1), areaAt(areaNo - 1)
    // gives nullptr.
    const QVector<UFAreaData*>& areas = updateFile.data.areas;
    if (areas.isEmpty())
        return 1;
    for (int i = 0; i < areas.size(); ++i) {
        if (areas[i]->selected)
            return i + 1;
    }
    return areas.size() + 1;
}

int CommandManager::nextSelectedArea() const
{
    const QVector<UFAreaData*>& areas = updateFile.data.areas;
    if (areaNo >= areas.size())
        return areaNo + 1;
    // areaNo is 1-based, so index areaNo is the area after the current one.
    for (int i = qMax(areaNo, 0); i < areas.size(); ++i) {
        if (areas[i]->selected)
            return i + 1;
    }
    return areas.size() + 1;
}

bool CommandManager::isDiceArea(int areaIndex) const
{
    const UFAreaData* area = areaAt(areaIndex);
    return area != nullptr && area->areaName.compare(kDiceAreaName, Qt::CaseInsensitive) == 0;
}

// Blocks in the areas before the current one: areas of 10 and 6 blocks have offsets 0 and 10, so
// areaNo 2 gives 10. An areaNo below 1 counts as the first area, and one past the list gives 0.
int CommandManager::areaBlockOffset() const
{
    return areaBlockOffsets.value(areaNo < 1 ? 0 : areaNo - 1, 0);
}

const UFAreaData* CommandManager::areaAt(int areaIndex) const
{
    const QVector<UFAreaData*>& areas = updateFile.data.areas;
    return areaIndex >= 0 && areaIndex < areas.size() ? areas[areaIndex] : nullptr;
}

// Here sector is the position in the area's list, not the sector number that the file gives and
// the device echoes.
const UFSector* CommandManager::sectorAt(int areaIndex, int sector) const
{
    const UFAreaData* area = areaAt(areaIndex);
    return area != nullptr && sector >= 0 && sector < area->sectors.size() ? area->sectors[sector] : nullptr;
}
