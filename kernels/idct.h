// Inverse 8x8 DCT: a row pass multiplying each coefficient row by a scaled
// cosine matrix (32-bit sums, >> 12, saturated to 16 bits), then a column
// pass of tangent rotations in saturating 16-bit arithmetic (>> 5). Both
// members give the same output on every input; the output is not clipped.
#pragma once

#include <array>
#include <cstdint>

// In place: coefficients (index 8u + v) in, sample differences out.
void idct_c(int16_t* block);
void idct_sse2(int16_t* block);

// The passes of idct_c, each in place.
void idct_rows_c(int16_t* block);
void idct_cols_c(int16_t* block);

// Weight magnitudes w_r(m), m = 0..7, per coefficient row (rows with equal
// |cos| share them), and the rounding term of each row; row 0's 65536 rounds
// the column pass's final shift.
inline constexpr int16_t idct_row_weight_magnitudes[4][8] = {
    {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520},   // rows 0 and 4
    {22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270},  // rows 1 and 7
    {21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906},  // rows 2 and 6
    {19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315},  // rows 3 and 5
};
inline constexpr int32_t idct_row_rounding[8] = {65537, 5795, 4512, 3383, 2048, 896, 1024, 752};
inline constexpr int idct_row_class[8] = {0, 1, 2, 3, 0, 3, 2, 1};

// Signed weight of coefficient k in output x for a row of class c: the sign
// and magnitude of cos((2x + 1) k pi / 16) scaled by that row's magnitudes.
inline constexpr int16_t idct_row_weight(int c, int x, int k)
{
    int m = ((2 * x + 1) * k) % 32;
    if (m > 16) m = 32 - m;
    bool negative = false;
    if (m > 8) {
        m = 16 - m;
        negative = true;
    }
    if (m == 8) return 0;
    const int16_t w = idct_row_weight_magnitudes[c][m];
    return negative ? static_cast<int16_t>(-w) : w;
}

// weights[c][x][k] for every row class.
using idct_weight_matrix = std::array<std::array<std::array<int16_t, 8>, 8>, 4>;
inline constexpr idct_weight_matrix idct_row_weights = [] {
    idct_weight_matrix w{};
    for (int c = 0; c < 4; ++c)
        for (int x = 0; x < 8; ++x)
            for (int k = 0; k < 8; ++k) w[c][x][k] = idct_row_weight(c, x, k);
    return w;
}();
