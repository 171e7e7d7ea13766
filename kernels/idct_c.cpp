/*
 * Turns 64 coefficients into sample differences in place, rows first and then columns. The row
 * pass multiplies by the constant weight matrices from the header; the column pass splits a column
 * into odd and even halves and joins them with mirrored sums and differences. The passes can't be
 * swapped, because row 0's rounding term holds the offset for the column pass's last shift.
 */
#include "kernels/idct.h"

#include "kernels/int16_arith.h"

namespace {

constexpr int32_t K_TAN_PI_16 = 13036;
constexpr int32_t K_TAN_2PI_16 = 27146;
// tan(3 pi / 16) is about 43790 / 65536, too big for a signed 16-bit operand, so 65536 is taken
// off and the column pass adds x back after the multiply.
constexpr int32_t K_TAN_3PI_16_M1 = -21746;
constexpr int32_t K_COS_PI_4 = 23170;  // in units of 2^-15

}  // namespace

void idct_rows_c(int16_t* block)
{
    for (int r = 0; r < 8; ++r) {
        int16_t* row = block + 8 * r;
        const auto& w = idct_row_weights[idct_row_class[r]];
        // All eight outputs need the unmodified row, so they collect here before the write-back.
        int16_t out[8];
        for (int x = 0; x < 8; ++x) {
            // The 32-bit sum wraps exactly as the SSE2 multiply-add does.
            uint32_t sum = static_cast<uint32_t>(idct_row_rounding[r]);
            for (int k = 0; k < 8; ++k) sum += static_cast<uint32_t>(int32_t{row[k]} * w[x][k]);
            out[x] = sat16(static_cast<int32_t>(sum) >> 12);
        }
        for (int x = 0; x < 8; ++x) row[x] = out[x];
    }
}

void idct_cols_c(int16_t* block)
{
    for (int c = 0; c < 8; ++c) {
        int16_t x[8];
        for (int r = 0; r < 8; ++r) x[r] = block[8 * r + c];

        const int16_t m17 = subs16(mulhi16(x[1], K_TAN_PI_16), x[7]);
        const int16_t p17 = adds16(x[1], mulhi16(x[7], K_TAN_PI_16));
        const int16_t m35 = subs16(adds16(x[3], mulhi16(x[3], K_TAN_3PI_16_M1)), x[5]);
        const int16_t p35 = adds16(adds16(x[5], mulhi16(x[5], K_TAN_3PI_16_M1)), x[3]);
        const int16_t b0 = adds16(p17, p35);
        const int16_t p12 = subs16(p17, p35);
        const int16_t b3 = subs16(m17, m35);
        const int16_t m12 = adds16(m17, m35);
        const int16_t sum12 = adds16(p12, m12);
        const int16_t dif12 = subs16(p12, m12);
        // Doubling first turns mulhi16's >> 16 into the >> 15 this constant needs: 100 becomes 200
        // * 23170 >> 16 = 70.
        const int16_t b1 = mulhi16(adds16(sum12, sum12), K_COS_PI_4);
        const int16_t b2 = mulhi16(adds16(dif12, dif12), K_COS_PI_4);
        const int16_t p26 = adds16(x[2], mulhi16(x[6], K_TAN_2PI_16));
        const int16_t m26 = subs16(mulhi16(x[2], K_TAN_2PI_16), x[6]);
        const int16_t p04 = adds16(x[0], x[4]);
        const int16_t m04 = subs16(x[0], x[4]);
        const int16_t a0 = adds16(p04, p26);
        const int16_t a3 = subs16(p04, p26);
        const int16_t a1 = adds16(m04, m26);
        const int16_t a2 = subs16(m04, m26);

        // A lone block[0] = 8 gives row values (8 * 16384 + 65537) >> 12 = 48, of which 16 is
        // rounding, and every output ends as 1.
        const int16_t y[8] = {
            static_cast<int16_t>(adds16(a0, b0) >> 5), static_cast<int16_t>(adds16(a1, b1) >> 5),
            static_cast<int16_t>(adds16(a2, b2) >> 5), static_cast<int16_t>(adds16(a3, b3) >> 5),
            static_cast<int16_t>(subs16(a3, b3) >> 5), static_cast<int16_t>(subs16(a2, b2) >> 5),
            static_cast<int16_t>(subs16(a1, b1) >> 5), static_cast<int16_t>(subs16(a0, b0) >> 5),
        };
        for (int r = 0; r < 8; ++r) block[8 * r + c] = y[r];
    }
}

void idct_c(int16_t* block)
{
    idct_rows_c(block);
    idct_cols_c(block);
}
