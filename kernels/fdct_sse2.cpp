#include <emmintrin.h>

#include "kernels/fdct.h"
#include "kernels/simd_transpose.h"

namespace {

// Eight 8-point transforms at once, one per lane; x[i] holds input i of
// every lane. Same operations, in the same order, as the portable member.
inline __attribute__((always_inline)) void fdct_1d_x8(const __m128i x[8], __m128i y[8], bool halve_y4)
{
    const __m128i one = _mm_set1_epi16(1);
    const __m128i k_tan_pi_8 = _mm_set1_epi16(27146);
    const __m128i k_0_76537_m1 = _mm_set1_epi16(50160 - 65536);  // x*50160>>16 = x + (x*(50160-65536)>>16)
    const __m128i k_0_08239 = _mm_set1_epi16(5400);
    const __m128i k_half_sqrt2_m1 = _mm_set1_epi16(-19195);

    const __m128i s07 = _mm_adds_epi16(x[0], x[7]);
    const __m128i s16 = _mm_adds_epi16(x[1], x[6]);
    const __m128i s25 = _mm_adds_epi16(x[2], x[5]);
    const __m128i s34 = _mm_adds_epi16(x[3], x[4]);
    const __m128i t0 = _mm_adds_epi16(s07, s34);
    const __m128i t1 = _mm_adds_epi16(s16, s25);
    y[0] = _mm_adds_epi16(t0, t1);
    const __m128i diff = _mm_subs_epi16(t0, t1);
    y[4] = halve_y4 ? _mm_srai_epi16(_mm_adds_epi16(diff, one), 1) : diff;
    const __m128i e1 = _mm_subs_epi16(s07, s34);
    const __m128i e2 = _mm_subs_epi16(s16, s25);
    const __m128i e12 = _mm_adds_epi16(e1, e2);
    const __m128i m = _mm_adds_epi16(e12, _mm_mulhi_epi16(e12, k_half_sqrt2_m1));
    y[2] = _mm_adds_epi16(e1, m);
    y[6] = _mm_subs_epi16(e1, m);

    const __m128i d07 = _mm_subs_epi16(x[0], x[7]);
    const __m128i d16 = _mm_subs_epi16(x[1], x[6]);
    const __m128i d25 = _mm_subs_epi16(x[2], x[5]);
    const __m128i d34 = _mm_subs_epi16(x[3], x[4]);
    const __m128i a = _mm_adds_epi16(d07, _mm_mulhi_epi16(d07, k_0_08239));
    const __m128i d1625 = _mm_adds_epi16(d16, d25);
    // The exact product fits 16 bits, so this sum never saturates.
    const __m128i b = _mm_add_epi16(d1625, _mm_mulhi_epi16(d1625, k_0_76537_m1));
    const __m128i p = _mm_adds_epi16(a, b);
    const __m128i q = _mm_subs_epi16(a, b);
    const __m128i s = _mm_adds_epi16(d16, d07);
    const __m128i t = _mm_adds_epi16(d34, d25);
    const __m128i u = _mm_adds_epi16(s, _mm_mulhi_epi16(t, k_tan_pi_8));
    const __m128i v = _mm_mulhi_epi16(s, k_tan_pi_8);
    y[1] = _mm_adds_epi16(p, u);
    y[7] = _mm_subs_epi16(p, u);
    y[5] = _mm_adds_epi16(_mm_subs_epi16(t, v), q);
    y[3] = _mm_subs_epi16(_mm_adds_epi16(q, v), t);
}

}  // namespace

void fdct_sse2(int16_t* block)
{
    __m128i r[8];
    for (int i = 0; i < 8; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
        const __m128i x2 = _mm_adds_epi16(x, x);
        r[i] = _mm_adds_epi16(x2, x2);
    }
    // Row pass: after the transpose r[i] holds sample i of every row, and
    // output k of the transform is intermediate row T[k][0..7].
    transpose_8x8_epi16(r);
    __m128i t[8];
    fdct_1d_x8(r, t, true);
    const __m128i one = _mm_set1_epi16(1);
    for (int k = 0; k < 4; ++k) t[k] = _mm_srai_epi16(_mm_adds_epi16(t[k], one), 1);

    // Column pass: transform each intermediate row T[k][0..7]; output u is
    // coefficient row u.
    transpose_8x8_epi16(t);
    __m128i y[8];
    fdct_1d_x8(t, y, false);
    for (int u = 0; u < 8; ++u) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * u), y[u]);
}
