// The 16-pixel horizontal sums of a row that the SSE2 and AVX2 box-mean
// members share: eight positions per SSE2 register, and one position alone.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "kernels/box_mean_work.h"

namespace box_mean {

// The 16-pixel sums at positions x .. x + 7 of a row, from r[x .. x + 22]
// only: the sum at x (one psadbw), then each next sum adds the pixel that
// enters and drops the one that leaves, as a running sum over the lanes.
inline __m128i horizontal_sums8(const uint8_t* r)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    __m128i sum = _mm_sad_epu8(first, zero);
    sum = _mm_add_epi64(sum, _mm_srli_si128(sum, 8));  // below 2^12
    const __m128i base = _mm_shuffle_epi32(_mm_shufflelo_epi16(sum, 0), 0);
    // Lane k > 0: r[x + 15 + k] - r[x + k - 1]; lane 0: 0.
    const __m128i entering = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + 15)), zero);
    const __m128i leaving = _mm_slli_si128(_mm_unpacklo_epi8(first, zero), 2);
    __m128i step = _mm_sub_epi16(entering, leaving);
    step = _mm_and_si128(step, _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
    step = _mm_add_epi16(step, _mm_slli_si128(step, 2));
    step = _mm_add_epi16(step, _mm_slli_si128(step, 4));
    step = _mm_add_epi16(step, _mm_slli_si128(step, 8));
    return _mm_add_epi16(base, step);
}

inline uint32_t horizontal_sum(const uint8_t* r)
{
    uint32_t s = 0;
    for (int32_t i = 0; i < BOX_WIDTH; ++i) s += r[i];
    return s;
}

}  // namespace box_mean
