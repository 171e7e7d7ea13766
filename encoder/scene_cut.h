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
