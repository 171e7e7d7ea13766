// An independent check of an MPEG-1 or MPEG-2 video elementary stream
// against the video buffering verifier (ISO/IEC 11172-2 and 13818-2 Annex C).
// It parses the stream itself and shares no code with the encoder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vbv_check {

struct picture_info {
    uint64_t unit_start = 0;  // first byte of the picture's data (its leading headers)
    uint64_t unit_end = 0;    // one past its last byte (its trailing stuffing included)
    uint64_t start_code = 0;  // byte offset of its picture start code
    int type = 0;             // picture_coding_type 1 I, 2 P, 3 B, 4 D
    int temporal_reference = 0;
    uint32_t vbv_delay = 0;
    int structure = 3;        // 1 top field, 2 bottom field, 3 frame
    int top_field_first = 0;
    int repeat_first_field = 0;
    int progressive_frame = 1;
};

struct stream_info {
    bool mpeg2 = false;
    uint32_t bit_rate_value = 0;        // units of 400 bit/s
    uint32_t vbv_buffer_size_value = 0; // units of 16384 bits
    int frame_rate_code = 0;
    int frame_rate_extension_n = 0;
    int frame_rate_extension_d = 0;
    bool progressive_sequence = true;
    bool low_delay = false;
    uint64_t total_bytes = 0;
    std::vector<picture_info> pictures;

    double bit_rate() const { return 400.0 * bit_rate_value; }
    double buffer_bits() const { return 16384.0 * vbv_buffer_size_value; }
    double frame_rate() const;
};

// Parses the headers the check needs; false (with a reason) when the stream
// has no sequence header or no picture.
bool parse_stream(std::span<const uint8_t> bytes, stream_info& info, std::string& error);

enum class violation_kind { overflow, underflow, delay_chain, mixed_delay };

struct violation {
    violation_kind kind;
    size_t picture;   // in decoding order
    double amount;    // bits for overflow and underflow, 90 kHz ticks for the chain
};

struct report {
    bool constant_rate = true;  // false: vbv_delay 0xFFFF, the leaky bucket at the peak rate
    size_t overflows = 0;
    size_t underflows = 0;
    size_t chain_errors = 0;
    double max_occupancy = 0.0;  // bits, just before a removal
    std::vector<violation> violations;
    bool ok() const { return violations.empty(); }
};

// The decoding interval after picture n by the display process, in seconds.
std::vector<double> decoding_intervals(const stream_info& info);

report check_buffer(const stream_info& info);

// A few lines: the stream's parameters, the counts and the first violations.
std::string summary(const stream_info& info, const report& r);

}  // namespace vbv_check
