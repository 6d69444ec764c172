#pragma once

// Request numbers. One number names a request, its reply, the NotifyEvent that
// carries the reply and the reqId of commandDone.
enum CommandId {
    eCmd_None = 0,
    eCmd_VersionNumber = 1,
    eCmd_UpdateModeEntry = 2,
    eCmd_PortSearch = 3,
    eCmd_ModelName = 4,
    eCmd_MetaDataTransmit = 5,
    eCmd_UpdateAreaSetting = 6,
    eCmd_UpdateDataTransmit = 7,
    eCmd_UpdateAreaStatus = 8,
    eCmd_SectorEraseAndUpdate = 9,
    eCmd_ChecksumNotify = 10,
    eCmd_Restart = 11,
    eCmd_CompoundMetaDataTransmit = 12,
    eCmd_SectorErase = 13,
    eCmd_SectorUpdate = 14,
    eCmd_ModelId = 15,
};
inline constexpr int kCommandCount = 16; // request numbers are 0..15

// What the dialog asked the command manager for.
enum TaskId {
    eTask_Identify = 0,
    eTask_VersionCheck = 1,
    eTask_Update = 2,
    eTask_Restart = 3,
};

// An expired time-out counts as a reply with this status.
inline constexpr unsigned char kTimeOutStatus = 255;
