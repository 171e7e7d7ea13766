// 32-bit RGB: "BGR4" and "BGRA" (full range) and "R32C" (studio range). Each
// pixel is one little-endian word, blue in the low byte; the fourth byte is
// never used.
#include "convert_in/input_members.h"
#include "convert_in/rgb_family.h"

namespace {

struct bgrx32_reader {
    static constexpr int bytes_per_pixel = 4;

    static void read_group(const uint8_t* p, rgb_rows px[4])
    {
        for (int k = 0; k < 4; ++k) {
            const uint32_t w = load32le(p + 4 * k);
            px[k] = {(w >> 14) & 0x3FC, (w >> 6) & 0x3FC, (w & 0xFF) << 2};
        }
    }
};

using bgrx32_family = rgb_family<bgrx32_reader, rgb_ycbcr_tab>;
using bgrx32_studio_family = rgb_family<bgrx32_reader, rgb_studio_ycbcr_tab>;

} // namespace

KOLVANE_DEFINE_PACKED_FAMILY(in_bgrx32, bgrx32_family)
KOLVANE_DEFINE_PACKED_FAMILY(in_bgrx32_studio, bgrx32_studio_family)
