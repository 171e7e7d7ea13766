// Everything of a macroblock in a frame picture that precedes its blocks:
// address increment, macroblock_type, frame_motion_type, dct_type,
// quantiser_scale_code, motion vectors and coded_block_pattern. The writers
// pack into a reserved writer without checks and keep the slice's
// motion-vector predictors up to date.
#pragma once

#include <cstdint>

#include "bitstream/vlc_tables.h"

struct bit_writer;
struct coding_view;
struct slice_thread_ctx;
struct mb_info;

// Motion-vector predictors of a slice, [r][s][t].
using mv_predictors = int32_t[2][2][2];

// The codes of one macroblock header in their order, closed by a length of 0.
struct mb_code_list {
    static constexpr int32_t CAPACITY = 96;
    vlc_code entries[CAPACITY];
};

// The picture fields a header writer reads.
struct mb_header_fields {
    int32_t picture_coding_type;
    int32_t picture_structure;
    int32_t frame_pred_frame_dct;
    int32_t q_scale_type;
    int32_t blocks_per_mb;
    int32_t f_code[2][2];
};

// One slice group's macroblock: its current mb_info, its address increment.
void put_mb_header(slice_thread_ctx* group, uint32_t macroblock_type, uint32_t quantiser_scale,
                   uint32_t coded_block_pattern, mv_predictors& predictors);
// The same into a writer reserved for it, with the fields of the view's
// picture, for skipped pictures.
void put_mb_header_main(bit_writer* w, const coding_view& view, uint32_t address_increment,
                        uint32_t macroblock_type, const mb_info* record, uint32_t quantiser_scale,
                        uint32_t coded_block_pattern, mv_predictors& predictors);

// Motion vectors of direction s (0 forward, 1 backward) as codes from entry on;
// returns the entry after the last one written.
vlc_code* put_motion_vectors(slice_thread_ctx* group, mv_predictors& predictors, int32_t s, int32_t f_code_h,
                             int32_t f_code_v, vlc_code* entry);
vlc_code* put_motion_vectors_main(const mb_info* record, mv_predictors& predictors, int32_t s, int32_t f_code_h,
                                  int32_t f_code_v, vlc_code* entry);

// motion_code and motion_residual of one vector delta as one code.
vlc_code* mv_component_vlc(int32_t delta, int32_t f_code, vlc_code* entry);

// Builds the whole header's code list (closed by a length of 0); returns its end.
vlc_code* build_mb_header(const mb_header_fields& fields, uint32_t address_increment, uint32_t macroblock_type,
                          const mb_info* record, uint32_t quantiser_scale, uint32_t coded_block_pattern,
                          mv_predictors& predictors, vlc_code* entry);
