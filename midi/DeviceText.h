#pragma once

#include <QString>

// Text that comes from a device, or from the MIDI system that names its ports,
// as the front ends and the trace show it.
namespace DeviceText {

// Each control character (C0, DEL, C1) written as \xNN: a device's bytes must
// not move a terminal's cursor, retitle its window or start a line of their own.
QString shown(const QString& text);

} // namespace DeviceText
