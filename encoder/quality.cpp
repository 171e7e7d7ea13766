// Quality statistics: mean squared error and PSNR of each plane of a coded
// picture against its source.
#include <cmath>

#include "encoder/encode_frame.h"
#include "encoder/video_encoder.h"

// The error is summed by row, then averaged over width times height samples; an empty plane has
// mean 0. A mean of 0 is returned as 0.00001 so that picture_psnr can divide by it: identical
// planes report 10 * log10(65025 / 0.00001), about 98.13 dB.
double plane_mse(const uint8_t* src, const uint8_t* recon, int32_t stride, int32_t width, int32_t height)
{
    double sum = 0.0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* a = src + int64_t(y) * stride;
        const uint8_t* b = recon + int64_t(y) * stride;
        double row = 0.0;
        for (int32_t x = 0; x < width; ++x) {
            const double d = double(a[x]) - double(b[x]);
            row += d * d;
        }
        sum += row;
    }
    const double pixels = double(width) * double(height);
    const double mean = pixels > 0 ? sum / pixels : 0.0;
    return mean == 0.0 ? 0.00001 : mean;
}

// Overwrites last_psnr with this picture's values but adds its errors to the running mse_sums.
void picture_psnr(video_encoder* e, uint8_t* const src[3], uint8_t* const recon[3])
{
    const working_settings& s = e->settings;
    const encoder_geometry& g = e->geometry;
    pipeline_state& p = e->pipeline;
    const int32_t structure = e->picture.picture_structure;
    int32_t w = s.horizontal_size;
    int32_t h = s.vertical_size;
    int32_t o = 0;
    if (structure == PICTURE_TOP_FIELD || structure == PICTURE_BOTTOM_FIELD) h = s.vertical_size >> 1;
    // The bottom field starts one coded line below the top field.
    if (structure == PICTURE_BOTTOM_FIELD) o = g.coded_width;
    double m = plane_mse(src[0] + o, recon[0] + o, g.picture_stride, w, h);
    p.last_psnr[0] = 10.0 * std::log10(65025.0 / m);
    p.mse_sums[0] += m;
    // A 720 x 576 frame in chroma_format 1 compares 360 x 288 chroma samples, and one field of it
    // 360 x 144.
    if (s.chroma_format != 3) {
        w >>= 1;
        o >>= 1;
    }
    if (s.chroma_format == 1) h >>= 1;
    for (int plane = 1; plane < 3; ++plane) {
        m = plane_mse(src[plane] + o, recon[plane] + o, g.chroma_picture_stride, w, h);
        p.last_psnr[plane] = 10.0 * std::log10(65025.0 / m);
        p.mse_sums[plane] += m;
    }
}
