// The RGB input families: a pixel reader (32-bit or 24-bit pixels) and one of
// the two lookup tables, with the arithmetic of rgb_tables.h. Work goes in
// groups of four pixels: one 32-bit luma store per row, one 16-bit store per
// chroma plane.
#pragma once

#include <cstdint>

#include "convert_in/pixel_io.h"
#include "convert_in/rgb_tables.h"

// Word indices (4 x component value) of one pixel's table rows.
struct rgb_rows {
    uint32_t r4, g4, b4;
};

template <class Reader, const rgb_table& Table>
struct rgb_family {
    static constexpr int bytes_per_pixel = Reader::bytes_per_pixel;
    static constexpr int group_bytes = 4 * bytes_per_pixel;

    // The pixel sums of a group of four, and their Cb terms added into cb_acc:
    // the even pair's in bits 0-15, the odd pair's in bits 16-31.
    static void group_terms(const uint8_t* p, uint32_t sum[4], uint32_t& cb_acc)
    {
        rgb_rows px[4];
        Reader::read_group(p, px);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const uint32_t r4 = px[k].r4, g4 = px[k].g4, b4 = px[k].b4;
            sum[k] = Table[r4] + Table[g4 + 1] + Table[b4 + 2];
            const uint32_t cb = (Table[r4 + 3] & 0x7FF) + (((Table[g4 + 3] >> 11) & 0x7FF) << 1) +
                                ((Table[b4 + 3] >> 22) << 2);
            cb_acc += k < 2 ? cb : cb << 16;
        }
    }

    static uint32_t luma_word(const uint32_t s[4])
    {
        return (s[0] >> 24) | ((s[1] >> 16) & 0xFF00) | ((s[2] >> 8) & 0xFF0000) |
               (s[3] & 0xFF000000);
    }

    static uint32_t cr_part(uint32_t s) { return s & 0xFFFF; }

    static void step_two_rows(const uint8_t* a, const uint8_t* b, uint8_t* luma_a, uint8_t* luma_b,
                              uint8_t* cb, uint8_t* cr)
    {
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
            uint32_t sa[4], sb[4], cb_acc = 0;
            group_terms(a + g * group_bytes, sa, cb_acc);
            group_terms(b + g * group_bytes, sb, cb_acc);
            store32le(luma_a + 4 * g, luma_word(sa));
            store32le(luma_b + 4 * g, luma_word(sb));
            const uint32_t cr_even = cr_part(sa[0]) + cr_part(sa[1]) + cr_part(sb[0]) + cr_part(sb[1]);
            const uint32_t cr_odd = cr_part(sa[2]) + cr_part(sa[3]) + cr_part(sb[2]) + cr_part(sb[3]);
            store16le(cr + 2 * g, (cr_even >> 10) | ((cr_odd >> 10) << 8));
            store16le(cb + 2 * g, ((cb_acc >> 7) & 0xFF) | (((cb_acc >> 23) & 0xFF) << 8));
        }
    }

    static void step_one_row(const uint8_t* a, uint8_t* luma, uint8_t* cb, uint8_t* cr)
    {
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
            uint32_t s[4], cb_acc = 0;
            group_terms(a + g * group_bytes, s, cb_acc);
            store32le(luma + 4 * g, luma_word(s));
            const uint32_t cr_even = cr_part(s[0]) + cr_part(s[1]);
            const uint32_t cr_odd = cr_part(s[2]) + cr_part(s[3]);
            store16le(cr + 2 * g, (cr_even >> 9) | ((cr_odd >> 9) << 8));
            store16le(cb + 2 * g, ((cb_acc >> 6) & 0xFF) | (((cb_acc >> 22) & 0xFF) << 8));
        }
    }
};
