// Macroblock analysis before motion estimation: the variances, the DCT type,
// the activity and the half sums of one macroblock of the current picture.
#pragma once

#include <cstdint>

struct coding_view;
struct kernel_table;
struct mb_info;

// Variances, dct_type, activity and half sums of the macroblock at luma
// position (x, y) of the planes (at the view's picture strides), by the
// kernels' block_variance; returns the activity.
uint32_t analyse_mb(const coding_view& view, const kernel_table& kernels, mb_info* mb, const uint8_t* y_plane,
                    const uint8_t* cb_plane, const uint8_t* cr_plane, int32_t x, int32_t y,
                    const void* const** prefetch);
