// What the searches read of the encoder, in one place.
#pragma once

#include <cstdint>

#include "encoder/video_encoder.h"

// The per-pixel threshold t of the searches.
inline int64_t me_search_threshold(const video_encoder* encoder) { return encoder->settings.search_thresholds[0]; }

// Luma stride of the planes (the padded width) and the padded height.
inline int32_t me_luma_stride(const video_encoder* encoder) { return encoder->geometry.coded_width; }
inline int32_t me_padded_height(const video_encoder* encoder) { return encoder->geometry.coded_height; }

// Rightmost and lowest full-pel position of a 16x16 block.
inline int32_t me_x_max(const video_encoder* encoder) { return 16 * encoder->geometry.mb_width - 16; }
inline int32_t me_y_max(const video_encoder* encoder) { return encoder->geometry.coded_height - 16; }

inline bool me_halfpel_on(const video_encoder* encoder) { return (encoder->settings.performance & 1) != 0; }
