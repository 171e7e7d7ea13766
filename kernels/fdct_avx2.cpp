// AVX2 member of the forward DCT over a run of blocks: two blocks at once,
// the first in the low 128-bit lane and the second in the high one. Every
// operation of the SSE2 member works lane by lane (the transpose's unpacks
// stay inside each 128-bit lane), so each block gets the SSE2 member's, and
// so the portable member's, coefficients. Installed only when set-up found
// AVX2.
#include <immintrin.h>

#include "kernels/fdct.h"

namespace {

#define KOLVANE_AVX2 __attribute__((target("avx2")))

// Three rounds of unpacks, on 16-, 32- and 64-bit units, turn r[i] from row i into column i, for
// each of the two blocks in its own lane. The result replaces r.
KOLVANE_AVX2 inline void transpose_8x8_pair(__m256i r[8])
{
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]);
    const __m256i a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]);
    const __m256i a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]);
    const __m256i a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]);
    const __m256i a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2);
    const __m256i b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3);
    const __m256i b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6);
    const __m256i b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7);
    const __m256i b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// The SSE2 member's eight 8-point transforms, sixteen lanes.
KOLVANE_AVX2 inline __attribute__((always_inline)) void fdct_1d_x16(const __m256i x[8], __m256i y[8], bool halve_y4)
{
    // Each x[i] holds sample i of sixteen independent vectors. The high-half multiply keeps the
    // top 16 bits of the product, so a constant c multiplies by c / 65536: 27146 stands for about
    // 0.41422.
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i k_tan_pi_8 = _mm256_set1_epi16(27146);
    // 50160 does not fit a signed 16-bit lane. Taking 65536 off makes the high product too small
    // by exactly the multiplicand, which is added back where b is formed.
    const __m256i k_0_76537_m1 = _mm256_set1_epi16(50160 - 65536);
    const __m256i k_0_08239 = _mm256_set1_epi16(5400);
    const __m256i k_half_sqrt2_m1 = _mm256_set1_epi16(-19195);

    const __m256i s07 = _mm256_adds_epi16(x[0], x[7]);
    const __m256i s16 = _mm256_adds_epi16(x[1], x[6]);
    const __m256i s25 = _mm256_adds_epi16(x[2], x[5]);
    const __m256i s34 = _mm256_adds_epi16(x[3], x[4]);
    const __m256i t0 = _mm256_adds_epi16(s07, s34);
    const __m256i t1 = _mm256_adds_epi16(s16, s25);
    y[0] = _mm256_adds_epi16(t0, t1);
    const __m256i diff = _mm256_subs_epi16(t0, t1);
    y[4] = halve_y4 ? _mm256_srai_epi16(_mm256_adds_epi16(diff, one), 1) : diff;
    const __m256i e1 = _mm256_subs_epi16(s07, s34);
    const __m256i e2 = _mm256_subs_epi16(s16, s25);
    const __m256i e12 = _mm256_adds_epi16(e1, e2);
    const __m256i m = _mm256_adds_epi16(e12, _mm256_mulhi_epi16(e12, k_half_sqrt2_m1));
    y[2] = _mm256_adds_epi16(e1, m);
    y[6] = _mm256_subs_epi16(e1, m);

    const __m256i d07 = _mm256_subs_epi16(x[0], x[7]);
    const __m256i d16 = _mm256_subs_epi16(x[1], x[6]);
    const __m256i d25 = _mm256_subs_epi16(x[2], x[5]);
    const __m256i d34 = _mm256_subs_epi16(x[3], x[4]);
    const __m256i a = _mm256_adds_epi16(d07, _mm256_mulhi_epi16(d07, k_0_08239));
    const __m256i d1625 = _mm256_adds_epi16(d16, d25);
    // For d1625 = 1000 the high product is -235, and adding 1000 gives 765, the same as 1000 *
    // 50160 >> 16. The sum lies between 0 and d1625, so the plain add cannot wrap.
    const __m256i b = _mm256_add_epi16(d1625, _mm256_mulhi_epi16(d1625, k_0_76537_m1));
    const __m256i p = _mm256_adds_epi16(a, b);
    const __m256i q = _mm256_subs_epi16(a, b);
    const __m256i s = _mm256_adds_epi16(d16, d07);
    const __m256i t = _mm256_adds_epi16(d34, d25);
    const __m256i u = _mm256_adds_epi16(s, _mm256_mulhi_epi16(t, k_tan_pi_8));
    const __m256i v = _mm256_mulhi_epi16(s, k_tan_pi_8);
    y[1] = _mm256_adds_epi16(p, u);
    y[7] = _mm256_subs_epi16(p, u);
    // Saturating steps cannot be regrouped freely: the order of t, v and q has to stay that of the
    // scalar fdct_1d, or blocks that clip could differ.
    y[5] = _mm256_adds_epi16(_mm256_subs_epi16(t, v), q);
    y[3] = _mm256_subs_epi16(_mm256_adds_epi16(q, v), t);
}

KOLVANE_AVX2 void fdct_pair(int16_t* first, int16_t* second)
{
    __m256i r[8];
    for (int i = 0; i < 8; ++i) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 8 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 8 * i));
        const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        // Two saturating doublings equal one clamped multiply by 4: 10000 becomes 20000, then
        // 32767.
        const __m256i x2 = _mm256_adds_epi16(x, x);
        r[i] = _mm256_adds_epi16(x2, x2);
    }
    // fdct_1d_x16 transforms across registers, so r[i] must first hold sample i of every row.
    transpose_8x8_pair(r);
    __m256i t[8];
    fdct_1d_x16(r, t, true);
    const __m256i one = _mm256_set1_epi16(1);
    // Outputs 0 to 3 are rounded and halved here and output 4 inside the transform, while 5 to 7
    // keep their scale. The gains in fdct_post_scale depend on this split.
    for (int k = 0; k < 4; ++k) t[k] = _mm256_srai_epi16(_mm256_adds_epi16(t[k], one), 1);
    // The second pass runs over the row index, so the intermediate is turned again. Its y[u]
    // already holds output row u, and no third transpose follows.
    transpose_8x8_pair(t);
    __m256i y[8];
    fdct_1d_x16(t, y, false);
    for (int u = 0; u < 8; ++u) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 8 * u), _mm256_castsi256_si128(y[u]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 8 * u), _mm256_extracti128_si256(y[u], 1));
    }
}

}  // namespace

// Pairs go through fdct_pair and an odd last block through fdct_sse2: count 3 transforms blocks 0
// and 1 together, then block 2 alone. A count of 0 or less touches nothing.
KOLVANE_AVX2 void fdct_blocks_avx2(int16_t* blocks, int32_t count)
{
    int32_t b = 0;
    for (; b + 1 < count; b += 2) fdct_pair(blocks + 64 * b, blocks + 64 * (b + 1));
    if (b < count) fdct_sse2(blocks + 64 * b);
}
