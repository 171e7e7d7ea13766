// Saturating 16-bit arithmetic shared by the portable kernels. The SSE2
// members use the matching instructions (paddsw, psubsw, pmulhw, packssdw),
// so both give the same value on every input.
#pragma once

#include <cstdint>

inline constexpr int16_t sat16(int32_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

inline constexpr int16_t adds16(int16_t a, int16_t b) { return sat16(int32_t{a} + b); }
inline constexpr int16_t subs16(int16_t a, int16_t b) { return sat16(int32_t{a} - b); }

// x * k >> 16 with the product in 32 bits and an arithmetic shift.
inline constexpr int16_t mulhi16(int16_t x, int32_t k) { return static_cast<int16_t>((int32_t{x} * k) >> 16); }
