/*
 * Turns port names into table indexes, slots and instance numbers, and a slot with an instance
 * back into a name, all by reading the text of the catalogue's entries. No second table maps an
 * entry to its slot or instance, so the lookups depend on how the names are spelled. The
 * static_asserts hold the base names to that spelling at build time.
 */
#include "ModelCatalogue.h"

#include <algorithm>
#include <string_view>

// Compile-time cross-checks between the tables: an edit that breaks the link
// between a slot's port name, model name and files fails the build.
namespace catalogue {
namespace {

constexpr std::string_view view(QLatin1StringView s)
{
    return std::string_view(s.data(), static_cast<std::size_t>(s.size()));
}

constexpr std::string_view portPrefix = "Arvendale ";

// Base port name of a slot: "Arvendale " + model name + "-" + one digit.
constexpr bool basePortNameMatchesModel(std::size_t slot)
{
    const std::string_view port = view(portNameTable[slot]);
    const std::string_view model = view(modelNameTable[slot]);
    const std::size_t suffixLength = 2; // "-1" or "-2"
    // The length is compared first so that the later pieces are cut inside the string. For slot 1,
    // "Arvendale " (10) + "VEK-MX" (6) + 2 makes 18, the length of "Arvendale VEK-MX-1".
    return port.size() == portPrefix.size() + model.size() + suffixLength
        && port.substr(0, portPrefix.size()) == portPrefix
        && port.substr(portPrefix.size(), model.size()) == model
        && port[port.size() - 2] == '-'
        && (port.back() == '1' || port.back() == '2');
}

constexpr bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

constexpr bool slotTablesConsistent()
{
    if (!updateFileTable[0].isEmpty())
        return false;
    for (std::size_t slot = 0; slot < modelSlotCount; ++slot) {
        if (!basePortNameMatchesModel(slot) || !startsWith(view(modelIconTable[slot]), ":/image/"))
            return false;
        if (slot > 0 && !startsWith(view(updateFileTable[slot]), ":/updatefile/"))
            return false;
    }
    return true;
}

constexpr bool portNamesDistinct()
{
    // portNameIndexOf returns the first match, so a second copy of a name could never be found.
    for (std::size_t i = 0; i < portNameCount; ++i)
        for (std::size_t j = i + 1; j < portNameCount; ++j)
            if (view(portNameTable[i]) == view(portNameTable[j]))
                return false;
    return true;
}

static_assert(slotTablesConsistent(), "slot tables disagree");
static_assert(portNamesDistinct(), "a port name is listed twice");
static_assert(!isModelSlot(-1) && isModelSlot(0) && isModelSlot(6) && !isModelSlot(7));
static_assert(!carriesFirmware(0) && carriesFirmware(1) && carriesFirmware(6) && !carriesFirmware(7));

} // namespace
} // namespace catalogue

namespace catalogue {

int portNameIndexOf(const QString& portName)
{
    const auto it = std::find_if(portNameTable.begin(), portNameTable.end(),
                                 [&](QLatin1StringView entry) { return portName.contains(entry, Qt::CaseInsensitive); });
    return it == portNameTable.end() ? -1 : int(it - portNameTable.begin());
}

int slotOfPortName(QLatin1StringView entry)
{
    // The loop stops above slot 0: an entry that carries none of the other model names is a series
    // name.
    for (std::size_t slot = modelSlotCount - 1; slot > 0; --slot) {
        if (entry.contains(modelNameTable[slot]))
            return int(slot);
    }
    return 0;
}

int instanceOfPortName(QLatin1StringView entry)
{
    // "... k-d": a blank, the instance digit, a hyphen and the last digit.
    constexpr qsizetype kNumberedTail = 4;
    // In "Arvendale VEK-KN 3-2" the fourth character from the end is the blank and the next one
    // gives 3; in "Arvendale VEK-KN-2" it is K, so the instance is 1.
    if (entry.size() > kNumberedTail && entry.at(entry.size() - kNumberedTail) == u' ')
        return entry.at(entry.size() - kNumberedTail + 1).toLatin1() - '0';
    return 1;
}

QString instancePortName(int slot, int instance)
{
    if (!isModelSlot(slot))
        return {};
    const auto it = std::find_if(portNameTable.begin(), portNameTable.end(), [&](QLatin1StringView entry) {
        return slotOfPortName(entry) == slot && instanceOfPortName(entry) == instance;
    });
    return it == portNameTable.end() ? QString() : QString(*it);
}

int portNumberOfSlot(int slot)
{
    if (!isModelSlot(slot))
        return 0;
    // Slot s is also the index of its base name, whose last character the checks above hold to 1
    // or 2: slot 5 gives 2.
    const QLatin1StringView base = portNameTable[std::size_t(slot)];
    return base.back().toLatin1() - '0';
}

} // namespace catalogue
