// The half-pel row arithmetic that the SSE2 and AVX2 members share, and the
// neighbours' SADs, whose AVX2 member compiles the same operations with
// three-operand encodings (no register copies).
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace halfpel_rows {

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Horizontal pair sums a + b of one row, as two vectors of eight 16-bit lanes.
struct pair_sums {
    __m128i lo, hi;
};

// a + b of two rows of pixels, a the row and b the row one pixel on.
inline pair_sums pairs_of(__m128i a, __m128i b)
{
    const __m128i zero = _mm_setzero_si128();
    return {_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
            _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero))};
}

inline pair_sums horizontal_pairs(const uint8_t* p) { return pairs_of(load16(p), load16(p + 1)); }

// (a + b + c + d + 2) >> 2 from the pair sums of two rows.
inline __m128i diagonal(pair_sums upper, pair_sums lower)
{
    const __m128i two = _mm_set1_epi16(2);
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(upper.lo, lower.lo), two), 2);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(upper.hi, lower.hi), two), 2);
    return _mm_packus_epi16(lo, hi);
}

// (a + b + c + d + 2) >> 2 from the rounded-up averages p of a and b and q
// of c and d and the low bits of a ^ b and c ^ d (odd_p, odd_q, read in bit
// 0 of each byte): with s = p + q, the average (s + 1) >> 1 is one too
// high exactly where s is odd and a pair sum was odd.
inline __m128i diagonal_of_averages(__m128i p, __m128i q, __m128i odd_p, __m128i odd_q)
{
    const __m128i high = _mm_and_si128(_mm_and_si128(_mm_xor_si128(p, q), _mm_or_si128(odd_p, odd_q)),
                                       _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(p, q), high);
}

// halfpel_neighbours_c's nine SADs. Each line of the reference is read
// once, as its row of sixteen at the position and its averages with the
// rows one pixel left and right (with the low bits of their pair sums); a
// line's diagonals with the line below serve one block row as its lower
// and the next as its upper ones.
inline __attribute__((always_inline)) void neighbour_sads(const uint8_t* ref, const uint8_t* block, int32_t stride,
                                                          int32_t rows, uint32_t* out)
{
    struct line {
        __m128i middle, left_avg, right_avg, left_odd, right_odd;
    };
    const auto read = [](const uint8_t* p) {
        const __m128i l = load16(p - 1), m = load16(p), r = load16(p + 1);
        return line{m, _mm_avg_epu8(l, m), _mm_avg_epu8(m, r), _mm_xor_si128(l, m), _mm_xor_si128(m, r)};
    };
    const auto diagonals_of = [](const line& upper, const line& lower, __m128i& left, __m128i& right) {
        left = diagonal_of_averages(upper.left_avg, lower.left_avg, upper.left_odd, lower.left_odd);
        right = diagonal_of_averages(upper.right_avg, lower.right_avg, upper.right_odd, lower.right_odd);
    };
    // A row's SAD halves are below 2^11, sixteen rows' below 2^15: four
    // positions share an accumulator, one 16-bit field each of its two
    // 64-bit halves, which keeps every sum in a register.
    const auto four = [](__m128i a, __m128i b, __m128i c, __m128i d) {
        return _mm_or_si128(_mm_or_si128(a, _mm_slli_epi64(b, 16)),
                            _mm_or_si128(_mm_slli_epi64(c, 32), _mm_slli_epi64(d, 48)));
    };
    __m128i axial = _mm_setzero_si128(), diagonals = axial, centre = axial;
    const line above = read(ref - stride);
    __m128i upper_middle = above.middle;
    line current = read(ref);
    __m128i upper_left, upper_right;
    diagonals_of(above, current, upper_left, upper_right);
    for (int32_t y = 0; y < rows; ++y) {
        const line lower = read(ref + (y + 1) * stride);
        __m128i lower_left, lower_right;
        diagonals_of(current, lower, lower_left, lower_right);
        const __m128i b = load16(block + y * stride);
        const auto sad = [&b](__m128i v) { return _mm_sad_epu8(v, b); };
        centre = _mm_add_epi16(centre, sad(current.middle));
        axial = _mm_add_epi16(axial, four(sad(current.left_avg), sad(current.right_avg),
                                          sad(_mm_avg_epu8(upper_middle, current.middle)),
                                          sad(_mm_avg_epu8(current.middle, lower.middle))));
        diagonals = _mm_add_epi16(diagonals, four(sad(upper_left), sad(upper_right), sad(lower_left), sad(lower_right)));
        upper_middle = current.middle;
        current = lower;
        upper_left = lower_left;
        upper_right = lower_right;
    }
    // The two halves' fields added: each at most 65280.
    const auto fields = [](__m128i sums) {
        return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_add_epi16(sums, _mm_srli_si128(sums, 8))));
    };
    out[0] = static_cast<uint32_t>(fields(centre) & 0xffff);
    const uint64_t a = fields(axial), d = fields(diagonals);
    for (int k = 0; k < 4; ++k) {
        out[1 + k] = static_cast<uint32_t>((a >> (16 * k)) & 0xffff);
        out[5 + k] = static_cast<uint32_t>((d >> (16 * k)) & 0xffff);
    }
}

}  // namespace halfpel_rows
