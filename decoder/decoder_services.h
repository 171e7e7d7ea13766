// What the encoder needs of the decoder of pre-encoded pictures: an embedded
// instance, its parse state, and the calls that create, size, run and destroy
// it. Every decoded or skipped macroblock is reported through the callback.
#pragma once

#include <cstdint>

struct video_decoder;
struct decoder_parse_state;

using decoder_mb_callback = void (*)(void* context, int32_t mb_address, uint16_t bits_used, uint8_t skipped,
                                     uint8_t macroblock_type, uint8_t motion_type, uint8_t dct_type,
                                     uint16_t quantiser_scale, uint16_t coded_block_pattern,
                                     const int32_t pmv[8], const int32_t motion_vertical_field_select[4],
                                     const int32_t dmvector[2], const int16_t* blocks);

// decode_status
enum : int32_t {
    DECODE_PICTURE_COMPLETE = 0,
    DECODE_MORE_DATA = 262,
    DECODE_SLICE_STOPPED = 768,
    DECODE_SEQUENCE_END = -1,
};

void decoder_create(video_decoder* decoder, decoder_parse_state* state);
int32_t decoder_start_sequence(video_decoder* decoder, decoder_parse_state* state);
void decoder_start_picture(video_decoder* decoder, decoder_parse_state* state);
int32_t decode_picture(video_decoder* decoder, decoder_parse_state* state, const uint8_t** data,
                       uint32_t* count, uint32_t trailing);
void decoder_destroy(video_decoder* decoder, decoder_parse_state* state);
