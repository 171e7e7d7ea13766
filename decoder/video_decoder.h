// The embedded decoder of pre-encoded pictures: an MPEG-1 and MPEG-2 video
// decoder that reconstructs each pre-encoded picture straight into the
// encoder's source slot, with the encoder's own inverse DCT and clamped
// predictors, and reports every coded and skipped macroblock through a
// callback. The encoder embeds one video_decoder and one
// decoder_parse_state; everything runs on the thread that codes pictures.
//
// How the pipeline drives it (one pre-encoded picture per call sequence):
//   once:  decoder_open (create, the encoder's sequence values, sizing)
//   each:  decoder_set_picture_planes  (the slot; optionally the encoder's
//                                       own references)
//          decoder_set_callback        (store_mb_info, the encoder)
//          decoder_start_picture       (fresh reader, the flags word)
//          decode_picture              (data from the picture start code,
//                                       1024 zero bytes after it)
//          -- or decoder_skip_picture when the picture is not decoded --
//          decoder_end_picture         (callback off, reference present)
//   end:   decoder_destroy
#pragma once

#include <cstdint>

#include "decoder/dec_bit_reader.h"

// The decoder's call per decoded or skipped macroblock. bits_used: bits
// since the previous call of the same decode_picture (saturated at 65535);
// macroblock_type: 0x1 intra, 0x2 pattern, 0x4 backward, 0x8 forward,
// 0x10 quant; pmv in [r][s][t] order (half pels), field selects in [r][s]
// order; blocks: blocks_per_mb blocks of 64 dequantised coefficients in
// natural order (intra blocks relative to mid-grey), null for a skipped
// macroblock. The callee only reads them: the decoder goes on to transform
// the same blocks.
using decoder_mb_callback = void (*)(void* context, int32_t mb_address, uint16_t bits_used, uint8_t skipped,
                                     uint8_t macroblock_type, uint8_t motion_type, uint8_t dct_type,
                                     uint16_t quantiser_scale, uint16_t coded_block_pattern,
                                     const int32_t pmv[8], const int32_t motion_vertical_field_select[4],
                                     const int32_t dmvector[2], const int16_t* blocks);

using decoder_idct_fn = void (*)(int16_t* block);
using decoder_halfpel_fn = void (*)(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride,
                                    int32_t dst_stride);
using decoder_predictor_fn = uint32_t (*)(const decoder_halfpel_fn* kernels, uint8_t* const dst[3], int32_t dst_offset,
                                          int32_t dst_stride, const uint8_t* const ref[3], int32_t base,
                                          int32_t ref_stride, int32_t rows, int32_t x, int32_t y, int32_t dx,
                                          int32_t dy, int32_t average);
using decoder_alloc_fn = void* (*)(uint64_t bytes);
using decoder_free_fn = void (*)(void* block);

// decode_status, the result of decode_picture.
enum : int32_t {
    DECODE_PICTURE_COMPLETE = 0,  // a frame, or both fields of a pair
    DECODE_MORE_DATA = 262,       // the data ended before the picture did
    DECODE_SLICE_STOPPED = 768,   // a slice stopped short of the data's end
    DECODE_SEQUENCE_END = -1,     // a sequence_end_code was parsed
};

// decoder_unit_bits: start-code classes and result bits of the status word
// and the three masks.
enum : uint32_t {
    DEC_UNIT_SEQUENCE_HEADER = 0x100,
    DEC_UNIT_EXTENSION = 0x200,
    DEC_UNIT_GOP_HEADER = 0x400,
    DEC_UNIT_PICTURE_HEADER = 0x800,
    DEC_UNIT_USER_DATA = 0x1000,
    DEC_UNIT_SEQUENCE_END = 0x2000,
    DEC_UNIT_SLICE = 0x4000,
    DEC_UNIT_OTHER = 0x8000,
    DEC_UNIT_CODE_PENDING = 0x10000,
    DEC_UNIT_PICTURE_COMPLETE = 0x100000,
    DEC_STATUS_COMPLETED = 0x1,            // status shares a bit with completion_mask
    DEC_STATUS_SLICE_ERRORS = 0x1000000,   // error_flags bit 1 of the picture
    DEC_STATUS_VECTORS_REPLACED = 0x2000000,  // error_flags bit 2 of the picture
};

// state of a frame store (0: it holds no picture).
enum : uint32_t {
    DEC_STORE_ALL_DECODED = 0x200000,  // every macroblock of the picture (or field) was decoded
    DEC_STORE_COMPLETE = 0x400000,     // completed with its references present
    DEC_STORE_PRESENT = 0x800000,      // counts as a reference; reported once in status
};

// error_flags of a frame store.
enum : uint32_t {
    DEC_STORE_ERROR_SLICE = 1,    // a slice ended on bad data or started outside the picture
    DEC_STORE_ERROR_VECTOR = 2,   // a vector was replaced because it left the reference
};

// Bits of the slot's pre-encoded flags word that the decoder reads: the
// picture_coding_type in bits 0-2 and, for an I picture, the closed_gop and
// broken_link of the GOP header the pipeline found before it.
enum : uint32_t {
    PREENCODED_TYPE_MASK = 0x7,
    PREENCODED_CLOSED_GOP = 0x10,
    PREENCODED_BROKEN_LINK = 0x20,
};

struct decoder_frame_store {
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    uint32_t state;
    uint32_t error_flags;
};

struct video_decoder {
    uint32_t initialised;
    decoder_mb_callback mb_callback;
    void* mb_callback_ctx;
    decoder_predictor_fn mb_predictor;
    // The eight half-pel kernels mb_predictor is given: the portable table
    // from decoder_create, the encoder's own when it opens the decoder.
    const decoder_halfpel_fn* halfpel_preds;
    uint32_t parse_error;
    uint32_t mpeg2_syntax;
    void* store_memory[3];
    int32_t luma_width;
    int32_t luma_height;
    int32_t chroma_width;
    int32_t chroma_height;
    int32_t blocks_per_mb;
    uint32_t second_field;
    int32_t mb_width;
    int32_t mb_height;
    int32_t horizontal_size;
    int32_t vertical_size;
    int32_t intra_matrix[64];  // raster order
    int32_t non_intra_matrix[64];
    int32_t chroma_intra_matrix[64];
    int32_t chroma_non_intra_matrix[64];
    uint32_t closed_gop;
    uint32_t broken_link;
    uint32_t progressive_sequence;
    uint32_t chroma_format;
    uint32_t picture_coding_type;
    uint32_t full_pel_forward_vector;
    uint32_t forward_f_code;
    uint32_t full_pel_backward_vector;
    uint32_t backward_f_code;
    uint32_t f_code[2][2];
    uint32_t intra_dc_precision;
    uint32_t picture_structure;  // 1 top field, 2 bottom field, 3 frame
    uint32_t top_field_first;
    uint32_t frame_pred_frame_dct;
    uint32_t concealment_motion_vectors;
    uint32_t intra_vlc_format;
    uint32_t q_scale_type;
    uint32_t alternate_scan;
    int32_t quantiser_scale;
    int32_t p_pictures_since_i;
    dec_bit_reader bit_reader;
    decoder_alloc_fn frame_alloc;
    decoder_free_fn frame_free;
    decoder_frame_store newest_ref_store;  // backward reference; the I or P picture being decoded
    decoder_frame_store older_ref_store;   // forward reference
    decoder_frame_store b_store;
    uint8_t* cur_y;
    uint8_t* cur_cb;
    uint8_t* cur_cr;
    decoder_frame_store* cur_store;
    decoder_idct_fn idct;
    // Set by decoder_start_sequence: the sizes fixed for the life of the
    // decoder; headers in the coded data never change them.
    uint32_t sized_chroma_format;
    uint32_t sized_progressive_sequence;
    // The first fault in the coded data since decoder_start_picture (a
    // header value out of range, a slice that ended on bad data), or null.
    const char* error_message;
    // The pipeline handed the current picture's forward reference itself.
    uint32_t forward_given;
};

struct decoder_parse_state {
    uint32_t status;
    uint32_t stop_mask;
    uint32_t skip_mask;
    uint32_t completion_mask;
    uint32_t decodable;
    uint32_t state_bits;
    int32_t mbs_per_picture;
    uint32_t slice_start_code;
    uint32_t slice_vertical_position_extension;
    int32_t mb_address;
    int32_t PMV[2][2][2];
    int32_t dc_dct_pred[3];
    int32_t last_slice_result;  // result of the last decode_slice of this call
};

// The encoder's sequence values that the decoder is opened with.
struct decoder_sequence_values {
    decoder_idct_fn idct;              // idct_sse2 or idct_c, by the processor feature word
    uint32_t mpeg2_syntax;             // 1 for MPEG-2 syntax
    int32_t horizontal_size;           // the working picture width
    int32_t vertical_size;             // and height
    uint32_t progressive_sequence;     // MPEG-2 only (MPEG-1: 1)
    uint32_t chroma_format;            // MPEG-2 only (MPEG-1: 1)
    uint32_t field_pictures;           // MPEG-2: the encoder codes field pictures
    const uint16_t* intra_matrix;      // 64 weights, raster order
    const uint16_t* non_intra_matrix;  // 64 weights, raster order
};

// Lifecycle.
void decoder_create(video_decoder* decoder, decoder_parse_state* state);
int32_t decoder_start_sequence(video_decoder* decoder, decoder_parse_state* state);  // 0, or 1: no memory
void decoder_reset(video_decoder* decoder, decoder_parse_state* state);
void decoder_destroy(video_decoder* decoder, decoder_parse_state* state);
void free_frame_stores(video_decoder* decoder);
void* alloc_frame_store(decoder_frame_store* store, uint32_t luma_bytes, uint32_t chroma_bytes,
                        decoder_alloc_fn allocate);

// decoder_create, the sequence values, decoder_start_sequence; its result.
int32_t decoder_open(video_decoder* decoder, decoder_parse_state* state, const decoder_sequence_values* values);

// The planes the next picture of this type is reconstructed into (the
// slot's, line strides luma_width and chroma_width, Cb after Y and Cr after
// Cb as in every picture store). forward and backward, when not null, are the
// reference pictures as a decoder of the output stream holds them (the
// encoder's own references); they then count as present. When null, the
// pictures the decoder reconstructed before stay the references. The decoder
// only reads reference planes.
void decoder_set_picture_planes(video_decoder* decoder, uint32_t picture_coding_type, uint8_t* const target[3],
                                uint8_t* const forward[3], uint8_t* const backward[3]);

void decoder_set_callback(video_decoder* decoder, decoder_mb_callback callback, void* context);

// Prepares one decode_picture call: the masks, a bit reader with nothing
// cached and no field pair pending, so every call starts afresh at its
// picture start code; preencoded_flags is the slot's pre-encoded flags word.
void decoder_start_picture(video_decoder* decoder, decoder_parse_state* state, uint32_t preencoded_flags);

// Decodes the picture at *data (*count bytes, the last `trailing` of them
// filler); at return *data and *count describe the bytes not yet read.
int32_t decode_picture(video_decoder* decoder, decoder_parse_state* state, const uint8_t** data, uint32_t* count,
                       uint32_t trailing);

// A picture the pipeline does not decode (pass-through without decoding):
// an I or P picture still takes the reference roles it has in the stream, so
// the pictures after it find the right forward reference.
void decoder_skip_picture(video_decoder* decoder, decoder_parse_state* state, uint32_t picture_coding_type);

// After every pre-encoded picture: the callback is removed, and an I or P
// picture that did not complete still counts as present for later pictures.
void decoder_end_picture(video_decoder* decoder, uint32_t picture_coding_type);
