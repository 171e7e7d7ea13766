// What the searches read of the encoder, in one place.
#pragma once

#include <cstdint>

#include "encoder/video_encoder.h"

// The per-pixel threshold t of the searches.
inline int64_t me_search_threshold(const video_encoder* encoder) { return encoder->settings.search_thresholds[0]; }

// The mode-decision bounds of a macroblock from T = t * t: at or below flat
// it is not searched, and an error at or above intra (and above its
// activity) makes it intra. Beyond |t| = 2^20 every bound exceeds any error
// or activity, so t is held there and the products stay inside 64 bits
// without changing a decision.
struct me_decision_bounds {
    int64_t flat;
    int64_t intra;
};

inline me_decision_bounds me_bounds(const video_encoder* encoder)
{
    const int64_t limit = int64_t(1) << 20;
    const int64_t t0 = me_search_threshold(encoder);
    const int64_t t = t0 < -limit ? -limit : t0 > limit ? limit : t0;
    const int64_t T = t * t;
    return {encoder->motion.strategy.flat_factor * T + 1536, 512 * T + 2304};
}

// Luma stride of the planes (the padded width) and the padded height.
inline int32_t me_luma_stride(const video_encoder* encoder) { return encoder->geometry.coded_width; }
inline int32_t me_padded_height(const video_encoder* encoder) { return encoder->geometry.coded_height; }

// Rightmost and lowest full-pel position of a 16x16 block.
inline int32_t me_x_max(const video_encoder* encoder) { return 16 * encoder->geometry.mb_width - 16; }
inline int32_t me_y_max(const video_encoder* encoder) { return encoder->geometry.coded_height - 16; }

inline bool me_halfpel_on(const video_encoder* encoder) { return (encoder->settings.performance & 1) != 0; }
