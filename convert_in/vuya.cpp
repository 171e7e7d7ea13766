// "VUYA": packed 4:4:4, bytes Cr, Cb, Y, alpha (alpha never read). Chroma is
// the rounded mean of the 2x2 block (4:2:0) or of the pair (4:2:2).
#include "convert_in/input_members.h"

namespace {

// Has the same step functions as rgb_family, but averages stored chroma instead of computing it
// from tables.
struct vuya_family {
    static constexpr int bytes_per_pixel = 4;
    static constexpr int cr_byte = 0, cb_byte = 1, y_byte = 2;

    // There is no width argument: each call covers 16 pixels, so rows a and b must each span 64
    // bytes, with room for 16 luma bytes per row and 8 in each chroma plane.
    static void step_two_rows(const uint8_t* a, const uint8_t* b, uint8_t* luma_a, uint8_t* luma_b,
                              uint8_t* cb, uint8_t* cr)
    {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const uint8_t* pa = a + 8 * i;
            const uint8_t* pb = b + 8 * i;
            luma_a[2 * i] = pa[y_byte];
            luma_a[2 * i + 1] = pa[4 + y_byte];
            luma_b[2 * i] = pb[y_byte];
            luma_b[2 * i + 1] = pb[4 + y_byte];
            // The sum is formed in int and peaks at 4 * 255 + 2 = 1022, so the result fits a byte;
            // 10, 10, 10, 12 give 44 >> 2 = 11.
            cr[i] = static_cast<uint8_t>(
                (pa[cr_byte] + pa[4 + cr_byte] + pb[cr_byte] + pb[4 + cr_byte] + 2) >> 2);
            cb[i] = static_cast<uint8_t>(
                (pa[cb_byte] + pa[4 + cb_byte] + pb[cb_byte] + pb[4 + cb_byte] + 2) >> 2);
        }
    }

    static void step_one_row(const uint8_t* a, uint8_t* luma, uint8_t* cb, uint8_t* cr)
    {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const uint8_t* p = a + 8 * i;
            luma[2 * i] = p[y_byte];
            luma[2 * i + 1] = p[4 + y_byte];
            // Halves round up: 10 and 11 give 22 >> 1 = 11.
            cr[i] = static_cast<uint8_t>((p[cr_byte] + p[4 + cr_byte] + 1) >> 1);
            cb[i] = static_cast<uint8_t>((p[cb_byte] + p[4 + cb_byte] + 1) >> 1);
        }
    }
};

} // namespace

KOLVANE_DEFINE_PACKED_FAMILY(in_vuya, vuya_family)
