// Feeds arbitrary bytes to the update file loader: it must never read outside
// them, and whatever it accepts must hold the model's invariants.
#include "UFAreaData.h"
#include "UFSector.h"
#include "UpdateFile.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qInstallMessageHandler(quiet);
    UpdateFile file;
    const bool loaded = file.parse(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (file.data.areaCount != file.data.areas.size())
        std::abort();
    for (const UFAreaData* area : file.data.areas) {
        if (area->sectors.size() != area->sectorCount || area->metaData.size() != area->headerSize)
            std::abort();
        for (const UFSector* sector : area->sectors) {
            qint64 total = 0;
            for (int k = 0; k < sector->blockCount; ++k)
                total += sector->blockData(k, area->blockSize).size();
            if (sector->data.size() != sector->dataSize || total != sector->dataSize)
                std::abort();
        }
    }
    file.clear();
    Q_UNUSED(loaded);
    return 0;
}
