/*
 * Works out the MIDI port names an emulated device appears under, and checks its settings. A slot
 * number selects a row of a fixed table; that row, the instance and the naming flags give the name
 * in one of three spellings. isValid() is the place where bad settings are reported: the naming
 * methods do not call it and fall back to slot 0 for an unknown slot.
 */
#include "DeviceConfig.h"

#include <array>

namespace {
struct ModelSlot
{
    const char* code;
    const char* name;
    // Kept as a character for the plain names; the ALSA and bridge names subtract '0' to get a
    // number.
    char portDigit; // last digit of the port name
};

// The position in this table is the slot number, so the order must not change. A missing row would
// still compile and leave null texts at the end.
constexpr std::array<ModelSlot, DeviceConfig::kLastSlot + 1> kSlots{{
    {"SERIES", "VEK Series", '1'},
    {"MX", "VEK-MX", '1'},
    {"ST", "VEK-ST", '1'},
    {"RN", "VEK-RN", '1'},
    {"LV", "VEK-LV", '1'},
    {"KN", "VEK-KN", '2'},
    {"BT", "VEK-BT", '2'},
}};

constexpr int kMaxVersionText = 8;
constexpr int kMaxAreaName = 8;
constexpr int kMaxAreas = 16;

// An unknown slot yields row 0, so the index stays inside the table even for settings that were
// not validated.
const ModelSlot& slotEntry(int slot)
{
    const bool known = slot >= DeviceConfig::kFirstSlot && slot <= DeviceConfig::kLastSlot;
    return kSlots[static_cast<std::size_t>(known ? slot : 0)];
}

QString portName(const ModelSlot& slot, int instance)
{
    // Instance 1 is "Maker Name-d"; instance k is "Maker Name k-d".
    const QString base = QStringLiteral("Arvendale ") + QString::fromLatin1(slot.name);
    if (instance <= DeviceConfig::kFirstInstance)
        return base + QLatin1Char('-') + QLatin1Char(slot.portDigit);
    return base + QLatin1Char(' ') + QString::number(instance) + QLatin1Char('-') + QLatin1Char(slot.portDigit);
}
// What RtMidi lists for a USB device on the ALSA sequencer: the client named
// after the product, its ports "<product> MIDI <n>", then the client and port
// numbers. Card clients are numbered in fours from 24.
// A re-enumerated card takes `showing` steps of kRenumberStep above that.
int cardClient(int instance, int showing)
{
    // Instances start at 1, so the first card gets 20 + 4 = 24. Instance 2 after one renumbering
    // gets 20 + 8 + 40 = 68. The step of 40 exceeds the 32 that separates instances 1 and 9, so
    // their numbers do not collide between showings.
    constexpr int kFirstCardClient = 20;
    constexpr int kClientStep = 4;
    constexpr int kRenumberStep = 40;
    return kFirstCardClient + kClientStep * instance + kRenumberStep * showing;
}

QString alsaPortName(const ModelSlot& slot, int instance, int showing)
{
    const QString product = QString::fromLatin1(slot.name);
    const int port = slot.portDigit - '0';
    // The last number is the port counted from 0: VEK-KN as instance 1, not renumbered, gives
    // "VEK-KN:VEK-KN MIDI 2 24:1".
    return QStringLiteral("%1:%1 MIDI %2 %3:%4").arg(product).arg(port).arg(cardClient(instance, showing)).arg(port - 1);
}

// Shared by bridgePortName() and hostOutputName(), which finds the direction by this exact text,
// spaces and colon included.
const QString kCapture = QStringLiteral(" (capture): ");
const QString kPlayback = QStringLiteral(" (playback): ");

// The host's input port of the bridge: the client "a2j", the sequencer's
// client name and number, the direction, the port.
QString bridgePortName(const ModelSlot& slot, int instance, int showing)
{
    const QString product = QString::fromLatin1(slot.name);
    // VEK-MX as instance 1 gives "a2j:VEK-MX [24] (capture): VEK-MX MIDI 1".
    return QStringLiteral("a2j:%1 [%2]%3%1 MIDI %4")
        .arg(product)
        .arg(cardClient(instance, showing))
        .arg(kCapture)
        .arg(slot.portDigit - '0');
}
} // namespace

// Stops at the first rule that fails; *why is written only then.
bool DeviceConfig::isValid(QString* why) const
{
    if (slot < kFirstSlot || slot > kLastSlot) {
        *why = QStringLiteral("model slot %1 is not 0 to 6").arg(slot);
        return false;
    }
    if (instance < kFirstInstance || instance > kLastInstance) {
        *why = QStringLiteral("instance %1 is not 1 to 9").arg(instance);
        return false;
    }
    if (areas.size() > kMaxAreas) {
        *why = QStringLiteral("more than %1 areas").arg(kMaxAreas);
        return false;
    }
    for (const Area& a : areas) {
        if (a.name.isEmpty() || a.name.size() > kMaxAreaName || a.version.size() > kMaxVersionText) {
            *why = QStringLiteral("area \"%1\" version \"%2\": names and versions are 1 to 8 characters")
                       .arg(a.name, a.version);
            return false;
        }
    }
    // 0 lies outside the instance range but is let through, so only other values are checked.
    if (returnInstance != 0 && (returnInstance < kFirstInstance || returnInstance > kLastInstance)) {
        *why = QStringLiteral("return instance %1 is not 1 to 9").arg(returnInstance);
        return false;
    }
    if (updateModeEntryMs < 0 || restartMs < 0) {
        *why = QStringLiteral("re-enumeration times must not be negative");
        return false;
    }
    return true;
}

QString DeviceConfig::modelName() const
{
    return QString::fromLatin1(slotEntry(slot).name);
}

QString DeviceConfig::normalPortName(int showing) const
{
    // Without newClientNumbers the name stays the same however often the device reappears. Plain
    // port names carry no client number and ignore this either way.
    const int renumbered = newClientNumbers ? showing : 0;
    // Bridge names win when both naming flags are set.
    if (bridgeNames)
        return bridgePortName(slotEntry(slot), instance, renumbered);
    return alsaNames ? alsaPortName(slotEntry(slot), instance, renumbered) : portName(slotEntry(slot), instance);
}

QString DeviceConfig::updatePortName(int showing) const
{
    const int renumbered = newClientNumbers ? showing : 0;
    // In update mode the instance is kept but the model is not: row 0 supplies both name and port
    // digit, so a VEK-KN moves from port 2 to port 1 of "VEK Series".
    if (bridgeNames)
        return bridgePortName(slotEntry(0), instance, renumbered);
    return alsaNames ? alsaPortName(slotEntry(0), instance, renumbered) : portName(slotEntry(0), instance);
}

QString DeviceConfig::hostOutputName(const QString& hostInputName)
{
    // A name without the capture text comes back unchanged, so names in the other two spellings
    // can be passed too.
    return QString(hostInputName).replace(kCapture, kPlayback);
}

int DeviceConfig::slotFor(const QString& model)
{
    bool isNumber = false;
    const int n = model.toInt(&isNumber);
    // Text that reads as a number is settled here and not looked up as a name: "7" gives -1.
    if (isNumber)
        return (n >= kFirstSlot && n <= kLastSlot) ? n : -1;
    for (std::size_t i = 0; i < kSlots.size(); ++i) {
        // Code and full name are equally good, in any case: "mx" and "vek-mx" both give 1.
        if (model.compare(QLatin1String(kSlots[i].code), Qt::CaseInsensitive) == 0
            || model.compare(QLatin1String(kSlots[i].name), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}
