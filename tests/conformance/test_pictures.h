// Source pictures with real motion and detail for the conformance streams:
// a panning texture with fine grain, a zooming ring pattern, an object that
// moves across the picture, per-picture noise and one scene cut. Interlaced
// sources sample their two fields half a picture period apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace conformance {

struct picture_geometry {
    int width = 352;
    int height = 288;
    int chroma_format = 1;   // 1 4:2:0, 2 4:2:2
    bool interlaced = false; // the fields are sampled at different times
    bool top_field_first = true;
    int scene_cut = -1;      // first picture of the second scene, -1 for none

    int chroma_width() const { return width / 2; }
    int chroma_height() const { return chroma_format == 2 ? height : height / 2; }
    size_t luma_bytes() const { return size_t(width) * height; }
    size_t chroma_bytes() const { return size_t(chroma_width()) * chroma_height(); }
    size_t picture_bytes() const { return luma_bytes() + 2 * chroma_bytes(); }
};

// Planar Y, Cb, Cr of picture n (chroma sized by the geometry's format).
std::vector<uint8_t> test_picture(const picture_geometry& g, int n);

// Planar 4:2:2 packed into "YUY2" (Y0 Cb Y1 Cr), rows 2 * width bytes.
std::vector<uint8_t> pack_yuy2(const picture_geometry& g, const std::vector<uint8_t>& planar);
// "YUY2" rows back into planar 4:2:2.
std::vector<uint8_t> unpack_yuy2(const picture_geometry& g, const uint8_t* packed, int stride);

}  // namespace conformance
