// Packed 4:2:2 Y'CbCr families: one 4-byte group per pixel pair, with the byte
// positions of its two luma samples and its Cb and Cr. Luma and 4:2:2 chroma
// are copied; 4:2:0 chroma is the truncated mean of the two rows.
#pragma once

#include <cstdint>

template <int Y0, int Cb, int Y1, int Cr>
struct packed422_family {
    static constexpr int bytes_per_pixel = 2;

    static void step_two_rows(const uint8_t* a, const uint8_t* b, uint8_t* luma_a, uint8_t* luma_b,
                              uint8_t* cb, uint8_t* cr)
    {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const uint8_t* ga = a + 4 * i;
            const uint8_t* gb = b + 4 * i;
            luma_a[2 * i] = ga[Y0];
            luma_a[2 * i + 1] = ga[Y1];
            luma_b[2 * i] = gb[Y0];
            luma_b[2 * i + 1] = gb[Y1];
            cb[i] = static_cast<uint8_t>((ga[Cb] + gb[Cb]) >> 1);
            cr[i] = static_cast<uint8_t>((ga[Cr] + gb[Cr]) >> 1);
        }
    }

    static void step_one_row(const uint8_t* a, uint8_t* luma, uint8_t* cb, uint8_t* cr)
    {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const uint8_t* g = a + 4 * i;
            luma[2 * i] = g[Y0];
            luma[2 * i + 1] = g[Y1];
            cb[i] = g[Cb];
            cr[i] = g[Cr];
        }
    }
};
