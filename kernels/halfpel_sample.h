// One interpolated sample of half-pel motion compensation at p, by the
// vector's half-pel flags: the rounding every prediction member follows.
#pragma once

#include <cstdint>

template <int HX, int HY>
inline int halfpel_sample(const uint8_t* p, int32_t stride)
{
    if constexpr (HX && HY)
        return (p[0] + p[1] + p[stride] + p[stride + 1] + 2) >> 2;
    else if constexpr (HX)
        return (p[0] + p[1] + 1) >> 1;
    else if constexpr (HY)
        return (p[0] + p[stride] + 1) >> 1;
    else
        return p[0];
}
