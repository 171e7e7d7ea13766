// Macroblock analysis before motion estimation, and the block fetch of the
// slice coder.
#pragma once

#include <cstdint>

struct video_encoder;
struct slice_thread_ctx;
struct mb_info;

// Where a fetched macroblock lies in the picture planes and the prediction store.
struct mb_location {
    int32_t luma_offset;
    int32_t chroma_offset;
    int32_t luma_stride;
    int32_t chroma_stride;
    uint8_t* pred[3];
    int32_t pred_luma_stride;
    int32_t pred_chroma_stride;
};

// Variances, dct_type, activity and half sums of the macroblock at luma
// position (x, y); returns the activity.
uint32_t analyse_mb(video_encoder* encoder, mb_info* mb, const uint8_t* y_plane, const uint8_t* cb_plane,
                    const uint8_t* cr_plane, int32_t x, int32_t y, const void* const** prefetch);

// Loads the macroblock's blocks: source - 128 for intra macroblocks, source
// minus prediction for the others.
void fetch_mb_blocks(slice_thread_ctx* group, int16_t* blocks, uint8_t* const source[3], mb_location* where,
                     const mb_info* mb, int32_t x, int32_t y, int32_t mb_index);

// The macroblock's entry in the prediction store.
uint8_t* prediction_entry(uint8_t* const pred_planes[3], int32_t mb_index, int32_t blocks_per_mb);
