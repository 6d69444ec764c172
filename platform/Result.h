#pragma once

#include <cstdint>

// Result codes of the transport layer: success or failure, nothing in between.
using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
