// Packed 4:2:2 Y'CbCr: the samples copied unchanged, a 4:2:0 chroma row
// repeated in both rows that it serves. YUY2 pairs are Y0, Cb, Y1, Cr and UYVY
// pairs Cb, Y0, Cr, Y1; the chroma half of a pair's word is formed once per step.
#include "convert_out/kernel_walk.h"

namespace {

struct yuy2_family {
    static constexpr int bytes_per_pixel = 2;
    using chroma = uint32_t;

    static chroma chroma_of(uint8_t cb, uint8_t cr) { return uint32_t(cb) << 8 | uint32_t(cr) << 24; }

    static void put_pair(uint8_t* out, uint8_t y0, uint8_t y1, chroma c)
    {
        store_le32(out, c | y0 | uint32_t(y1) << 16);
    }
};

struct uyvy_family {
    static constexpr int bytes_per_pixel = 2;
    using chroma = uint32_t;

    static chroma chroma_of(uint8_t cb, uint8_t cr) { return uint32_t(cb) | uint32_t(cr) << 16; }

    static void put_pair(uint8_t* out, uint8_t y0, uint8_t y1, chroma c)
    {
        store_le32(out, c | uint32_t(y0) << 8 | uint32_t(y1) << 24);
    }
};

}  // namespace

KOLVANE_DEFINE_OUTPUT_KERNEL(out_yuy2_420p, yuy2_family, output_layout::frame_420)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_yuy2_420i, yuy2_family, output_layout::field_420)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_yuy2_422, yuy2_family, output_layout::chroma_422)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_uyvy_420p, uyvy_family, output_layout::frame_420)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_uyvy_420i, uyvy_family, output_layout::field_420)
KOLVANE_DEFINE_OUTPUT_KERNEL(out_uyvy_422, uyvy_family, output_layout::chroma_422)
