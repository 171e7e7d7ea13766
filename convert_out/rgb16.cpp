// 16-bit RGB (R565, R555): the clamped full-range 8-bit channels of the
// 32-bit outputs, rounded to the word's fields through the pack tables.
#include "convert_out/kernel_walk.h"
#include "convert_out/rgb16_pack_tables.h"
#include "convert_out/rgb_tables.h"

namespace {

// The pack table is a template argument, so both word formats share this arithmetic and differ
// just in rounding, limits and bit positions.
template <const rgb16_pack_table& Pack>
struct rgb16_family {
    static constexpr int bytes_per_pixel = 2;
    using chroma = chroma_terms;

    static chroma chroma_of(uint8_t cb, uint8_t cr) { return make_chroma_terms(ycbcr_rgb_tab, cb, cr); }

    static uint16_t word(uint8_t y, const chroma& c)
    {
        const rgb_channels rgb = rgb_of(ycbcr_rgb_tab, y, c);
        // The three entries fill separate bit fields, so OR joins them without carries. For R565,
        // white gives (255 + 4) >> 3 = 32, limited to 31, in blue and red, and 63 in green: 31 |
        // 2016 | 63488 = 65535.
        return uint16_t(Pack.blue[rgb.b] | Pack.green[rgb.g] | Pack.red[rgb.r]);
    }

    // Both pixels reuse one set of chroma terms; y0 goes to the lower address.
    static void put_pair(uint8_t* out, uint8_t y0, uint8_t y1, const chroma& c)
    {
        store_le16(out, word(y0, c));
        store_le16(out + 2, word(y1, c));
    }
};

using rgb565_family = rgb16_family<rgb565_pack_tab>;
using rgb555_family = rgb16_family<rgb555_pack_tab>;

}  // namespace

KOLVANE_DEFINE_OUTPUT_KERNEL(out_rgb565_420p, rgb565_family, output_layout::frame_420)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_rgb565_420i, rgb565_family, output_layout::field_420)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_rgb565_422, rgb565_family, output_layout::chroma_422)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_rgb555_420p, rgb555_family, output_layout::frame_420)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_rgb555_420i, rgb555_family, output_layout::field_420)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_rgb555_422, rgb555_family, output_layout::chroma_422)
