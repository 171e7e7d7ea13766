// The block fetch of the slice coder and the coding fronts that motion
// estimation prepares for it.
#pragma once

#include <cstdint>

#include "kernels/kernel_table.h"
#include "kolvane.h"

struct picture_coding_state;
struct kernel_table;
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

// Where the macroblock at luma position (x, y), index mb_index, lies; its
// prediction is its entry in the store pred_planes.
mb_location locate_mb(uint8_t* const pred_planes[3], int32_t luma_stride, int32_t chroma_stride,
                      int32_t blocks_per_mb, int32_t x, int32_t y, int32_t mb_index);

// Loads the macroblock's blocks: source - 128 for intra macroblocks, source
// minus prediction for the others.
void load_mb_blocks(const kernel_table& kernels, uint8_t* const pred_planes[3], int32_t luma_stride,
                    int32_t chroma_stride, int32_t blocks_per_mb, int16_t* blocks, uint8_t* const source[3],
                    mb_location* where, const mb_info* mb, int32_t x, int32_t y, int32_t mb_index);

// Where a macroblock's coding front reads: the kernels, the picture's source
// planes, macroblock records and prediction store, the search's effort level
// and the picture's strides.
struct front_source {
    const kernel_table* kernels;
    transform_blocks_fn fdct_blocks;  // or null: the table's fdct block by block
    uint8_t* const* source;
    const mb_info* records;
    uint8_t* const* pred_planes;
    int32_t me_level;
    int32_t luma_stride;
    int32_t chroma_stride;
    int32_t blocks_per_mb;
    int32_t mb_width;
};

// The front of a macroblock's coding, which needs nothing of the other
// macroblocks: its blocks loaded and transformed (field blocks for dct_type
// 1) and, for an inter macroblock at a level that weighs one, the intra
// alternative in alt; *alternative tells whether it is weighed. Without
// alternative_now the alternative is left for transform_alternative, which
// makes it only when it is wanted.
void transform_front(const front_source& source, int32_t column, int32_t row, int16_t* blocks, int16_t* alt,
                     uint32_t* alternative, bool alternative_now = true);
void transform_alternative(const front_source& source, int32_t column, int32_t row, int16_t* alt);

// The prepared fronts of a picture's macroblocks (see picture_coding_state),
// made by motion estimation on the crew: allocated once (false when the
// memory cannot be had) and freed at the end; begin_picture_fronts before the
// search of a picture (true when the fronts are to be made; until
// end_picture_fronts they are not ready), prepare_mb_front for each
// macroblock once its search and prediction are done (from any thread);
// drop_picture_fronts when the records have changed since.
bool alloc_picture_fronts(picture_coding_state& coding, int32_t mb_count, int32_t blocks_per_mb,
                          host_malloc_fn malloc_fn);
void free_picture_fronts(picture_coding_state& coding, host_free_fn free_fn);
// crew_threads: the encoder has crew threads to share the work.
bool begin_picture_fronts(picture_coding_state& coding, bool crew_threads, int32_t mb_count);
void prepare_mb_front(picture_coding_state& coding, const front_source& source, int32_t column, int32_t row);
void end_picture_fronts(picture_coding_state& coding);
void drop_picture_fronts(picture_coding_state& coding);

// The same as motion estimation calls them today, with the instance; they
// build the records above from it. They go to the driver once motion
// estimation reaches the fronts through hooks.

// The macroblock's entry in the prediction store.
uint8_t* prediction_entry(uint8_t* const pred_planes[3], int32_t mb_index, int32_t blocks_per_mb);
