// Routing of a host picture to its conversion, and the limits that keep every
// conversion inside the planar picture and the host's planes.
#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "convert_out/output_conversion.h"
#include "convert_out/output_kernels.h"
#include "convert_out/planar_copy.h"

namespace {

struct output_route {
    uint32_t fourcc;
    int32_t bytes_per_pixel;
    output_kernel frame_420;
    output_kernel field_420;
    output_kernel chroma_422;
};

constexpr output_route output_routes[] = {
    {FOURCC_R32C, 4, out_bgrx32_studio_420p, out_bgrx32_studio_420i, out_bgrx32_studio_422},
    {FOURCC_BGR4, 4, out_bgrx32_420p, out_bgrx32_420i, out_bgrx32_422},
    {FOURCC_BGRA, 4, out_bgrx32_420p, out_bgrx32_420i, out_bgrx32_422},
    {FOURCC_ARGB, 4, out_bgrx32_420p, out_bgrx32_420i, out_bgrx32_422},
    {FOURCC_BGR3, 3, out_bgr24_420p, out_bgr24_420i, out_bgr24_422},
    {FOURCC_R565, 2, out_rgb565_420p, out_rgb565_420i, out_rgb565_422},
    {FOURCC_R555, 2, out_rgb555_420p, out_rgb555_420i, out_rgb555_422},
    {FOURCC_YUY2, 2, out_yuy2_420p, out_yuy2_420i, out_yuy2_422},
    {FOURCC_YUYV, 2, out_yuy2_420p, out_yuy2_420i, out_yuy2_422},
    {FOURCC_YuYv, 2, out_yuy2_alias_420p, out_yuy2_alias_420i, out_yuy2_alias_422},
    {FOURCC_UYVY, 2, out_uyvy_420p, out_uyvy_420i, out_uyvy_422},
};

const output_route* find_route(uint32_t fourcc)
{
    for (const output_route& route : output_routes)
        if (route.fourcc == fourcc) return &route;
    return nullptr;
}

// A host plane can take `rows` rows of `row_bytes` when it exists and, with
// more than one row, its rows do not overlap.
bool plane_holds(const uint8_t* plane, int32_t stride, int64_t row_bytes, int32_t rows)
{
    if (rows <= 0 || row_bytes <= 0) return true;
    if (!plane) return false;
    return rows == 1 || std::abs(int64_t(stride)) >= row_bytes;
}

// The chroma row of a row that the 4:2:0 kernels leave over (the last row of an
// odd height, the last height mod 4 rows field-wise): the row's own chroma row
// where the planar picture has it, else the nearest one of the same field.
int32_t leftover_chroma_row(int32_t row, bool field_wise, int32_t chroma_rows)
{
    if (!field_wise) return std::min(row / 2, chroma_rows - 1);
    int32_t c = 2 * (row / 4) + (row & 1);
    if (c >= chroma_rows) c -= 2;
    if (c < 0) c = chroma_rows - 1;
    return c;
}

void convert_packed(const output_route& route, const host_picture& picture,
                    const uint8_t* const planes[3], uint32_t chroma_format, bool field_wise,
                    int32_t luma_stride, int32_t width, int32_t height, int32_t chroma_rows)
{
    uint8_t* const destination = picture.plane[0];
    const int32_t destination_stride = picture.stride[0];
    if (chroma_format == 2) {
        route.chroma_422(destination, destination_stride, luma_stride, planes, width, height, 0);
        return;
    }
    const output_kernel whole_rows = field_wise ? route.field_420 : route.frame_420;
    whole_rows(destination, destination_stride, luma_stride, planes, width, height, 0);

    // The rows left over are converted one at a time, each as a one-row 4:2:2
    // picture with its chroma row.
    const int32_t chroma_stride = luma_stride >> 1;
    const int32_t first_leftover = field_wise ? height & ~3 : height & ~1;
    for (int32_t row = first_leftover; row < height; ++row) {
        const int32_t c = leftover_chroma_row(row, field_wise, chroma_rows);
        const uint8_t* const row_planes[3] = {planes[0] + ptrdiff_t(luma_stride) * row,
                                              planes[1] + ptrdiff_t(chroma_stride) * c,
                                              planes[2] + ptrdiff_t(chroma_stride) * c};
        route.chroma_422(destination + ptrdiff_t(destination_stride) * row, destination_stride,
                         luma_stride, row_planes, width, 1, 0);
    }
}

}  // namespace

bool dispatch_output_conversion(host_picture* picture, uint8_t* const planes[3],
                                uint32_t chroma_format, uint32_t output_field_mode,
                                int32_t luma_stride, uint32_t /*cpu_flags*/, int32_t picture_width,
                                int32_t picture_height)
{
    if (!picture || !planes || !planes[0] || !planes[1] || !planes[2]) return false;
    if (chroma_format != 1 && chroma_format != 2) return false;
    if (luma_stride <= 0) return false;

    const host_picture& host = *picture;
    const int32_t width = std::min(host.width, picture_width);
    const int32_t height = std::min(host.height, picture_height);
    if (width <= 0 || height <= 0) return false;
    const bool field_wise = output_field_mode != 0;
    const uint8_t* const source[3] = {planes[0], planes[1], planes[2]};

    if (host.fourcc == FOURCC_I420 || host.fourcc == FOURCC_YV12) {
        const int32_t chroma_rows = height >> 1;
        const int32_t chroma_width = width >> 1;
        if (!plane_holds(host.plane[0], host.stride[0], width, height) ||
            !plane_holds(host.plane[1], host.stride[1], chroma_width, chroma_rows) ||
            !plane_holds(host.plane[2], host.stride[2], chroma_width, chroma_rows))
            return false;
        copy_planar_output(host, host.fourcc == FOURCC_YV12, source, chroma_format, field_wise,
                           luma_stride, width, height);
        return true;
    }

    const output_route* route = find_route(host.fourcc);
    if (!route) return false;
    if (!plane_holds(host.plane[0], host.stride[0], int64_t(width) * route->bytes_per_pixel, height))
        return false;
    const int32_t chroma_rows = chroma_format == 1 ? picture_height / 2 : picture_height;
    if (chroma_rows <= 0) return false;
    convert_packed(*route, host, source, chroma_format, field_wise, luma_stride, width, height,
                   chroma_rows);
    return true;
}
