/*
 * Computes the row interleave, energy, variance and absolute deviations in SSE2 registers, with
 * the same results as the scalar loops. The measuring routines gather partial sums or extremes in
 * lanes, and the small helpers at the top fold those lanes into one scalar at the end. Loads and
 * stores are unaligned, so the pointers need no 16-byte alignment.
 */
#include <emmintrin.h>

#include "kernels/block_measures.h"

namespace {

inline __m128i load8x16(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

inline uint32_t sum_epi32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// psadbw leaves one sum in the low part of each 64-bit half, so a single fold joins them.
inline uint32_t sum_sad(__m128i v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(v, _mm_srli_si128(v, 8)))); }

inline uint32_t max_epu8(__m128i v)
{
    v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v) & 0xFF);
}

inline uint32_t min_epu8(__m128i v)
{
    // The shifts bring in zero bytes that win the minimum, but only in the upper bytes: byte 0
    // ends up comparing just the sixteen original bytes, and the mask keeps that byte alone.
    v = _mm_min_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 4));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 2));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v) & 0xFF);
}

}  // namespace

void frame_field_swap_sse2(int16_t* upper, int16_t* lower)
{
    // All sixteen rows are read before the first store, since the stores overwrite rows that later
    // ones still need.
    __m128i area[16];
    for (int r = 0; r < 8; ++r) {
        area[r] = load8x16(upper + 8 * r);
        area[r + 8] = load8x16(lower + 8 * r);
    }
    for (int r = 0; r < 8; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(upper + 8 * r), area[2 * r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lower + 8 * r), area[2 * r + 1]);
    }
}

uint32_t block_energy_sse2(const int16_t* coef)
{
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        const __m128i c = load8x16(coef + i);
        // A pair of -32768 gives 2^31, which wraps the signed lane but is still the right bit
        // pattern modulo 2^32.
        sum = _mm_add_epi32(sum, _mm_madd_epi16(c, c));
    }
    return sum_epi32(sum);
}

void block_variance_sse2(const uint8_t* p, int32_t stride, block_variance_result* out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    __m128i squares = zero;
    for (int y = 0; y < 8; y += 2) {
        const __m128i two_rows = _mm_unpacklo_epi64(load8(p + y * stride), load8(p + (y + 1) * stride));
        sums = _mm_add_epi32(sums, _mm_sad_epu8(two_rows, zero));
        const __m128i lo = _mm_unpacklo_epi8(two_rows, zero);
        const __m128i hi = _mm_unpackhi_epi8(two_rows, zero);
        squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    const uint32_t sum = sum_sad(sums);
    out->sum = sum;
    out->variance = 64 * sum_epi32(squares) - sum * sum;
}

void abs_dev_16_sse2(const uint8_t* p, int32_t stride, int32_t rows, uint32_t m, uint32_t* max_out, uint32_t* sum_out)
{
    const __m128i zero = _mm_setzero_si128();
    // Without this exit, rows below 1 with m = 300 would report a largest deviation of 300 - 255 =
    // 45.
    if (rows < 1) {
        *max_out = 0;
        *sum_out = 0;
        return;
    }
    // A byte lane cannot hold such an m: 300 would be cut to 44.
    if (m > 255) {
        // Every |m - p| is m - p: sum from the pixel sum, max from the
        // smallest pixel.
        __m128i sums = zero;
        __m128i smallest = _mm_set1_epi8(static_cast<char>(0xFF));
        for (int y = 0; y < rows; ++y) {
            const __m128i row = load16(p + y * stride);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(row, zero));
            smallest = _mm_min_epu8(smallest, row);
        }
        *max_out = m - min_epu8(smallest);
        *sum_out = static_cast<uint32_t>(16 * rows) * m - sum_sad(sums);
        return;
    }
    const __m128i value = _mm_set1_epi8(static_cast<char>(m));
    __m128i sums = zero;
    __m128i largest = zero;
    int y = 0;
    for (; y + 2 <= rows; y += 2) {
        const __m128i r0 = load16(p + y * stride);
        const __m128i r1 = load16(p + (y + 1) * stride);
        sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_sad_epu8(r0, value), _mm_sad_epu8(r1, value)));
        // One of the two saturating differences is zero, so the OR yields |r0 - m|: pixel 90 and m
        // = 100 give 0 | 10 = 10.
        const __m128i d0 = _mm_or_si128(_mm_subs_epu8(r0, value), _mm_subs_epu8(value, r0));
        const __m128i d1 = _mm_or_si128(_mm_subs_epu8(r1, value), _mm_subs_epu8(value, r1));
        largest = _mm_max_epu8(largest, _mm_max_epu8(d0, d1));
    }
    // An odd row count leaves one row over.
    if (y < rows) {
        const __m128i r0 = load16(p + y * stride);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(r0, value));
        largest = _mm_max_epu8(largest, _mm_or_si128(_mm_subs_epu8(r0, value), _mm_subs_epu8(value, r0)));
    }
    *max_out = max_epu8(largest);
    *sum_out = sum_sad(sums);
}
