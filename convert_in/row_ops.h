// Byte-row filters of the planar upsampling and the one-field pass. n <= 0
// writes nothing; the three rows must not overlap.
#pragma once

#include <cstdint>

// dst[i] = (a[i] + b[i] + 1) >> 1
void row_average(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t n);

// dst[i] = (3 * a[i] + b[i] + 2) >> 2
void row_blend_3_1(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t n);
