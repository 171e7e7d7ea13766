// Variable-length coding of quantised 8x8 blocks: the scan into (run, level)
// pairs and the intra and non-intra block codes of MPEG-1 and MPEG-2. The
// coders write straight into a writer whose room the caller has reserved.
#pragma once

#include <cstdint>

struct kernel_table;
struct bit_writer;
struct picture_params;

// One scan position: the zero levels from here on, and the level here.
struct run_level_entry {
    uint32_t run;
    int32_t level;
};

// 64 scan positions and the closing (0, 0) entry.
inline constexpr int32_t RUN_LEVEL_ENTRIES = 65;

// Scans a block (64 levels in raster order) into a run-level list; returns
// the DC level.
int32_t run_level_zigzag(run_level_entry* list, const int16_t* block);
int32_t run_level_alternate(run_level_entry* list, const int16_t* block);

// Intra blocks: component 0 luma, 1 Cb, 2 Cr; DC difference against the predictor.
void put_intra_block_mpeg1(const kernel_table* kernels, const int16_t* block, bit_writer* w, int32_t dc_difference,
                           int32_t component);
void put_intra_block_b14(const kernel_table* kernels, const int16_t* block, bit_writer* w, int32_t dc_difference,
                         int32_t component);
void put_intra_block_b15(const kernel_table* kernels, const int16_t* block, bit_writer* w, int32_t dc_difference,
                         int32_t component);
// Non-intra blocks.
void put_inter_block_mpeg1(const kernel_table* kernels, const int16_t* block, bit_writer* w);
void put_inter_block_mpeg2(const kernel_table* kernels, const int16_t* block, bit_writer* w);

// Sets the table's scan and block-coder slots for a picture of the syntax.
void select_block_coders(kernel_table& kernels, uint32_t mpeg2_flag, const picture_params& picture);

// Largest number of bits one block can take: an intra DC of size 11 and 63
// escapes, or 64 escapes, with the end of block; MPEG-1's 16-bit escape
// levels make its blocks the longest.
inline constexpr uint32_t MAX_BLOCK_BITS_MPEG1 = 64 * (6 + 6 + 16) + 2;
inline constexpr uint32_t MAX_BLOCK_BITS_MPEG2 = 64 * (6 + 6 + 12) + 4;
