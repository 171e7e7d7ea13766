/*
 * Dequantises blocks eight lanes at a time and picks one of two routes per block. The fast route
 * works on magnitudes in 16-bit halves and puts the sign back at the end; the general route widens
 * products to 32 bits and takes any weight or level. Both leave eight clipped registers, which
 * then get the intra DC term and, for MPEG-2, mismatch control before they are stored. The
 * template flag mpeg1 selects between making values odd and mismatch control, and the macroblock
 * drivers share one weight table across their blocks.
 */
#include <emmintrin.h>

#include "kernels/iquant.h"

namespace {

// Unaligned access, so neither blocks nor weight tables need 16-byte alignment.
inline __m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Signed division by 2^shift truncating toward zero, 32-bit lanes.
template <int shift>
inline __m128i div_pow2_epi32(__m128i v)
{
    // A bare arithmetic shift rounds down, so negative lanes first gain 2^shift - 1: for -100 /
    // 16, (-100 + 15) >> 4 is -6, while -100 >> 4 is -7.
    const __m128i round = _mm_and_si128(_mm_srai_epi32(v, 31), _mm_set1_epi32((1 << shift) - 1));
    return _mm_srai_epi32(_mm_add_epi32(v, round), shift);
}

inline __m128i clip_coefficients(__m128i v)
{
    return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-2048)), _mm_set1_epi16(2047));
}

// Moves even nonzero values one toward zero. Applied after the 16-bit
// saturation, which gives the same clipped result as before it.
inline __m128i oddify(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const __m128i even = _mm_cmpeq_epi16(_mm_and_si128(v, one), zero);
    const __m128i nonzero = _mm_xor_si128(_mm_cmpeq_epi16(v, zero), _mm_set1_epi16(-1));
    const __m128i toward_zero = _mm_or_si128(_mm_srai_epi16(v, 15), one);  // 1 or -1
    // Subtracting 1 or -1 takes 6 to 5 and -6 to -5; the mask makes the step 0 for odd lanes and
    // zeros.
    return _mm_sub_epi16(v, _mm_and_si128(_mm_and_si128(even, nonzero), toward_zero));
}

// (level * w) / 16 for eight lanes, saturated to 16 bits.
inline __m128i intra_values(__m128i level, __m128i w)
{
    const __m128i lo = _mm_mullo_epi16(level, w);
    const __m128i hi = _mm_mulhi_epi16(level, w);
    // Interleaving the low and high product halves rebuilds full 32-bit products, four per
    // register.
    const __m128i p0 = div_pow2_epi32<4>(_mm_unpacklo_epi16(lo, hi));
    const __m128i p1 = div_pow2_epi32<4>(_mm_unpackhi_epi16(lo, hi));
    return _mm_packs_epi32(p0, p1);
}

// ((2 * level + sign(level)) * w) / 32 for eight lanes, as 2 * level * w +
// sign(level) * w in wrapping 32-bit arithmetic, saturated to 16 bits.
inline __m128i inter_values(__m128i level, __m128i w)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_mullo_epi16(level, w);
    const __m128i hi = _mm_mulhi_epi16(level, w);
    const __m128i negative = _mm_srai_epi16(level, 15);
    const __m128i nonzero = _mm_xor_si128(_mm_cmpeq_epi16(level, zero), _mm_set1_epi16(-1));
    // Copies of the sign bit, which widen w to signed 32-bit lanes when interleaved with it.
    const __m128i w_ext = _mm_srai_epi16(w, 15);

    const auto half = [&](__m128i product, __m128i w32, __m128i neg32, __m128i nz32) {
        // Xor with an all-ones mask and subtracting that mask negates w where the level is
        // negative; the last mask drops the term for level 0, so zero stays zero.
        const __m128i sign_w = _mm_and_si128(_mm_sub_epi32(_mm_xor_si128(w32, neg32), neg32), nz32);
        // Level -3 with weight 40: -120 doubled plus -40 is -280, and the division gives -8.
        return div_pow2_epi32<5>(_mm_add_epi32(_mm_add_epi32(product, product), sign_w));
    };
    const __m128i r0 = half(_mm_unpacklo_epi16(lo, hi), _mm_unpacklo_epi16(w, w_ext),
                            _mm_unpacklo_epi16(negative, negative), _mm_unpacklo_epi16(nonzero, nonzero));
    const __m128i r1 = half(_mm_unpackhi_epi16(lo, hi), _mm_unpackhi_epi16(w, w_ext),
                            _mm_unpackhi_epi16(negative, negative), _mm_unpackhi_epi16(nonzero, nonzero));
    return _mm_packs_epi32(r0, r1);
}

// Fast forms for the usual weights (every Wq below 32768): the magnitude
// |level| * Wq (or (2 |level| + 1) * Wq) in unsigned 16x16-bit halves, shifted
// down as a 16-bit value, saturated to 32767 when the high half shows it does
// not fit. Truncation toward zero is a floor of the magnitude; the sign is
// put back afterwards. Bit-identical to the 32-bit forms once clipped.
inline __m128i shifted_magnitude(__m128i lo, __m128i hi, int shift)
{
    const __m128i cvt_shift = _mm_cvtsi32_si128(shift);
    // Joins the low bits of hi to the top bits of lo. With shift 4, a product of 100000 has hi = 1
    // and lo = 34464, so 4096 | 2154 = 6250, which is 100000 / 16.
    const __m128i value = _mm_or_si128(_mm_sll_epi16(hi, _mm_cvtsi32_si128(16 - shift)), _mm_srl_epi16(lo, cvt_shift));
    // With shift 4 a lane is too large from hi = 8 on, where the quotient reaches 8 * 65536 / 16 =
    // 32768. The signed compare works because hi stays below 32768 for the operands both callers
    // pass.
    const __m128i too_large = _mm_cmpgt_epi16(hi, _mm_set1_epi16(static_cast<int16_t>((1 << (shift - 1)) - 1)));
    return _mm_or_si128(_mm_andnot_si128(too_large, value), _mm_and_si128(too_large, _mm_set1_epi16(0x7FFF)));
}

// Magnitudes m (positive): even nonzero values move one toward zero.
inline __m128i oddify_magnitude(__m128i m)
{
    const __m128i one = _mm_set1_epi16(1);
    const __m128i even_nonzero = _mm_andnot_si128(_mm_cmpeq_epi16(m, _mm_setzero_si128()),
                                                  _mm_cmpeq_epi16(_mm_and_si128(m, one), _mm_setzero_si128()));
    return _mm_sub_epi16(m, _mm_and_si128(even_nonzero, one));
}

inline __m128i apply_sign(__m128i magnitude, __m128i negative)
{
    // With a mask of -1 this negates the lane, with 0 it leaves it alone, so it serves both to
    // take |level| and to restore the sign.
    return _mm_sub_epi16(_mm_xor_si128(magnitude, negative), negative);
}

template <bool mpeg1>
inline __m128i intra_values_fast(__m128i level, __m128i w)
{
    const __m128i negative = _mm_srai_epi16(level, 15);
    const __m128i a = apply_sign(level, negative);  // |level|, 32768 as unsigned
    // The high half must come from the unsigned multiply, because |-32768| is held as the bit
    // pattern 0x8000.
    __m128i m = shifted_magnitude(_mm_mullo_epi16(a, w), _mm_mulhi_epu16(a, w), 4);
    if (mpeg1) m = oddify_magnitude(m);
    // The sign returns before clipping because the limits differ: 3000 becomes 2047 but -3000
    // becomes -2048.
    return clip_coefficients(apply_sign(m, negative));
}

// Needs |level| <= 16383, so that 2 |level| + 1 fits.
template <bool mpeg1>
inline __m128i inter_values_fast(__m128i level, __m128i w)
{
    const __m128i negative = _mm_srai_epi16(level, 15);
    const __m128i a = apply_sign(level, negative);
    // The + 1 is left out for level 0; otherwise a weight of 32 or more would turn a zero level
    // into a nonzero value.
    const __m128i nonzero_one =
        _mm_andnot_si128(_mm_cmpeq_epi16(level, _mm_setzero_si128()), _mm_set1_epi16(1));
    const __m128i odd = _mm_add_epi16(_mm_add_epi16(a, a), nonzero_one);
    __m128i m = shifted_magnitude(_mm_mullo_epi16(odd, w), _mm_mulhi_epu16(odd, w), 5);
    if (mpeg1) m = oddify_magnitude(m);
    return clip_coefficients(apply_sign(m, negative));
}

inline bool weights_are_small(const int16_t* wq)
{
    __m128i any = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) any = _mm_or_si128(any, load8(wq + i));
    // The or keeps bit 15 if any weight has it set, and 0xAAAA picks the high byte of each 16-bit
    // lane, where that bit shows up.
    return (_mm_movemask_epi8(any) & 0xAAAA) == 0;
}

inline bool levels_are_small(const int16_t* block)
{
    __m128i out_of_range = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        const __m128i l = load8(block + i);
        // Signed compares on the level itself also catch -32768, whose 16-bit negation would wrap.
        // Both -16383 and 16383 pass.
        out_of_range = _mm_or_si128(out_of_range, _mm_or_si128(_mm_cmpgt_epi16(l, _mm_set1_epi16(16383)),
                                                              _mm_cmplt_epi16(l, _mm_set1_epi16(-16383))));
    }
    return _mm_movemask_epi8(out_of_range) == 0;
}

// MPEG-2 mismatch control in registers: an even sum of all 64 values
// flips the lowest bit of the last one. The sum's parity is that of the
// exclusive or of all values, folded here into lane 7.
inline void mismatch_control(__m128i v[8])
{
    const __m128i x01 = _mm_xor_si128(v[0], v[1]);
    const __m128i x23 = _mm_xor_si128(v[2], v[3]);
    const __m128i x45 = _mm_xor_si128(v[4], v[5]);
    const __m128i x67 = _mm_xor_si128(v[6], v[7]);
    __m128i parity = _mm_xor_si128(_mm_xor_si128(x01, x23), _mm_xor_si128(x45, x67));
    // Byte shifts move lanes upward: by four lanes, then two, then one, so lane 7 ends as the
    // exclusive or of all eight. Lower lanes hold partial folds and are masked off below.
    parity = _mm_xor_si128(parity, _mm_slli_si128(parity, 8));
    parity = _mm_xor_si128(parity, _mm_slli_si128(parity, 4));
    parity = _mm_xor_si128(parity, _mm_slli_si128(parity, 2));
    const __m128i last_bit = _mm_set_epi16(1, 0, 0, 0, 0, 0, 0, 0);
    // The and-not yields 1 when the parity bit is 0, so a block of zeros ends with 1 in its last
    // place.
    v[7] = _mm_xor_si128(v[7], _mm_andnot_si128(parity, last_bit));
}

template <bool mpeg1>
void intra_block(int16_t* block, uint32_t intra_dc_precision, const int16_t* wq)
{
    const int16_t dc = iquant_intra_dc(block[0], intra_dc_precision);
    __m128i v[8];
    // The weights alone decide here, since the fast intra form takes the full range of levels.
    if (weights_are_small(wq)) {
        for (int k = 0; k < 8; ++k) v[k] = intra_values_fast<mpeg1>(load8(block + 8 * k), load8(wq + 8 * k));
    } else {
        for (int k = 0; k < 8; ++k) {
            v[k] = intra_values(load8(block + 8 * k), load8(wq + 8 * k));
            // The order is fixed: saturate, make odd, then clip. Clipping first would turn 2048 or
            // -2048 into different results, as -2048 would then move to -2047 even for larger
            // magnitudes.
            if (mpeg1) v[k] = oddify(v[k]);
            v[k] = clip_coefficients(v[k]);
        }
    }
    // Lane 0 was weighted like the others, so the DC term replaces it. This comes after clipping,
    // which must not touch the DC term, and before mismatch control, which counts it.
    v[0] = _mm_insert_epi16(v[0], dc, 0);
    if (!mpeg1) mismatch_control(v);
    for (int k = 0; k < 8; ++k) store8(block + 8 * k, v[k]);
}

template <bool mpeg1>
void inter_block(int16_t* block, const int16_t* wq)
{
    __m128i v[8];
    // The fast inter form also needs small levels, so one level outside -16383..16383 sends the
    // whole block down the general route.
    if (weights_are_small(wq) && levels_are_small(block)) {
        for (int k = 0; k < 8; ++k) v[k] = inter_values_fast<mpeg1>(load8(block + 8 * k), load8(wq + 8 * k));
    } else {
        for (int k = 0; k < 8; ++k) {
            v[k] = inter_values(load8(block + 8 * k), load8(wq + 8 * k));
            if (mpeg1) v[k] = oddify(v[k]);
            v[k] = clip_coefficients(v[k]);
        }
    }
    if (!mpeg1) mismatch_control(v);
    for (int k = 0; k < 8; ++k) store8(block + 8 * k, v[k]);
}

}  // namespace

void iquant_intra_block_mpeg1_sse2(int16_t* block, uint32_t intra_dc_precision, const int16_t* wq)
{
    intra_block<true>(block, intra_dc_precision, wq);
}

void iquant_intra_block_mpeg2_sse2(int16_t* block, uint32_t intra_dc_precision, const int16_t* wq)
{
    intra_block<false>(block, intra_dc_precision, wq);
}

void iquant_inter_block_mpeg1_sse2(int16_t* block, const int16_t* wq) { inter_block<true>(block, wq); }

void iquant_inter_block_mpeg2_sse2(int16_t* block, const int16_t* wq) { inter_block<false>(block, wq); }

void iquant_intra_mb_mpeg1_sse2(int16_t* blocks, int32_t n, uint32_t intra_dc_precision, const uint16_t* matrix,
                                uint16_t q)
{
    // The alignment isn't needed for correct loads, as load8 accepts any address.
    alignas(16) int16_t wq[64];
    iquant_weights(matrix, q, wq);
    for (int b = 0; b < n; ++b) iquant_intra_block_mpeg1_sse2(blocks + 64 * b, intra_dc_precision, wq);
}

void iquant_intra_mb_mpeg2_sse2(int16_t* blocks, int32_t n, uint32_t intra_dc_precision, const uint16_t* matrix,
                                uint16_t q)
{
    alignas(16) int16_t wq[64];
    iquant_weights(matrix, q, wq);
    for (int b = 0; b < n; ++b) iquant_intra_block_mpeg2_sse2(blocks + 64 * b, intra_dc_precision, wq);
}

void iquant_inter_mb_mpeg1_sse2(int16_t* blocks, int32_t n, const uint16_t* matrix, uint16_t q)
{
    alignas(16) int16_t wq[64];
    iquant_weights(matrix, q, wq);
    for (int b = 0; b < n; ++b) iquant_inter_block_mpeg1_sse2(blocks + 64 * b, wq);
}

void iquant_inter_mb_mpeg2_sse2(int16_t* blocks, int32_t n, const uint16_t* matrix, uint16_t q)
{
    alignas(16) int16_t wq[64];
    iquant_weights(matrix, q, wq);
    for (int b = 0; b < n; ++b) iquant_inter_block_mpeg2_sse2(blocks + 64 * b, wq);
}
