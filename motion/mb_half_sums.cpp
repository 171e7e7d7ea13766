/*
 * Adds up a 16x16 luma block in two halves, by line parity or top and bottom; 128 samples reach at
 * most 32640, which fits uint16_t.
 */
#include "records/mb_info.h"

void mb_half_sums(const uint8_t* luma, int32_t stride, bool fields, uint16_t* upper, uint16_t* lower)
{
    uint32_t sum[2] = {0, 0};
    for (int32_t j = 0; j < 16; ++j) {
        const uint8_t* row = luma + static_cast<int64_t>(j) * stride;
        uint32_t s = 0;
        for (int i = 0; i < 16; ++i) s += row[i];
        sum[fields ? (j & 1) : (j >> 3)] += s;
    }
    *upper = static_cast<uint16_t>(sum[0]);
    *lower = static_cast<uint16_t>(sum[1]);
}
