/*
 * Computes the forward DCT in two passes of 8-point transforms in saturating 16-bit arithmetic.
 * The first pass scales sample rows by 4, transforms them and writes its results transposed to a
 * 64-value intermediate; the second transforms that intermediate's rows and transposes again,
 * which restores raster order. Each pass call handles four vectors, so fdct_c calls each pass
 * twice, with both first-pass calls done before the second pass overwrites the block.
 */
#include "kernels/fdct.h"

#include "kernels/int16_arith.h"

namespace {

// 16-bit fractions of the factorisation.
constexpr int32_t K_TAN_PI_8 = 27146;        // sqrt(2) - 1
constexpr int32_t K_0_76537 = 50160;         // 2 sin(pi/8), above 32767: product taken in 32 bits
constexpr int32_t K_0_08239 = 5400;          // A = 1.08239 * d07
constexpr int32_t K_HALF_SQRT2_M1 = -19195;  // 1/sqrt(2) - 1

// One 8-point transform. halve_y4 is set in the row pass, where y4 is
// rounded and halved.
void fdct_1d(const int16_t x[8], int16_t y[8], bool halve_y4)
{
    const int16_t s07 = adds16(x[0], x[7]);
    const int16_t s16 = adds16(x[1], x[6]);
    const int16_t s25 = adds16(x[2], x[5]);
    const int16_t s34 = adds16(x[3], x[4]);
    const int16_t t0 = adds16(s07, s34);
    const int16_t t1 = adds16(s16, s25);
    y[0] = adds16(t0, t1);
    const int16_t diff = subs16(t0, t1);
    y[4] = halve_y4 ? static_cast<int16_t>(adds16(diff, 1) >> 1) : diff;
    const int16_t e1 = subs16(s07, s34);
    const int16_t e2 = subs16(s16, s25);
    const int16_t e12 = adds16(e1, e2);
    // Adding the fraction 1/sqrt(2) - 1 of e12 to e12 itself gives e12 / sqrt(2) while the
    // constant stays within signed 16 bits.
    const int16_t m = adds16(e12, mulhi16(e12, K_HALF_SQRT2_M1));
    y[2] = adds16(e1, m);
    y[6] = subs16(e1, m);

    const int16_t d07 = subs16(x[0], x[7]);
    const int16_t d16 = subs16(x[1], x[6]);
    const int16_t d25 = subs16(x[2], x[5]);
    const int16_t d34 = subs16(x[3], x[4]);
    const int16_t a = adds16(d07, mulhi16(d07, K_0_08239));
    const int16_t b = mulhi16(adds16(d16, d25), K_0_76537);
    const int16_t p = adds16(a, b);
    const int16_t q = subs16(a, b);
    const int16_t s = adds16(d16, d07);
    const int16_t t = adds16(d34, d25);
    const int16_t u = adds16(s, mulhi16(t, K_TAN_PI_8));
    const int16_t v = mulhi16(s, K_TAN_PI_8);
    y[1] = adds16(p, u);
    y[7] = subs16(p, u);
    y[5] = adds16(subs16(t, v), q);
    y[3] = subs16(adds16(q, v), t);
}

}  // namespace

void fdct_pass1_c(const int16_t* rows, int16_t* t)
{
    for (int j = 0; j < 4; ++j) {
        int16_t x[8];
        int16_t y[8];
        for (int i = 0; i < 8; ++i) x[i] = sat16(rows[8 * j + i] * 4);
        fdct_1d(x, y, true);
        // Adding 1 before the shift rounds halves upwards: 5 becomes 3 and -5 becomes -2.
        for (int k = 0; k < 4; ++k) t[8 * k + j] = static_cast<int16_t>(adds16(y[k], 1) >> 1);
        for (int k = 4; k < 8; ++k) t[8 * k + j] = y[k];
    }
}

void fdct_pass2_c(const int16_t* t, int16_t* out)
{
    for (int k = 0; k < 4; ++k) {
        int16_t y[8];
        fdct_1d(t + 8 * k, y, false);
        for (int u = 0; u < 8; ++u) out[8 * u + k] = y[u];
    }
}

void fdct_c(int16_t* block)
{
    int16_t t[64];
    fdct_pass1_c(block, t);
    // Sample rows 4 to 7 start at block + 32 and fill columns 4 to 7 of t.
    fdct_pass1_c(block + 32, t + 4);
    fdct_pass2_c(t, block);
    fdct_pass2_c(t + 32, block + 4);
}
