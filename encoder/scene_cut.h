// Built-in scene-cut analysis on the host's thread (difference of
// downsampled pictures, or histograms) and the host's own analysis.
#pragma once

#include <cstdint>

#include "kolvane.h"

struct src_buffer;

void* scene_cut_diff_create(uint32_t width, uint32_t height, host_malloc_fn alloc, host_free_fn release);
void scene_cut_diff_free(void* context);
void* scene_cut_hist_create(uint32_t width, uint32_t height, host_malloc_fn alloc, host_free_fn release);
void scene_cut_hist_free(void* context);
void scene_cut_diff(void* context, host_analysis* analysis, src_buffer* slot, uint32_t width,
                    uint32_t height, uint32_t has_picture);
void scene_cut_hist(void* context, src_buffer* slot, uint32_t width, uint32_t height, uint32_t has_picture);
void scene_cut_host(host_analysis* analysis, src_buffer* slot);

// The difference method's steps: one byte per 16 x 16 luma block; a score
// 0..255 of how unlike two downsampled pictures are; the confidence 0..255
// of a score's verdict against a threshold.
void scene_cut_downsample(uint8_t* dst, int32_t dst_stride, const uint8_t* luma, int32_t luma_stride, uint32_t width,
                          uint32_t height);
int32_t scene_cut_diff_compare(const uint8_t* a, const uint8_t* b, int32_t stride, uint32_t bw, uint32_t bh,
                               int32_t lim);
int32_t scene_cut_confidence(int32_t score, int32_t threshold);
