#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class UpdateFile;

// Update files for the emulator tests: the six embedded ones and small
// synthetic ones laid out by the project's own file writer.
namespace UpdateFixture {

// File names under resources/updatefile/.
QStringList embeddedFiles();
std::unique_ptr<UpdateFile> loadEmbedded(const QString& fileName);

// Synthetic files: "tiny" (MAIN, sector 12 of 10 bytes, block size 8),
// "tinydice" (the same as area DICE), "twoareas" (BOOT and MAIN),
// "odd" (MAIN, sectors of 1000 and 1 bytes, block size 128).
std::unique_ptr<UpdateFile> synthetic(const QString& name);

// Every sector's data of every area, in ascending sector number.
QByteArray sectorData(const UpdateFile& file);

// Model slot for the model name of the file's first area ("VEK-KN" -> 5).
int slotOf(const UpdateFile& file);

} // namespace UpdateFixture
