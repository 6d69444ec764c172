#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An update data file as the least host needs it: per area its header (the
// meta data), name, block size and sectors.
class LeastUpdateFile
{
public:
    struct Sector
    {
        std::uint16_t number = 0;
        int eraseAndWriteMs = 0;
        int eraseMs = 0;
        int writeMs = 0;
        std::uint8_t checksum = 0;
        std::vector<std::uint8_t> data;
    };
    struct Area
    {
        std::string name;
        std::string version;
        std::vector<std::uint8_t> header;
        std::size_t blockSize = 0;
        std::vector<Sector> sectors;
        std::uint8_t checksum = 0; // of all its sector data
    };

    // False with the reason when the file cannot be read or is not whole.
    bool load(const std::string& path, std::string* why);
    const std::vector<Area>& areas() const { return m_areas; }

private:
    std::vector<Area> m_areas;
};
