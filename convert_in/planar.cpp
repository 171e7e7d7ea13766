// Planar "I420" and "YV12" into 4:2:0 (row copies) or 4:2:2 (chroma rows
// upsampled across the frame or within each field). The two formats differ
// only in the order of their chroma planes.
#include <algorithm>
#include <cstring>

#include "convert_in/input_members.h"
#include "convert_in/row_ops.h"

namespace {

// The source buffer: Y plane, then two chroma planes of half stride and half
// height, each following the one before.
struct planar_source {
    const uint8_t* luma;
    const uint8_t* chroma_first;
    const uint8_t* chroma_second;
    std::ptrdiff_t luma_stride;
    std::ptrdiff_t chroma_stride;
};

planar_source locate_planes(const uint8_t* src, int32_t src_stride, uint32_t src_height,
                            uint32_t offset)
{
    const std::size_t luma_bytes = static_cast<std::size_t>(src_stride) * src_height;
    const std::size_t chroma_bytes = static_cast<std::size_t>(src_stride >> 1) * (src_height >> 1);
    return {src + offset, src + luma_bytes + (offset >> 1),
            src + luma_bytes + chroma_bytes + (offset >> 1), src_stride, src_stride >> 1};
}

// The clipped sizes and the destination planes in the order of the source's
// chroma planes.
struct planar_job {
    planar_source in;
    uint8_t* luma;
    uint8_t* chroma_first;
    uint8_t* chroma_second;
    std::ptrdiff_t luma_stride;
    std::ptrdiff_t chroma_stride;
    int32_t width, height, chroma_width, chroma_rows;
};

enum class chroma_order { cb_first, cr_first };

planar_job make_job(uint8_t* const planes[3], int32_t dst_stride, uint32_t dst_width,
                    uint32_t dst_height, const uint8_t* src, int32_t src_stride, uint32_t src_width,
                    uint32_t src_height, uint32_t offset, chroma_order order)
{
    planar_job job{};
    job.in = locate_planes(src, src_stride, src_height, offset);
    job.luma = planes[0];
    job.chroma_first = order == chroma_order::cb_first ? planes[1] : planes[2];
    job.chroma_second = order == chroma_order::cb_first ? planes[2] : planes[1];
    job.luma_stride = dst_stride;
    job.chroma_stride = dst_stride >> 1;
    job.width = static_cast<int32_t>(std::min(dst_width, src_width));
    job.height = static_cast<int32_t>(std::min(dst_height, src_height));
    job.chroma_width = job.width >> 1;
    job.chroma_rows = job.height >> 1;
    return job;
}

void copy_rows(uint8_t* dst, std::ptrdiff_t dst_stride, const uint8_t* src,
               std::ptrdiff_t src_stride, int32_t bytes, int32_t rows)
{
    if (bytes <= 0)
        return;
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(dst + r * dst_stride, src + r * src_stride, static_cast<std::size_t>(bytes));
}

// Rows of `bytes` bytes, `stride` bytes apart in source and destination.
void copy_block(uint8_t* dst, const uint8_t* src, std::ptrdiff_t stride, int32_t bytes,
                int32_t rows)
{
    if (bytes <= 0 || rows <= 0)
        return;
    std::memcpy(dst, src, static_cast<std::size_t>(stride * (rows - 1) + bytes));
}

void copy_luma(const planar_job& job)
{
    copy_rows(job.luma, job.luma_stride, job.in.luma, job.in.luma_stride, job.width, job.height);
}

void convert_420(const planar_job& job, uint32_t dst_width, uint32_t dst_height,
                 uint32_t src_width, uint32_t src_height, uint32_t offset)
{
    // Source and destination rows back to back without gaps: each plane is one
    // block. (With gaps, a block copy would read the bytes between the rows.)
    const bool same_geometry = job.luma_stride == job.in.luma_stride &&
                               job.in.luma_stride == job.width && dst_width == src_width &&
                               dst_height == src_height && offset == 0;
    if (same_geometry) {
        copy_block(job.luma, job.in.luma, job.luma_stride, job.width, job.height);
        copy_block(job.chroma_first, job.in.chroma_first, job.chroma_stride, job.chroma_width,
                   job.chroma_rows);
        copy_block(job.chroma_second, job.in.chroma_second, job.chroma_stride, job.chroma_width,
                   job.chroma_rows);
        return;
    }
    copy_luma(job);
    copy_rows(job.chroma_first, job.chroma_stride, job.in.chroma_first, job.in.chroma_stride,
              job.chroma_width, job.chroma_rows);
    copy_rows(job.chroma_second, job.chroma_stride, job.in.chroma_second, job.in.chroma_stride,
              job.chroma_width, job.chroma_rows);
}

// 4:2:2 rows d0 .. d(2hc - 1) from the hc source chroma rows, across the
// frame: d0 and the last row are copies, the rows between are 3:1 blends of
// the two nearest source rows.
void upsample_progressive(uint8_t* dst, std::ptrdiff_t dst_stride, const uint8_t* src,
                          std::ptrdiff_t src_stride, int32_t width, int32_t rows)
{
    if (width <= 0 || rows <= 0)
        return;
    auto s = [&](int32_t k) { return src + k * src_stride; };
    auto d = [&](int32_t k) { return dst + k * dst_stride; };
    const auto n = static_cast<std::size_t>(width);
    std::memcpy(d(0), s(0), n);
    for (int32_t k = 0; k + 1 < rows; ++k) {
        row_blend_3_1(d(2 * k + 1), s(k), s(k + 1), width);
        row_blend_3_1(d(2 * k + 2), s(k + 1), s(k), width);
    }
    std::memcpy(d(2 * rows - 1), s(rows - 1), n);
}

// 4:2:2 rows d0 .. d(2hc - 1) from the hc source chroma rows, each field on
// its own: source rows of parity f feed destination rows of parity f. Within a
// field with source rows c0 .. c(n-1), destination row e0 is c0 and rows
// e(2k+1) and e(2k+2) are the mean of c(k) and c(k+1), the last source row
// standing in for the ones past it. For a height that is a multiple of 4 each
// field has exactly the rows it needs; for other heights every written row
// still comes from rows of its own field (or, for a field with no source row,
// from the other field) and nothing past the converted rows is read or written.
void upsample_fields(uint8_t* dst, std::ptrdiff_t dst_stride, const uint8_t* src,
                     std::ptrdiff_t src_stride, int32_t width, int32_t rows)
{
    if (width <= 0 || rows <= 0)
        return;
    const auto n = static_cast<std::size_t>(width);
    for (int32_t f = 0; f < 2; ++f) {
        int32_t field = f;
        int32_t field_rows = (rows - f + 1) >> 1; // source rows of parity f
        if (field_rows == 0) {
            field = 0;
            field_rows = (rows + 1) >> 1;
        }
        auto c = [&](int32_t k) { return src + (2 * std::min(k, field_rows - 1) + field) * src_stride; };
        for (int32_t m = 0; m < rows; ++m) { // destination rows of parity f
            uint8_t* e = dst + (2 * m + f) * dst_stride;
            if (m == 0) {
                std::memcpy(e, c(0), n);
                continue;
            }
            const int32_t k = (m - 1) >> 1;
            if (k + 1 < field_rows)
                row_average(e, c(k), c(k + 1), width);
            else
                std::memcpy(e, c(k), n);
        }
    }
}

using upsampler = void (*)(uint8_t*, std::ptrdiff_t, const uint8_t*, std::ptrdiff_t, int32_t,
                           int32_t);

void convert_422(const planar_job& job, upsampler upsample)
{
    copy_luma(job);
    upsample(job.chroma_first, job.chroma_stride, job.in.chroma_first, job.in.chroma_stride,
             job.chroma_width, job.chroma_rows);
    upsample(job.chroma_second, job.chroma_stride, job.in.chroma_second, job.in.chroma_stride,
             job.chroma_width, job.chroma_rows);
}

} // namespace

#define KOLVANE_PLANAR_ARGS                                                                   \
    uint8_t *const planes[3], int32_t dst_stride, uint32_t dst_width, uint32_t dst_height,    \
        const uint8_t *src, int32_t src_stride, uint32_t src_width, uint32_t src_height,      \
        uint32_t offset
#define KOLVANE_PLANAR_JOB(order)                                                             \
    make_job(planes, dst_stride, dst_width, dst_height, src, src_stride, src_width, src_height, \
             offset, order)

void in_i420_420(KOLVANE_PLANAR_ARGS)
{
    convert_420(KOLVANE_PLANAR_JOB(chroma_order::cb_first), dst_width, dst_height, src_width,
                src_height, offset);
}

void in_i420_422p(KOLVANE_PLANAR_ARGS)
{
    convert_422(KOLVANE_PLANAR_JOB(chroma_order::cb_first), upsample_progressive);
}

void in_i420_422i(KOLVANE_PLANAR_ARGS)
{
    convert_422(KOLVANE_PLANAR_JOB(chroma_order::cb_first), upsample_fields);
}

void in_yv12_420(KOLVANE_PLANAR_ARGS)
{
    convert_420(KOLVANE_PLANAR_JOB(chroma_order::cr_first), dst_width, dst_height, src_width,
                src_height, offset);
}

void in_yv12_422p(KOLVANE_PLANAR_ARGS)
{
    convert_422(KOLVANE_PLANAR_JOB(chroma_order::cr_first), upsample_progressive);
}

void in_yv12_422i(KOLVANE_PLANAR_ARGS)
{
    convert_422(KOLVANE_PLANAR_JOB(chroma_order::cr_first), upsample_fields);
}
