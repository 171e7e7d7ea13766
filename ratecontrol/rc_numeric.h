// Conversions of rate-control arithmetic: doubles become integers by
// truncation toward zero, and nothing that is not a finite number in range
// ever reaches an integer.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// (int) x: truncation toward zero; NaN gives 0, values beyond the range the
// nearest end.
inline int32_t rc_trunc_i32(double x)
{
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

inline int64_t rc_trunc_i64(double x)
{
    if (std::isnan(x)) return 0;
    if (x >= 9.2233720368547748e18) return std::numeric_limits<int64_t>::max();
    if (x <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

inline uint32_t rc_trunc_u32(double x)
{
    if (!(x > 0.0)) return 0;
    if (x >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(x);
}

// a / b, or fallback when b is 0 or the quotient is not finite.
inline double rc_div(double a, double b, double fallback = 0.0)
{
    if (b == 0.0) return fallback;
    const double q = a / b;
    return std::isfinite(q) ? q : fallback;
}

// 90 kHz ticks that bits take at rate bit/s; 0 at a rate of 0.
inline double rc_ticks(double bits, double rate)
{
    return rc_div(bits * 90000.0, rate);
}
