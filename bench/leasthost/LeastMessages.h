#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The device messages the least host sends, and the replies it reads.
class LeastMessages
{
public:
    using Bytes = std::vector<std::uint8_t>;
    // The request numbers of the protocol.
    enum Request : int {
        VersionNumber = 1,
        UpdateModeEntry = 2,
        ModelName = 4,
        MetaData = 5,
        AreaSetting = 6,
        DataTransmit = 7,
        AreaStatus = 8,
        EraseAndUpdate = 9,
        Checksum = 10,
        Restart = 11,
        CompoundMetaData = 12,
        SectorErase = 13,
        SectorUpdate = 14,
        ModelId = 15,
    };

    // A parameter request: the command byte, then data.
    static Bytes parameter(std::uint8_t command, const Bytes& data);
    static Bytes checksumNotify(std::uint8_t areaChecksum);
    static Bytes modelId();
    // A bulk dump: the command byte, then data.
    static Bytes bulk(std::uint8_t command, const Bytes& data);
    static void pack(const std::uint8_t* data, std::size_t length, Bytes* to);
    static void split(std::uint32_t value, int bytes, Bytes* to);

    struct Reply
    {
        int request = 0; // 0: not a reply
        std::uint8_t status = 0;
    };
    static Reply read(const Bytes& message);
    // The (area name, version) entries of a version reply.
    static std::vector<std::pair<std::string, std::string>> versions(const Bytes& message);
};
