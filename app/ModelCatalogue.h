#pragma once

#include <QLatin1StringView>
#include <QString>

#include <array>
#include <cstddef>

// Fixed knowledge that ties the device models to the embedded data. Everything
// here is constant-initialised, so it is valid before main() and in any static
// initialiser, and converts implicitly to QString where one is needed.
//
// The names live in a namespace so that `windowIcon` cannot be shadowed by
// QWidget::windowIcon() inside the dialog's member functions.
namespace catalogue {

using namespace Qt::Literals::StringLiterals;

inline constexpr std::size_t portNameCount = 63;
inline constexpr std::size_t modelSlotCount = 7;

// Port name search texts, matched as case-insensitive substrings. The search
// takes the first index that matches, so the order matters: index s < 7 is the
// base port name of model slot s, and numbered LV 2 to 4 stand before the
// generic numbered entries.
inline constexpr std::array<QLatin1StringView, portNameCount> portNameTable{
    "Arvendale VEK Series-1"_L1,
    "Arvendale VEK-MX-1"_L1,
    "Arvendale VEK-ST-1"_L1,
    "Arvendale VEK-RN-1"_L1,
    "Arvendale VEK-LV-1"_L1,
    "Arvendale VEK-KN-2"_L1,
    "Arvendale VEK-BT-2"_L1,
    "Arvendale VEK-LV 2-1"_L1,
    "Arvendale VEK-LV 3-1"_L1,
    "Arvendale VEK-LV 4-1"_L1,
    "Arvendale VEK Series 2-1"_L1,
    "Arvendale VEK Series 3-1"_L1,
    "Arvendale VEK Series 4-1"_L1,
    "Arvendale VEK Series 5-1"_L1,
    "Arvendale VEK Series 6-1"_L1,
    "Arvendale VEK Series 7-1"_L1,
    "Arvendale VEK Series 8-1"_L1,
    "Arvendale VEK Series 9-1"_L1,
    "Arvendale VEK-MX 2-1"_L1,
    "Arvendale VEK-MX 3-1"_L1,
    "Arvendale VEK-MX 4-1"_L1,
    "Arvendale VEK-MX 5-1"_L1,
    "Arvendale VEK-MX 6-1"_L1,
    "Arvendale VEK-MX 7-1"_L1,
    "Arvendale VEK-MX 8-1"_L1,
    "Arvendale VEK-MX 9-1"_L1,
    "Arvendale VEK-ST 2-1"_L1,
    "Arvendale VEK-ST 3-1"_L1,
    "Arvendale VEK-ST 4-1"_L1,
    "Arvendale VEK-ST 5-1"_L1,
    "Arvendale VEK-ST 6-1"_L1,
    "Arvendale VEK-ST 7-1"_L1,
    "Arvendale VEK-ST 8-1"_L1,
    "Arvendale VEK-ST 9-1"_L1,
    "Arvendale VEK-RN 2-1"_L1,
    "Arvendale VEK-RN 3-1"_L1,
    "Arvendale VEK-RN 4-1"_L1,
    "Arvendale VEK-RN 5-1"_L1,
    "Arvendale VEK-RN 6-1"_L1,
    "Arvendale VEK-RN 7-1"_L1,
    "Arvendale VEK-RN 8-1"_L1,
    "Arvendale VEK-RN 9-1"_L1,
    "Arvendale VEK-LV 5-1"_L1,
    "Arvendale VEK-LV 6-1"_L1,
    "Arvendale VEK-LV 7-1"_L1,
    "Arvendale VEK-LV 8-1"_L1,
    "Arvendale VEK-LV 9-1"_L1,
    "Arvendale VEK-KN 2-2"_L1,
    "Arvendale VEK-KN 3-2"_L1,
    "Arvendale VEK-KN 4-2"_L1,
    "Arvendale VEK-KN 5-2"_L1,
    "Arvendale VEK-KN 6-2"_L1,
    "Arvendale VEK-KN 7-2"_L1,
    "Arvendale VEK-KN 8-2"_L1,
    "Arvendale VEK-KN 9-2"_L1,
    "Arvendale VEK-BT 2-2"_L1,
    "Arvendale VEK-BT 3-2"_L1,
    "Arvendale VEK-BT 4-2"_L1,
    "Arvendale VEK-BT 5-2"_L1,
    "Arvendale VEK-BT 6-2"_L1,
    "Arvendale VEK-BT 7-2"_L1,
    "Arvendale VEK-BT 8-2"_L1,
    "Arvendale VEK-BT 9-2"_L1,
};

// Indexed by the model number the device reports. Slot 0 is the generic series
// entry a device shows in update mode: it has no firmware of its own, so its
// empty file path makes it no model to update (carriesFirmware below).
inline constexpr std::array<QLatin1StringView, modelSlotCount> modelNameTable{
    "VEK Series"_L1,
    "VEK-MX"_L1,
    "VEK-ST"_L1,
    "VEK-RN"_L1,
    "VEK-LV"_L1,
    "VEK-KN"_L1,
    "VEK-BT"_L1,
};

inline constexpr std::array<QLatin1StringView, modelSlotCount> updateFileTable{
    QLatin1StringView(),
    ":/updatefile/vek_mx_main_v1.00.udf"_L1,
    ":/updatefile/vek_st_main_v1.00.udf"_L1,
    ":/updatefile/vek_rn_main_v1.00.udf"_L1,
    ":/updatefile/vek_lv_main_v1.03.udf"_L1,
    ":/updatefile/vek_kn_main_v1.00.udf"_L1,
    ":/updatefile/vek_bt_main_v1.02.udf"_L1,
};

// Slot 0's picture is not embedded; it is never shown (see above).
inline constexpr std::array<QLatin1StringView, modelSlotCount> modelIconTable{
    ":/image/VEK_Series_icon.png"_L1,
    ":/image/VEK_MX_icon.png"_L1,
    ":/image/VEK_ST_icon.png"_L1,
    ":/image/VEK_RN_icon.png"_L1,
    ":/image/VEK_LV_icon.png"_L1,
    ":/image/VEK_KN_icon.png"_L1,
    ":/image/VEK_BT_icon.png"_L1,
};

// What every update-mode port name contains: the command manager's search
// text for a device in update mode of any instance.
inline constexpr QLatin1StringView updateModeSearchText = "Arvendale VEK Series"_L1;

inline constexpr QLatin1StringView notDetectedIcon = ":/image/NotDetected_icon.png"_L1;
inline constexpr QLatin1StringView noModelText = "---"_L1;
inline constexpr QLatin1StringView windowIcon = ":/image/VEK_ONE_icon.png"_L1;
// The window icon's other sizes, those desktops ask for: the pictures the
// desktop entry is installed with, so a task bar takes its size unscaled.
inline constexpr std::array<QLatin1StringView, 4> desktopIconTable{
    ":/desktop/vek-firmware-updater-48.png"_L1,
    ":/desktop/vek-firmware-updater-64.png"_L1,
    ":/desktop/vek-firmware-updater-128.png"_L1,
    ":/desktop/vek-firmware-updater-256.png"_L1,
};

// A reported model number indexes the slot tables only through this check:
// numbers above the last slot (and the "none yet" -1) have no slot.
constexpr bool isModelSlot(int modelId)
{
    return modelId >= 0 && static_cast<std::size_t>(modelId) < modelSlotCount;
}

// A model number the embedded data has firmware for. Any other is no model
// this program updates (slot 0, the series entry, among them): an invalid
// model ID, not damaged update data.
constexpr bool carriesFirmware(int modelId)
{
    return isModelSlot(modelId) && !updateFileTable[static_cast<std::size_t>(modelId)].isEmpty();
}

// Numbered instances. A port name of the table carries one model slot (slot 0
// for the update-mode names) and one instance: "Arvendale VEK-KN-2" is
// instance 1, "Arvendale VEK-KN 3-2" instance 3.

// The index of the first table entry that `portName` contains (ignoring case),
// as the updater's walk takes it; -1 when none does.
int portNameIndexOf(const QString& portName);
// The slot whose model name a table entry carries.
int slotOfPortName(QLatin1StringView entry);
// The instance number of a table entry.
int instanceOfPortName(QLatin1StringView entry);
// The table entry of instance k of a slot; empty when the table has none.
QString instancePortName(int slot, int instance);
// The device's port number that a slot's names end in: 1, or 2 for KN and BT.
int portNumberOfSlot(int slot);

} // namespace catalogue
