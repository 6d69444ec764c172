#pragma once

// The System Exclusive framing that the transport itself relies on.
namespace sysex {

inline constexpr unsigned char kStart = 0xF0;
// The longest message the transport takes, framing included.
inline constexpr int kMaxLength = 8192;

} // namespace sysex
