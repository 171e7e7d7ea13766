// Source pre-filters, run in coding order just before a picture's coding
// parameters are set: an adaptive 3x3 denoiser, a fixed 3x3 smoothing
// filter, a horizontal (1, 6, 1) low-pass, and field insertion, which builds
// a picture the host asked to repeat from the picture before it.
#pragma once

#include <cstdint>

struct video_encoder;

// 0, or -1 when field insertion finds no earlier picture.
int32_t prepare_source(video_encoder* encoder, uint32_t pos);

void denoise_picture(video_encoder* encoder, uint8_t* planes[3]);
void denoise_plane(uint8_t* plane, int32_t stride, int32_t width, int32_t height, int32_t s);
void smooth_plane(uint8_t* plane, int32_t stride, int32_t width, int32_t height, int32_t s);
void hfilter_161(uint8_t* plane, int32_t stride, int32_t width, int32_t height);
