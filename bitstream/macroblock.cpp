/*
 * Turns a macroblock into transformed 8x8 blocks: source samples or prediction differences are
 * loaded, put into field order where the record asks for it, and passed through the forward DCT,
 * with quantisation left for later. locate_mb finds the planes and the prediction entry,
 * load_mb_blocks fills the blocks, and transform_front runs the whole sequence. prepare_mb_front
 * runs the same sequence ahead of time into storage shared through picture_coding_state. That
 * storage is allocated once; each picture then goes through begin, prepare for its macroblocks,
 * and end, with fronts_ready telling whether the stored blocks count.
 */
#include "bitstream/macroblock.h"

#include <algorithm>

#include "bitstream/coding_state.h"
#include "bitstream/vlc_tables.h"
#include "kernels/kernel_table.h"
#include "records/mb_info.h"

namespace {

// The forward DCT of a macroblock's blocks: in one call where the processor
// has a member for it, else block by block.
void transform_blocks(const front_source& f, int16_t* blocks)
{
    if (f.fdct_blocks) return f.fdct_blocks(blocks, f.blocks_per_mb);
    for (int32_t b = 0; b < f.blocks_per_mb; ++b) f.kernels->fdct(blocks + 64 * b);
}

// Reorders the frame-ordered luma (and, for 4:2:2, chroma) block pairs into
// field blocks.
void frame_to_field_blocks(const kernel_table& k, int16_t* blocks, int32_t count)
{
    // Luma block 0 lies above block 2 and block 1 above block 3, so each swap works on a vertical
    // pair of 8x8 blocks, 16 lines in all.
    k.frame_field_swap(blocks + 0 * 64, blocks + 2 * 64);
    k.frame_field_swap(blocks + 1 * 64, blocks + 3 * 64);
    // Only 4:2:2 has two chroma blocks one above the other, 4 over 6 for Cb and 5 over 7 for Cr. A
    // 4:2:0 macroblock has a single block per component and keeps it in frame order.
    if (count == 8) {
        k.frame_field_swap(blocks + 4 * 64, blocks + 6 * 64);
        k.frame_field_swap(blocks + 5 * 64, blocks + 7 * 64);
    }
}

// Source - 128 of the macroblock's blocks at Y, Cb and Cr.
void shift_intra_blocks(const kernel_table& k, int16_t* blocks, const uint8_t* Y, const uint8_t* Cb,
                        const uint8_t* Cr, int32_t L, int32_t K, bool chroma_422)
{
    const int32_t luma_at[4] = {0, 8, 8 * L, 8 * L + 8};
    for (int32_t b = 0; b < 4; ++b) k.intra_shift(Y + luma_at[b], L, blocks + 64 * b);
    k.intra_shift(Cb, K, blocks + 64 * 4);
    k.intra_shift(Cr, K, blocks + 64 * 5);
    // The lower chroma halves go to blocks 6 and 7, after both upper ones; frame_to_field_blocks
    // relies on this order for its pairs.
    if (chroma_422) {
        k.intra_shift(Cb + 8 * K, K, blocks + 64 * 6);
        k.intra_shift(Cr + 8 * K, K, blocks + 64 * 7);
    }
}

// The intra alternative of an inter macroblock: its source blocks, shifted
// and transformed as an intra macroblock's (quantised later).
void transform_intra_alternative(const front_source& f, int16_t* alt, uint8_t* const source[3], const mb_location& at,
                                 const mb_info* mb)
{
    const kernel_table& k = *f.kernels;
    shift_intra_blocks(k, alt, source[0] + at.luma_offset, source[1] + at.chroma_offset, source[2] + at.chroma_offset,
                       at.luma_stride, at.chroma_stride, f.blocks_per_mb == 8);
    // The alternative follows the dct_type already chosen for the inter macroblock, so both
    // versions have the same line order.
    if (mb->dct_type == 1) frame_to_field_blocks(k, alt, f.blocks_per_mb);
    transform_blocks(f, alt);
}

}  // namespace

uint8_t* prediction_entry(uint8_t* const pred_planes[3], int32_t mb_index, int32_t blocks_per_mb)
{
    // The whole store hangs off pred_planes[0], with one packed entry of 64 bytes per block. At
    // 4:2:0, macroblock 10 starts at byte 10 * 6 * 64 = 3840. The index is widened first so that
    // the product cannot overflow 32 bits.
    return pred_planes[0] + static_cast<int64_t>(mb_index) * blocks_per_mb * 64;
}

mb_location locate_mb(uint8_t* const pred_planes[3], int32_t luma_stride, int32_t chroma_stride,
                      int32_t blocks_per_mb, int32_t x, int32_t y, int32_t mb_index)
{
    const bool chroma_422 = blocks_per_mb == 8;
    mb_location at;
    at.luma_offset = y * luma_stride + x;
    // Chroma is halved across in both formats but down only in 4:2:0. Luma position (32, 16) gives
    // chroma row 8, column 16 at 4:2:0, and row 16, column 16 at 4:2:2.
    at.chroma_offset = (chroma_422 ? y : y / 2) * chroma_stride + x / 2;
    at.luma_stride = luma_stride;
    at.chroma_stride = chroma_stride;
    uint8_t* entry = prediction_entry(pred_planes, mb_index, blocks_per_mb);
    at.pred[0] = entry;
    // An entry holds 16x16 luma in 256 bytes, then Cb, then Cr. Cb takes 64 bytes at 4:2:0 and 128
    // at 4:2:2, which puts Cr at 320 or 384.
    at.pred[1] = entry + 256;
    at.pred[2] = entry + (chroma_422 ? 384 : 320);
    at.pred_luma_stride = 16;
    at.pred_chroma_stride = 8;
    return at;
}

void load_mb_blocks(const kernel_table& k, uint8_t* const pred_planes[3], int32_t luma_stride,
                    int32_t chroma_stride, int32_t blocks_per_mb, int16_t* blocks, uint8_t* const source[3],
                    mb_location* where, const mb_info* mb, int32_t x, int32_t y, int32_t mb_index)
{
    const int32_t L = luma_stride;
    const int32_t K = chroma_stride;
    const bool chroma_422 = blocks_per_mb == 8;
    *where = locate_mb(pred_planes, L, K, blocks_per_mb, x, y, mb_index);

    const uint8_t* Y = source[0] + where->luma_offset;
    const uint8_t* Cb = source[1] + where->chroma_offset;
    const uint8_t* Cr = source[2] + where->chroma_offset;
    const int32_t luma_at[4] = {0, 8, 8 * L, 8 * L + 8};
    if (mb->macroblock_type & 1) {
        shift_intra_blocks(k, blocks, Y, Cb, Cr, L, K, chroma_422);
    } else {
        // Offsets of the four luma blocks in the prediction entry, whose lines are 16 bytes apart:
        // the lower pair starts 8 * 16 = 128 bytes in. The source offsets differ because they use
        // the picture's stride.
        const int32_t pred_at[4] = {0, 8, 128, 136};
        for (int32_t b = 0; b < 4; ++b) k.block_diff(where->pred[0] + pred_at[b], 16, Y + luma_at[b], L, blocks + 64 * b);
        k.block_diff(where->pred[1], 8, Cb, K, blocks + 64 * 4);
        k.block_diff(where->pred[2], 8, Cr, K, blocks + 64 * 5);
        if (chroma_422) {
            k.block_diff(where->pred[1] + 64, 8, Cb + 8 * K, K, blocks + 64 * 6);
            k.block_diff(where->pred[2] + 64, 8, Cr + 8 * K, K, blocks + 64 * 7);
        }
    }
}

void transform_front(const front_source& f, int32_t col, int32_t row, int16_t* blocks, int16_t* alt,
                     uint32_t* alternative, bool alternative_now)
{
    const kernel_table& k = *f.kernels;
    uint8_t* const* source = f.source;
    const int32_t index = row * f.mb_width + col;
    const mb_info* mb = &f.records[index];

    mb_location at;
    load_mb_blocks(k, f.pred_planes, f.luma_stride, f.chroma_stride, f.blocks_per_mb, blocks, source, &at, mb, 16 * col,
                   16 * row, index);
    // The reordering has to come before the transform, since it moves lines of samples and not
    // coefficients.
    if (mb->dct_type == 1) frame_to_field_blocks(k, blocks, f.blocks_per_mb);
    transform_blocks(f, blocks);

    *alternative = !(mb->macroblock_type & MB_INTRA) && f.me_level >= 2 ? 1 : 0;
    // The flag can be 1 while alt is still unfilled; a caller that passed false for
    // alternative_now must call transform_alternative before reading alt.
    if (*alternative && alternative_now) transform_intra_alternative(f, alt, source, at, mb);
}

// Works out the location again from column and row, so it needs nothing kept from transform_front,
// only the same source planes and record.
void transform_alternative(const front_source& f, int32_t col, int32_t row, int16_t* alt)
{
    const int32_t index = row * f.mb_width + col;
    const mb_location at =
        locate_mb(f.pred_planes, f.luma_stride, f.chroma_stride, f.blocks_per_mb, 16 * col, 16 * row, index);
    transform_intra_alternative(f, alt, f.source, at, &f.records[index]);
}

void prepare_mb_front(picture_coding_state& pc, const front_source& f, int32_t col, int32_t row)
{
    const int32_t index = row * f.mb_width + col;
    int16_t* blocks = prepared_blocks_of(pc, index);
    // The alternative's blocks directly follow the macroblock's own, which is why the stride set
    // in alloc_picture_fronts is twice 64 * blocks_per_mb. Each macroblock writes only its own
    // entry.
    transform_front(f, col, row, blocks, blocks + 64 * f.blocks_per_mb, &pc.prepared[index].alternative);
}

bool alloc_picture_fronts(picture_coding_state& pc, int32_t mb_count, int32_t blocks_per_mb, host_malloc_fn malloc_fn)
{
    // An existing allocation is kept as it is; begin_picture_fronts compares its count with the
    // picture's.
    if (pc.prepared_memory) return true;
    const int32_t count = mb_count;
    const int32_t stride = 2 * 64 * blocks_per_mb;
    const uint64_t records = static_cast<uint64_t>(count) * sizeof(mb_prepared);
    // Widening count first keeps the product in 64 bits. At 4:2:0, 1620 macroblocks of 768
    // coefficients take 2,488,320 bytes.
    const uint64_t blocks = static_cast<uint64_t>(count) * stride * sizeof(int16_t);
    void* memory = malloc_fn(records + blocks + 64);
    if (!memory) return false;
    pc.prepared_memory = memory;
    pc.prepared = static_cast<mb_prepared*>(memory);
    const uintptr_t after = reinterpret_cast<uintptr_t>(memory) + records;
    // Rounds the end of the records up to a multiple of 64, for example 0x1010 to 0x1040. The 64
    // spare bytes in the allocation cover the shift of at most 63.
    pc.prepared_blocks = reinterpret_cast<int16_t*>((after + 63) & ~uintptr_t{63});
    pc.prepared_count = count;
    pc.prepared_stride = stride;
    pc.fronts_ready = 0;
    return true;
}

void free_picture_fronts(picture_coding_state& pc, host_free_fn free_fn)
{
    if (pc.prepared_memory) free_fn(pc.prepared_memory);
    pc.fronts_ready = 0;
    pc.prepared_memory = nullptr;
    pc.prepared = nullptr;
    pc.prepared_blocks = nullptr;
    pc.prepared_count = 0;
}

bool begin_picture_fronts(picture_coding_state& pc, bool crew_threads, int32_t mb_count)
{
    // Cleared even when the answer is false, so the previous picture's fronts do not stay marked
    // as ready.
    pc.fronts_ready = 0;
    return crew_threads && pc.prepared_memory && pc.prepared_count >= mb_count;
}

void end_picture_fronts(picture_coding_state& pc)
{
    // Waits for nothing itself: all prepare_mb_front calls of the picture must have finished
    // before this.
    pc.fronts_ready = 1;
}

void drop_picture_fronts(picture_coding_state& pc)
{
    pc.fronts_ready = 0;
}
