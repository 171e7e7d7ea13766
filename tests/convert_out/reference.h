// Reference model of the output conversion: BT.601 in double precision, one
// pixel at a time, and planar test pictures with exact-size planes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kolvane.h"

namespace ref {

struct rgb {
    int b, g, r;
};

inline int round_channel(double v)
{
    return int(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

// Studio range keeps Y' as it is; full range maps Y' 16..235 onto 0..255 and
// treats Y' below 16 as 16.
inline rgb bt601(int y, int cb, int cr, bool full_range)
{
    const double kr = 0.299, kb = 0.114, kg = 1.0 - kr - kb;
    const double s = full_range ? 255.0 / 224.0 : 219.0 / 224.0;
    const double luma = full_range ? (std::max(y, 16) - 16) * 255.0 / 219.0 : double(y);
    const double u = (cb - 128) * s, v = (cr - 128) * s;
    const double r = luma + 2.0 * (1.0 - kr) * v;
    const double g = luma - 2.0 * kb * (1.0 - kb) / kg * u - 2.0 * kr * (1.0 - kr) / kg * v;
    const double b = luma + 2.0 * (1.0 - kb) * u;
    return {round_channel(b), round_channel(g), round_channel(r)};
}

inline int to_bits(int c, int bits)
{
    return std::min((c + (1 << (7 - bits))) >> (8 - bits), (1 << bits) - 1);
}

inline uint16_t rgb565(const rgb& c)
{
    return uint16_t(to_bits(c.r, 5) << 11 | to_bits(c.g, 6) << 5 | to_bits(c.b, 5));
}

inline uint16_t rgb555(const rgb& c)
{
    return uint16_t(to_bits(c.r, 5) << 10 | to_bits(c.g, 5) << 5 | to_bits(c.b, 5));
}

inline int bytes_per_pixel(uint32_t fourcc)
{
    switch (fourcc) {
    case FOURCC_R32C: case FOURCC_BGR4: case FOURCC_BGRA: case FOURCC_ARGB: return 4;
    case FOURCC_BGR3: return 3;
    default: return 2;
    }
}

// The bytes of one output row of width pixels in a packed or RGB layout.
inline std::vector<uint8_t> packed_row(uint32_t fourcc, const uint8_t* y, const uint8_t* cb,
                                       const uint8_t* cr, int width)
{
    std::vector<uint8_t> out;
    for (int x = 0; x < width; ++x) {
        const int k = x / 2;
        const bool left = (x & 1) == 0;
        switch (fourcc) {
        case FOURCC_YUY2: case FOURCC_YUYV: case FOURCC_YuYv:
            out.push_back(y[x]);
            out.push_back(left ? cb[k] : cr[k]);
            break;
        case FOURCC_UYVY:
            out.push_back(left ? cb[k] : cr[k]);
            out.push_back(y[x]);
            break;
        default: {
            const rgb c = bt601(y[x], cb[k], cr[k], fourcc != FOURCC_R32C);
            if (fourcc == FOURCC_R565 || fourcc == FOURCC_R555) {
                const uint16_t w = fourcc == FOURCC_R565 ? rgb565(c) : rgb555(c);
                out.push_back(uint8_t(w));
                out.push_back(uint8_t(w >> 8));
            } else {
                out.push_back(uint8_t(c.b));
                out.push_back(uint8_t(c.g));
                out.push_back(uint8_t(c.r));
                if (bytes_per_pixel(fourcc) == 4) out.push_back(255);
            }
        }
        }
    }
    return out;
}

// A planar picture whose planes end exactly after the last sample that a
// conversion of its full width may read, so that a read past it is caught
// under the address sanitizer. Samples between the width and the stride hold
// random values that must never reach an output.
struct planar_image {
    int width = 0, height = 0, chroma_format = 1, stride = 0;
    std::vector<uint8_t> y, cb, cr;
    uint8_t* planes[3] = {};

    int chroma_stride() const { return stride >> 1; }
    int chroma_rows() const { return chroma_format == 1 ? height / 2 : height; }
    int chroma_width() const { return (width + 1) / 2; }
    const uint8_t* luma_row(int r) const { return y.data() + ptrdiff_t(r) * stride; }
    const uint8_t* cb_row(int c) const { return cb.data() + ptrdiff_t(c) * chroma_stride(); }
    const uint8_t* cr_row(int c) const { return cr.data() + ptrdiff_t(c) * chroma_stride(); }
};

struct sample_range {
    int luma_lo = 0, luma_hi = 255, chroma_lo = 0, chroma_hi = 255;
};

inline planar_image make_image(int width, int height, int chroma_format, int stride,
                               uint32_t seed, sample_range range = {})
{
    planar_image im;
    im.width = width;
    im.height = height;
    im.chroma_format = chroma_format;
    im.stride = stride;
    std::mt19937 rng(seed);
    auto fill = [&](std::vector<uint8_t>& plane, size_t size, int row_stride, int row_width,
                    int lo, int hi) {
        std::uniform_int_distribution<int> inside(lo, hi), any(0, 255);
        plane.resize(size);
        for (size_t i = 0; i < size; ++i)
            plane[i] = uint8_t(int(i % size_t(row_stride)) < row_width ? inside(rng) : any(rng));
    };
    const size_t luma_size = size_t(height - 1) * size_t(stride) + size_t(width);
    const int crows = im.chroma_rows();
    const size_t chroma_size =
        crows > 0 ? size_t(crows - 1) * size_t(im.chroma_stride()) + size_t(im.chroma_width()) : 0;
    fill(im.y, luma_size, stride, width, range.luma_lo, range.luma_hi);
    fill(im.cb, chroma_size, im.chroma_stride(), im.chroma_width(), range.chroma_lo, range.chroma_hi);
    fill(im.cr, chroma_size, im.chroma_stride(), im.chroma_width(), range.chroma_lo, range.chroma_hi);
    im.planes[0] = im.y.data();
    im.planes[1] = im.cb.data();
    im.planes[2] = im.cr.data();
    return im;
}

// The chroma row that output row r takes: the layout's own row, and for the
// rows past the last whole 4:2:0 unit the nearest row of the same field that
// the picture has.
inline int chroma_row_of(int r, int chroma_format, bool field_wise, int chroma_rows)
{
    if (chroma_format == 2) return r;
    if (!field_wise) return std::min(r / 2, chroma_rows - 1);
    int c = 2 * (r / 4) + (r % 2);
    if (c >= chroma_rows) c -= 2;
    if (c < 0) c = chroma_rows - 1;
    return c;
}

constexpr uint8_t guard = 0xA5;

// One host plane with guard bytes around it: rows of row_bytes at |stride|
// apart, bottom-up when the stride is negative.
struct host_plane {
    std::vector<uint8_t> bytes;
    int stride = 0, rows = 0;
    size_t margin = 64;

    host_plane(int row_bytes, int rows_, int stride_) : stride(stride_), rows(rows_)
    {
        const size_t span = size_t(std::abs(stride)) * size_t(std::max(rows, 1)) + size_t(row_bytes);
        bytes.assign(span + 2 * margin, guard);
    }
    uint8_t* origin()
    {
        uint8_t* base = bytes.data() + margin;
        return stride < 0 && rows > 1 ? base + size_t(-stride) * size_t(rows - 1) : base;
    }
    const uint8_t* row(int r) { return origin() + ptrdiff_t(stride) * r; }
    // Every byte except the given rows' first row_bytes still holds the guard.
    bool untouched_except(int written_rows, int row_bytes)
    {
        std::vector<bool> written(bytes.size(), false);
        for (int r = 0; r < written_rows; ++r) {
            const size_t at = size_t(row(r) - bytes.data());
            for (int i = 0; i < row_bytes; ++i) written[at + size_t(i)] = true;
        }
        for (size_t i = 0; i < bytes.size(); ++i)
            if (!written[i] && bytes[i] != guard) return false;
        return true;
    }
};

}  // namespace ref
