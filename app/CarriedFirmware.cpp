/*
 * Loads each update file the catalogue lists and renders its areas as "name version" texts, which
 * versionText prints one line per model. Nothing is kept between calls, so each one reads the
 * files afresh.
 */
#include "CarriedFirmware.h"

#include "ModelCatalogue.h"
#include "UFAreaData.h"
#include "UpdateFile.h"
#include "VekVersion.h"

using namespace Qt::Literals::StringLiterals;

std::vector<CarriedFirmware> CarriedFirmware::all()
{
    std::vector<CarriedFirmware> carried;
    for (std::size_t slot = 0; slot < catalogue::modelSlotCount; ++slot) {
        if (!catalogue::carriesFirmware(int(slot)))
            continue;
        CarriedFirmware firmware;
        firmware.model = catalogue::modelNameTable[slot];
        UpdateFile file;
        firmware.intact = file.load(catalogue::updateFileTable[slot]);
        if (firmware.intact) {
            for (const UFAreaData* area : file.data.areas)
                firmware.areas << area->areaName + u' ' + area->version;
        }
        // A file that fails to load still gets its entry, with no areas, so that versionText can
        // report it as corrupted instead of leaving the model out.
        carried.push_back(firmware);
    }
    return carried;
}

QString CarriedFirmware::versionText(const char* program)
{
    QString text = QString::fromStdString(vek::versionLine(program)) + u"Firmware carried:\n"_s;
    for (const CarriedFirmware& firmware : all()) {
        text += u"  %1  %2\n"_s.arg(firmware.model.leftJustified(7),
                                    firmware.intact ? firmware.areas.join(u", "_s) : u"(update data is corrupted)"_s);
    }
    return text;
}
