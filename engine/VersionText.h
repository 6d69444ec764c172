#pragma once

#include <QString>

// Version texts as the device and the update files write them.
namespace VersionText {

// Only the digit before the first dot and up to two digits after it count
// ("V1.00" gives 1 and 0, "12.34" gives 2 and 34).
bool parse(const QString& text, int* major, int* minor);

// Equal when both read and their numbers agree, or when their texts do.
bool same(const QString& device, const QString& file);

} // namespace VersionText
