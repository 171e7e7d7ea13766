// 24-bit RGB: "BGR3" (full range) and "R24C" (studio range). Pixels are
// blue, green, red without a fourth byte; four pixels are read as three
// little-endian words.
#include "convert_in/input_members.h"
#include "convert_in/rgb_family.h"

namespace {

struct bgr24_reader {
    static constexpr int bytes_per_pixel = 3;

    // Word layout of a group:
    //   w0: B0 G0 R0 B1   w1: G1 R1 B2 G2   w2: R2 B3 G3 R3   (low byte first)
    static void read_group(const uint8_t* p, rgb_rows px[4])
    {
        const uint32_t w0 = load32le(p), w1 = load32le(p + 4), w2 = load32le(p + 8);
        px[0] = {(w0 >> 14) & 0x3FC, (w0 >> 6) & 0x3FC, (w0 & 0xFF) << 2};
        px[1] = {(w1 >> 6) & 0x3FC, (w1 & 0xFF) << 2, (w0 >> 24) << 2};
        px[2] = {(w2 & 0xFF) << 2, (w1 >> 24) << 2, (w1 >> 14) & 0x3FC};
        px[3] = {(w2 >> 24) << 2, (w2 >> 14) & 0x3FC, (w2 >> 6) & 0x3FC};
    }
};

using bgr24_family = rgb_family<bgr24_reader, rgb_ycbcr_tab>;
using bgr24_studio_family = rgb_family<bgr24_reader, rgb_studio_ycbcr_tab>;

} // namespace

KOLVANE_DEFINE_PACKED_FAMILY(in_bgr24, bgr24_family)
KOLVANE_DEFINE_PACKED_FAMILY(in_bgr24_studio, bgr24_studio_family)
