// Writers of the stream's headers into the encoder's active bit writer:
// sequence header and its MPEG-2 extensions, GOP header, picture header and
// its MPEG-2 extensions, user data and the time-code user data.
#pragma once

#include <cstdint>

struct video_encoder;

void put_seq_hdr(video_encoder* encoder);
void put_seq_ext(video_encoder* encoder);
void put_seq_display_ext(video_encoder* encoder);
void put_gop_hdr(video_encoder* encoder, int32_t frame, uint32_t closed_gop);
void put_pict_hdr(video_encoder* encoder);
// A user_data block; false when nothing was written (empty data, or data
// holding the bytes 00 00 01 of a start code).
bool put_user_data(video_encoder* encoder, const uint8_t* data, uint32_t size);
void put_time_code_user_data(video_encoder* encoder);
// The user data block every SuperVCD I picture carries.
inline constexpr uint8_t svcd_user_data[14] = {0x10, 0x0E, 0x00, 0x80, 0x80, 0x00, 0x80,
                                               0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80};
// The sequence end code that closes the stream.
void put_sequence_end(video_encoder* encoder);

// The 25-bit time_code field of a GOP header for a picture number.
uint32_t time_code_nondrop(const video_encoder* encoder, int32_t frame);
uint32_t time_code_drop(const video_encoder* encoder, int32_t frame);

// profile_and_level_indication of the sequence extension.
uint32_t profile_and_level_indication(int32_t profile, int32_t level);
// frame_rate_code carried by the sequence header (after the pulldown mapping).
int32_t header_frame_rate_code(int32_t frame_rate_code, int32_t pulldown, int32_t progressive_sequence);
