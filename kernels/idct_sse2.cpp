/*
 * Computes the inverse transform with SSE2, one row at a time and then all eight columns together.
 * The operand table stores weights for outputs 0 to 3 alone, which the compile-time symmetry check
 * justifies; the row step forms even and odd partial sums and gets the other four outputs by
 * subtraction. Row results stay in registers through the column pass, so the block is read in full
 * before it is overwritten.
 */
#include <emmintrin.h>

#include <array>

#include "kernels/idct.h"

namespace {

// Outputs x and 7 - x share the products of the even coefficients and
// negate those of the odd ones, which lets the row pass work on halves.
constexpr bool row_weights_are_symmetric()
{
    // Half the outputs are enough for x, since 7 - x reaches the rest.
    for (int c = 0; c < 4; ++c)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 8; ++k) {
                const int16_t w = idct_row_weights[c][x][k];
                const int16_t mirrored = idct_row_weights[c][7 - x][k];
                if (mirrored != ((k % 2 == 0) ? w : -w)) return false;
            }
    return true;
}
static_assert(row_weights_are_symmetric());

// Per row class, four multiply-add operands: pairs (k0, k1) for outputs
// x = 0..3, for the coefficient pairs (0,2), (4,6), (1,3), (5,7).
struct alignas(16) row_operands {
    // Weights of k0 and k1 alternate, so one multiply-add gives the sum of both products per
    // output. The aligned loads in the row step depend on the struct's 16-byte alignment.
    int16_t pairs[4][8];
};
// Even pairs come first, then odd ones. The row step relies on this order when it adds operands 0
// and 1 into one sum and 2 and 3 into the other.
constexpr int pair_coefficients[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};

constexpr std::array<row_operands, 4> row_operand_table = [] {
    std::array<row_operands, 4> t{};
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 4; ++p)
            for (int x = 0; x < 4; ++x) {
                // For class 0 and the pair (0, 2) this fills 16384, 21407, 16384, 8867, 16384,
                // -8867, 16384, -21407.
                t[c].pairs[p][2 * x] = idct_row_weights[c][x][pair_coefficients[p][0]];
                t[c].pairs[p][2 * x + 1] = idct_row_weights[c][x][pair_coefficients[p][1]];
            }
    return t;
}();

__m128i idct_row_sse2(__m128i row, const row_operands& w, int32_t rounding)
{
    // Reorder to (c0, c2, c1, c3, c4, c6, c5, c7), then broadcast each pair.
    const __m128i shuffled =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(row, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i c02 = _mm_shuffle_epi32(shuffled, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i c13 = _mm_shuffle_epi32(shuffled, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128i c46 = _mm_shuffle_epi32(shuffled, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128i c57 = _mm_shuffle_epi32(shuffled, _MM_SHUFFLE(3, 3, 3, 3));
    const auto* p = reinterpret_cast<const __m128i*>(w.pairs);
    // The 32-bit adds wrap like the portable sum. A single multiply-add can't overflow, as no
    // weight magnitude exceeds 31521.
    __m128i even = _mm_add_epi32(_mm_madd_epi16(c02, _mm_load_si128(p + 0)), _mm_madd_epi16(c46, _mm_load_si128(p + 1)));
    const __m128i odd = _mm_add_epi32(_mm_madd_epi16(c13, _mm_load_si128(p + 2)), _mm_madd_epi16(c57, _mm_load_si128(p + 3)));
    // The rounding term joins the even sum alone; that sum enters both even + odd and even - odd,
    // so all eight outputs get it once.
    even = _mm_add_epi32(even, _mm_set1_epi32(rounding));
    const __m128i low = _mm_srai_epi32(_mm_add_epi32(even, odd), 12);                   // x = 0..3
    // Lane i of even - odd is output 7 - i, so the reversal leaves outputs 4 to 7 in order.
    const __m128i high = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(even, odd), 12),  // x = 7..4
                                           _MM_SHUFFLE(0, 1, 2, 3));
    // The pack saturates to 16 bits as sat16 does in the portable row pass.
    return _mm_packs_epi32(low, high);
}

// Row pass: the eight row results, saturated to 16 bits, one register each.
void idct_rows_sse2(const int16_t* block, __m128i x[8])
{
    for (int r = 0; r < 8; ++r) {
        // Unaligned loads, so the block needs no 16-byte alignment.
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
        x[r] = idct_row_sse2(row, row_operand_table[idct_row_class[r]], idct_row_rounding[r]);
    }
}

}  // namespace

void idct_sse2(int16_t* block)
{
    __m128i x[8];
    idct_rows_sse2(block, x);

    // Column pass on all eight columns at once: x[r] is row r.
    const __m128i k_tan_pi_16 = _mm_set1_epi16(13036);
    const __m128i k_tan_2pi_16 = _mm_set1_epi16(27146);
    const __m128i k_tan_3pi_16_m1 = _mm_set1_epi16(-21746);
    const __m128i k_cos_pi_4 = _mm_set1_epi16(23170);

    const __m128i m17 = _mm_subs_epi16(_mm_mulhi_epi16(x[1], k_tan_pi_16), x[7]);
    const __m128i p17 = _mm_adds_epi16(x[1], _mm_mulhi_epi16(x[7], k_tan_pi_16));
    // The scaled tan(3 pi / 16), 43790, doesn't fit a signed lane, so the multiply uses it less
    // 65536 and x is added back.
    const __m128i m35 = _mm_subs_epi16(_mm_adds_epi16(x[3], _mm_mulhi_epi16(x[3], k_tan_3pi_16_m1)), x[5]);
    const __m128i p35 = _mm_adds_epi16(_mm_adds_epi16(x[5], _mm_mulhi_epi16(x[5], k_tan_3pi_16_m1)), x[3]);
    const __m128i b0 = _mm_adds_epi16(p17, p35);
    const __m128i p12 = _mm_subs_epi16(p17, p35);
    const __m128i b3 = _mm_subs_epi16(m17, m35);
    const __m128i m12 = _mm_adds_epi16(m17, m35);
    const __m128i sum12 = _mm_adds_epi16(p12, m12);
    const __m128i dif12 = _mm_subs_epi16(p12, m12);
    // The saturating doubling must stay ahead of the multiply: it makes the high-half product a >>
    // 15, and its clamp is part of the result shared with the portable pass.
    const __m128i b1 = _mm_mulhi_epi16(_mm_adds_epi16(sum12, sum12), k_cos_pi_4);
    const __m128i b2 = _mm_mulhi_epi16(_mm_adds_epi16(dif12, dif12), k_cos_pi_4);
    const __m128i p26 = _mm_adds_epi16(x[2], _mm_mulhi_epi16(x[6], k_tan_2pi_16));
    const __m128i m26 = _mm_subs_epi16(_mm_mulhi_epi16(x[2], k_tan_2pi_16), x[6]);
    const __m128i p04 = _mm_adds_epi16(x[0], x[4]);
    const __m128i m04 = _mm_subs_epi16(x[0], x[4]);
    const __m128i a0 = _mm_adds_epi16(p04, p26);
    const __m128i a3 = _mm_subs_epi16(p04, p26);
    const __m128i a1 = _mm_adds_epi16(m04, m26);
    const __m128i a2 = _mm_subs_epi16(m04, m26);

    // Rows r and 7 - r use the same a and b, once added and once subtracted. The shift needs no
    // rounding of its own, as row 0's term already put 16 into x[0].
    const __m128i y[8] = {
        _mm_srai_epi16(_mm_adds_epi16(a0, b0), 5), _mm_srai_epi16(_mm_adds_epi16(a1, b1), 5),
        _mm_srai_epi16(_mm_adds_epi16(a2, b2), 5), _mm_srai_epi16(_mm_adds_epi16(a3, b3), 5),
        _mm_srai_epi16(_mm_subs_epi16(a3, b3), 5), _mm_srai_epi16(_mm_subs_epi16(a2, b2), 5),
        _mm_srai_epi16(_mm_subs_epi16(a1, b1), 5), _mm_srai_epi16(_mm_subs_epi16(a0, b0), 5),
    };
    for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), y[r]);
}
