// Writers of the stream's headers into a bit writer: sequence header and its
// MPEG-2 extensions, GOP header, picture header and its MPEG-2 extensions,
// user data and the time-code user data. They read the coding view and what
// the driver hands them; what they produce for the unit marks they return.
#pragma once

#include <cstdint>

#include "records/coding_view.h"

struct bit_writer;
struct working_settings;

// What the sequence header reads beside the coding view. The driver asks rate
// control once for the rate its buffer model runs at; the announced rate is
// the one the headers carry (split into the header's low 18 bits of 400 bit/s
// units and the extension's high 12).
struct header_context {
    coding_view view;
    uint32_t model_rate;      // bit/s, reported with the sequence header's start code
    uint32_t announced_rate;  // bit/s
    // The sequence user data to write after the header (none when size is 0).
    const uint8_t* sequence_user_data;
    uint32_t sequence_user_data_size;
};

// Returns the unit header flags it wrote: UNIT_SEQUENCE_HEADER, and
// UNIT_SEQUENCE_USER_DATA when the sequence user data was given.
uint32_t put_seq_hdr(bit_writer* w, const header_context& context);
void put_seq_ext(bit_writer* w, const header_context& context);
void put_seq_display_ext(bit_writer* w, const working_settings& settings);
// Returns UNIT_GOP_HEADER.
uint32_t put_gop_hdr(bit_writer* w, const working_settings& settings, int32_t frame, uint32_t closed_gop);
// Returns the picture header mark: the byte offset of its start code.
uint32_t put_pict_hdr(bit_writer* w, const coding_view& view);
// A user_data block; false when nothing was written (empty data, or data
// holding the bytes 00 00 01 of a start code).
bool put_user_data(bit_writer* w, const uint8_t* data, uint32_t size);
void put_time_code_user_data(bit_writer* w, const coding_view& view);
// The user data block every SuperVCD I picture carries.
inline constexpr uint8_t svcd_user_data[14] = {0x10, 0x0E, 0x00, 0x80, 0x80, 0x00, 0x80,
                                               0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80};
// The sequence end code that closes the stream.
void put_sequence_end(bit_writer* w);

// The 25-bit time_code field of a GOP header for a picture number.
uint32_t time_code_nondrop(const working_settings& settings, int32_t frame);
uint32_t time_code_drop(const working_settings& settings, int32_t frame);

// profile_and_level_indication of the sequence extension.
uint32_t profile_and_level_indication(int32_t profile, int32_t level);
// frame_rate_code carried by the sequence header (after the pulldown mapping).
int32_t header_frame_rate_code(int32_t frame_rate_code, int32_t pulldown, int32_t progressive_sequence);
