// 32-bit RGB pixels, bytes B, G, R, 255: R32C through the studio-range table,
// BGR4, BGRA and ARGB through the full-range one.
#pragma once

#include "convert_out/kernel_walk.h"
#include "convert_out/rgb_tables.h"

template <const ycbcr_rgb_table& Table>
struct bgrx32_family {
    static constexpr int bytes_per_pixel = 4;
    using chroma = chroma_terms;

    static chroma chroma_of(uint8_t cb, uint8_t cr) { return make_chroma_terms(Table, cb, cr); }

    static void put_pair(uint8_t* out, uint8_t y0, uint8_t y1, const chroma& c)
    {
        store_le32(out, rgb32_pixel(Table, y0, c));
        store_le32(out + 4, rgb32_pixel(Table, y1, c));
    }
};

using bgrx32_studio = bgrx32_family<ycbcr_rgb_studio_tab>;
using bgrx32_full = bgrx32_family<ycbcr_rgb_tab>;
