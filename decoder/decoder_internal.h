// What the decoder's own files share: the header parsers, the slice layer,
// motion vectors and prediction, the block readers and the clip table.
#pragma once

#include <cstdint>

#include "decoder/video_decoder.h"

// Macroblock type flags, as the macroblock_type tables give them.
enum : uint32_t {
    DEC_MB_INTRA = 1,
    DEC_MB_PATTERN = 2,
    DEC_MB_BACKWARD = 4,
    DEC_MB_FORWARD = 8,
    DEC_MB_QUANT = 16,
};

// state_bits of the parse state.
enum : uint32_t {
    PARSE_PICTURE = 0x1,
    PARSE_SLICE_HEADER = 0x10,
    PARSE_IN_SLICE = 0x20,
    PARSE_RESUME_INCREMENT = 0x100,
};

inline constexpr uint32_t PICTURE_TOP = 1;
inline constexpr uint32_t PICTURE_BOTTOM = 2;
inline constexpr uint32_t PICTURE_FRAME = 3;

// Clamps -384..639 to 0..255; index it with the value itself.
extern const uint8_t* const dec_clip_tab;

// Marks invalid data: parse_error, and the message of the first fault.
inline void decoder_fault(video_decoder* d, const char* message)
{
    d->parse_error = 1;
    if (!d->error_message) d->error_message = message;
}

// Headers: each starts on the first bit after its start code.
void parse_sequence_header(video_decoder* d);
void parse_gop_header(video_decoder* d);
void parse_picture_header(video_decoder* d);
void parse_extension(video_decoder* d);
uint32_t parse_slice_header(video_decoder* d);
int32_t quantiser_scale_of(const video_decoder* d, uint32_t code);

// Slices and macroblocks.
int32_t decode_slice(video_decoder* d, decoder_parse_state* s);
int32_t read_mb_address_increment(video_decoder* d, int32_t budget);

// Motion vectors and prediction.
int32_t read_motion_code(video_decoder* d);
int32_t read_dmvector(video_decoder* d);
void decode_mv_component(int32_t* predictor, int32_t r_size, int32_t motion_code, int32_t motion_residual,
                         uint32_t full_pel);
void read_motion_vector(video_decoder* d, int32_t pmv[2], int32_t dmvector[2], int32_t h_r_size, int32_t v_r_size,
                        bool dual_prime, bool field_scaling, uint32_t full_pel);
void read_motion_vectors_mpeg2(video_decoder* d, int32_t pmv[2][2][2], int32_t dmvector[2],
                               int32_t field_select[2][2], int32_t s, int32_t mv_count, int32_t mv_format_frame,
                               int32_t h_r_size, int32_t v_r_size, bool dual_prime, bool field_scaling);
void derive_dual_prime(const video_decoder* d, int32_t dmv[2][2], const int32_t dmvector[2], int32_t mvx,
                       int32_t mvy);

// The prediction buffer of one macroblock: luma 16x16 at stride 16, then the
// two chroma planes (8 or 16 wide, 8 or 16 rows).
struct mb_prediction_buffer {
    alignas(16) uint8_t y[16 * 16];
    alignas(16) uint8_t cb[16 * 16];
    alignas(16) uint8_t cr[16 * 16];
};

void predict_macroblock(video_decoder* d, mb_prediction_buffer* buffer, int32_t x, int32_t y, uint32_t mb_type,
                        uint32_t motion_type, const int32_t pmv[2][2][2], const int32_t field_select[2][2],
                        const int32_t dmvector[2]);

// Blocks.
int32_t read_dc_diff_luma(video_decoder* d);
int32_t read_dc_diff_chroma(video_decoder* d);
void read_intra_block_mpeg1(video_decoder* d, int32_t block_number, int32_t dc_pred[3], int16_t* block);
void read_inter_block_mpeg1(video_decoder* d, int32_t block_number, int16_t* block);
void read_intra_block_mpeg2(video_decoder* d, int32_t block_number, int32_t dc_pred[3], int16_t* block);
void read_inter_block_mpeg2(video_decoder* d, int32_t block_number, int16_t* block);

// The decoder's rule for the macroblocks of the current picture or field.
int32_t mbs_per_picture_of(const video_decoder* d);
