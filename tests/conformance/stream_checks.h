// The checks every conformance stream goes through, and what a stream is
// expected to hold, derived from the settings it was made with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conformance/encode_run.h"
#include "kolvane.h"
#include "support/ffmpeg_oracle.h"

namespace conformance {

// What the settings ask of the stream, picture by picture in display order.
struct expected_stream {
    bool mpeg2 = true;
    int width = 0, height = 0, chroma_format = 1;
    int pictures = 0;
    std::string types;                 // "IBBP..."
    std::vector<int> gop_starts;       // display numbers of the GOPs' first pictures
    std::vector<bool> gop_closed;      // per GOP: must be closed (false: not checked)
    std::vector<int> top_field_first;  // per picture (MPEG-2)
    std::vector<int> repeat_first_field;
    int progressive_frame = 1;
    int progressive_sequence = 1;
    int header_frame_rate_code = 0;
    double picture_rate = 25.0;        // pictures per second of the coded pictures
    double display_seconds = 0.0;      // how long the pictures are shown
    int load_intra_matrix = 0, load_non_intra_matrix = 0;
    int vbv_buffer_size = 0;           // 0: not checked
};

// Display-order picture types of the planner's cadence: an I picture every N
// pictures, an anchor every M and N - M pictures after the I picture, the
// last picture an anchor, and every listed frame the first picture of a new
// GOP (the B picture before it becomes an anchor, and the GOP's I picture is
// the next anchor position of the plan). late_first_i: the first GOP waits
// for the first anchor position (settings flag 0x80).
std::string planned_types(int n, int m, int pictures, const std::vector<int>& listed, bool late_first_i = false);

expected_stream expect_from_settings(const mpeg_v_settings& s, int pictures, const std::vector<host_frame_list>& list);

// The headers of a stream, from ffmpeg's trace_headers, in coding order.
struct coded_picture {
    int display = 0;         // display number (pictures of earlier GOPs + temporal_reference)
    int gop = -1;            // index of its GOP
    char type = '?';
    int slices = 0;
    oracle::header_unit header, coding_extension;
    std::vector<std::vector<uint8_t>> user_data;  // blocks after the picture's headers
};
struct stream_headers {
    std::vector<oracle::header_unit> sequence_headers, sequence_extensions, display_extensions, gops;
    std::vector<coded_picture> pictures;  // coding order
    std::vector<int> gop_first_display;   // per GOP: the smallest display number in it
};
stream_headers read_headers(const std::vector<uint8_t>& stream);

// Each adds gtest failures naming what is wrong.
// Both decoders: no error, every picture; mpeg2dec's picture types and fields.
void check_decoders(const encode_result& run, const expected_stream& want, const stream_headers& headers,
                    oracle::decoded_video& decoded, oracle::decoded_video& decoded_by_libmpeg2);
void check_headers(const mpeg_v_settings& s, const expected_stream& want, const stream_headers& headers);
void check_probed_frames(const expected_stream& want, const std::vector<oracle::probed_frame>& frames);
// A decoder's pictures against the encoder's reconstruction: I pictures
// within 2 per sample, P and B pictures at 48 dB or better.
void check_reconstruction(const encode_result& run, const expected_stream& want, const oracle::decoded_video& decoded,
                          const char* decoder);
void check_vbv(const encode_result& run);
// PSNR against the source and the bits spent, for the rate that was asked.
void check_rate_and_quality(const mpeg_v_settings& s, const encode_result& run, const expected_stream& want,
                            const oracle::decoded_video& decoded);
// Closed GOPs decode on their own: the stream cut at the GOP's sequence
// header decodes to the same pictures as the whole stream.
void check_closed_gops_decode_alone(const encode_result& run, const expected_stream& want, const stream_headers& headers,
                                    const oracle::decoded_video& decoded);

// GOP time codes, and the time-code user data of every picture when the
// settings ask for it (flag 0x2000000).
void check_time_codes(const mpeg_v_settings& s, const expected_stream& want, const stream_headers& headers);

// An MPEG-1 picture starts one slice per slice group (MPEG-2 starts one per row).
void check_slice_groups(const stream_headers& headers, int groups);

// The whole set, in order; mpeg1_slice_groups > 0 also checks the slices of
// an MPEG-1 stream coded on that many slice groups.
void check_stream(const mpeg_v_settings& s, const encode_result& run, const std::vector<host_frame_list>& list,
                  int mpeg1_slice_groups = 0);

}  // namespace conformance
