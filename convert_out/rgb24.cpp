// 24-bit RGB (BGR3): bytes B, G, R, the first three bytes of the full-range
// 32-bit pixel, with the same clamped channel sums.
#include "convert_out/kernel_walk.h"
#include "convert_out/rgb_tables.h"

namespace {

struct bgr24_family {
    static constexpr int bytes_per_pixel = 3;
    using chroma = chroma_terms;

    static chroma chroma_of(uint8_t cb, uint8_t cr) { return make_chroma_terms(ycbcr_rgb_tab, cb, cr); }

    static void put_pixel(uint8_t* out, uint8_t y, const chroma& c)
    {
        const rgb_channels rgb = rgb_of(ycbcr_rgb_tab, y, c);
        out[0] = rgb.b;
        out[1] = rgb.g;
        out[2] = rgb.r;
    }

    static void put_pair(uint8_t* out, uint8_t y0, uint8_t y1, const chroma& c)
    {
        put_pixel(out, y0, c);
        put_pixel(out + 3, y1, c);
    }
};

}  // namespace

KOLVANE_DEFINE_OUTPUT_KERNEL(out_bgr24_420p, bgr24_family, output_layout::frame_420)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_bgr24_420i, bgr24_family, output_layout::field_420)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_bgr24_422, bgr24_family, output_layout::chroma_422)
