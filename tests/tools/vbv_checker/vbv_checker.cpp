/*
 * Reads the headers of an MPEG-1 or MPEG-2 video stream and simulates the decoder's input buffer
 * to find pictures that arrive too late or bits that pile up too high. parse_stream comes first
 * and fills stream_info with the rates, the buffer size and one byte range per picture.
 * check_buffer then gets the time between decodings from decoding_intervals and follows either the
 * coded vbv_delay values or, if one is 0xFFFF, a buffer filled at peak rate. summary turns both
 * results into text. Sizes are kept in bytes while parsing and in bits while simulating.
 */
#include "vbv_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vbv_check {
namespace {

// vbv_delay counts a 90 kHz clock, so a picture at 25 per second lasts 3600 ticks.
constexpr double TICKS = 90000.0;
// Indexed by the four-bit frame rate code; the codes without a rate hold 0.
constexpr double frame_rate_values[16] = {0.0, 24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0, 50.0,
                                          60000.0 / 1001.0, 60.0, 0, 0, 0, 0, 0, 0, 0};

// Reads bits most significant first from the bytes after a start code.
struct bit_reader {
    std::span<const uint8_t> bytes;
    uint64_t bit = 0;
    // Bits past the end read as 0, so a header cut off by the end of the stream yields zeros
    // instead of reading outside the span. From the byte 0xB5, get(4) returns 11 and the next
    // get(4) returns 5.
    uint32_t get(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            const uint64_t byte = bit >> 3;
            const uint32_t b = byte < bytes.size() ? (bytes[byte] >> (7 - (bit & 7))) & 1u : 0u;
            v = (v << 1) | b;
        }
        return v;
    }
};

struct start_code {
    uint64_t offset;  // of the 00 00 01 prefix
    uint8_t code;
};

std::vector<start_code> find_start_codes(std::span<const uint8_t> b)
{
    std::vector<start_code> codes;
    // The bound keeps the code byte inside the data, so a bare prefix at the very end is not
    // reported.
    for (uint64_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            codes.push_back({i, b[i + 3]});
            i += 3;
        }
    }
    return codes;
}

// Sequence, group and picture headers can open the data of a new picture; extensions and user data
// cannot, as they follow one of these.
bool is_header_start(uint8_t code) { return code == 0xB3 || code == 0xB8 || code == 0x00; }

bool is_slice(uint8_t code) { return code >= 0x01 && code <= 0xAF; }

const char* kind_name(violation_kind k)
{
    switch (k) {
    case violation_kind::overflow: return "overflow";
    case violation_kind::underflow: return "underflow";
    case violation_kind::delay_chain: return "vbv_delay chain";
    case violation_kind::mixed_delay: return "vbv_delay 0xFFFF mixed with values";
    }
    return "?";
}

}  // namespace

double stream_info::frame_rate() const
{
    // The mask keeps the index inside the table. MPEG-2 scales the base rate by (n + 1) / (d + 1):
    // 30 with n = 1 and d = 4 gives 12 pictures per second.
    const double value = frame_rate_values[frame_rate_code & 15];
    if (!mpeg2) return value;
    return value * (frame_rate_extension_n + 1) / (frame_rate_extension_d + 1);
}

// Walks the start codes once, in stream order, and reads only the fields the buffer model needs.
// On failure it returns false with a reason in error, and info may be partly filled.
bool parse_stream(std::span<const uint8_t> bytes, stream_info& info, std::string& error)
{
    info = stream_info{};
    info.total_bytes = bytes.size();
    const std::vector<start_code> codes = find_start_codes(bytes);
    bool have_sequence = false;
    // Starts true so that the first header opens a unit.
    bool after_slices = true;  // the next header starts a new picture's data
    uint64_t pending_start = 0;
    char last_header = 0;       // 's' sequence header, 'p' picture header
    for (size_t k = 0; k < codes.size(); ++k) {
        const start_code& c = codes[k];
        bit_reader r{bytes.subspan(std::min<uint64_t>(c.offset + 4, bytes.size()))};
        if (is_header_start(c.code) && after_slices) {
            // Only the first header after a slice sets the start. With a sequence header at byte
            // 1000 and its picture header at 1158, the picture's unit starts at 1000. Bytes ahead
            // of the first header go to the first picture, so the units cover the stream without
            // gaps.
            pending_start = info.pictures.empty() ? 0 : c.offset;
            after_slices = false;
        }
        if (c.code == 0xB3) {
            // The reader only moves forward, so unused fields must still be read at their exact
            // widths to reach the later ones.
            r.get(12);  // horizontal_size_value
            r.get(12);  // vertical_size_value
            r.get(4);   // aspect_ratio_information
            const int rate_code = int(r.get(4));
            const uint32_t rate = r.get(18);
            r.get(1);
            const uint32_t vbv = r.get(10);
            // Repeated sequence headers don't replace the values of the first one.
            if (!have_sequence) {
                info.frame_rate_code = rate_code;
                info.bit_rate_value = rate;
                info.vbv_buffer_size_value = vbv;
            }
            have_sequence = true;
            last_header = 's';
        } else if (c.code == 0xB5) {
            const uint32_t id = r.get(4);
            // Extension numbers gain their meaning from the header before them, so the last header
            // is checked along with the id.
            if (id == 1 && last_header == 's') {
                info.mpeg2 = true;
                r.get(8);  // profile_and_level_indication
                info.progressive_sequence = r.get(1) != 0;
                r.get(2);  // chroma_format
                r.get(2);
                r.get(2);
                const uint32_t rate_ext = r.get(12);
                r.get(1);
                const uint32_t vbv_ext = r.get(8);
                info.low_delay = r.get(1) != 0;
                info.frame_rate_extension_n = int(r.get(2));
                info.frame_rate_extension_d = int(r.get(5));
                // The extension supplies the bits above the 18 of the header: a value of 10000
                // with extension 1 becomes 272144. Masking first lets a repeated extension replace
                // the upper bits instead of mixing with them. The buffer size is joined the same
                // way above its 10 bits.
                info.bit_rate_value = (info.bit_rate_value & 0x3FFFF) | (rate_ext << 18);
                info.vbv_buffer_size_value = (info.vbv_buffer_size_value & 0x3FF) | (vbv_ext << 10);
            } else if (id == 8 && last_header == 'p' && !info.pictures.empty()) {
                picture_info& p = info.pictures.back();
                r.get(16);  // f_codes
                r.get(2);   // intra_dc_precision
                // Structure 3 is a whole frame; other values are treated as single fields by
                // decoding_intervals.
                p.structure = int(r.get(2));
                p.top_field_first = int(r.get(1));
                r.get(1);  // frame_pred_frame_dct
                r.get(1);  // concealment_motion_vectors
                r.get(1);  // q_scale_type
                r.get(1);  // intra_vlc_format
                r.get(1);  // alternate_scan
                p.repeat_first_field = int(r.get(1));
                r.get(1);  // chroma_420_type
                p.progressive_frame = int(r.get(1));
            }
        } else if (c.code == 0x00) {
            if (!have_sequence) {
                error = "picture before the first sequence header";
                return false;
            }
            picture_info p;
            p.unit_start = pending_start;
            p.start_code = c.offset;
            p.temporal_reference = int(r.get(10));
            p.type = int(r.get(3));
            p.vbv_delay = r.get(16);
            // The previous picture ends where this one's headers begin, so a sequence or group
            // header in between is charged to the new picture.
            if (!info.pictures.empty()) info.pictures.back().unit_end = pending_start;
            info.pictures.push_back(p);
            last_header = 'p';
        } else if (is_slice(c.code)) {
            after_slices = true;
        }
    }
    if (!have_sequence) {
        error = "no sequence header";
        return false;
    }
    if (info.pictures.empty()) {
        error = "no picture";
        return false;
    }
    // The last picture takes everything left, including a sequence end code.
    info.pictures.back().unit_end = bytes.size();
    // MPEG-1 has no picture coding extension, so its pictures are set to plain frames here.
    // decoding_intervals tests the structure before it looks at mpeg2, so without this they could
    // be timed as fields.
    if (!info.mpeg2)
        for (picture_info& p : info.pictures) p.structure = 3, p.repeat_first_field = 0, p.progressive_frame = 1;
    return true;
}

// Entry n is the time in seconds from decoding picture n to decoding picture n + 1. A B picture is
// shown as it is decoded, so it waits its own display time. A reference picture is held back for
// reordering, so its interval is the display time of the reference before it. With low_delay
// nothing is reordered and each picture uses its own time.
std::vector<double> decoding_intervals(const stream_info& info)
{
    const double frame = 1.0 / info.frame_rate();
    const double field = frame / 2.0;
    auto duration = [&](const picture_info& p) {
        if (!info.mpeg2) return frame;
        if (p.structure != 3) return field;
        // In a progressive sequence the repeat flags add whole frames, giving 1, 2 or 3 frame
        // periods. Otherwise a repeat adds one field, giving 2 or 3 field periods.
        if (info.progressive_sequence) return (1 + p.repeat_first_field + p.repeat_first_field * p.top_field_first) * frame;
        return (2 + p.repeat_first_field) * field;
    };
    std::vector<double> intervals(info.pictures.size(), 0.0);
    double previous_anchor = -1.0;  // display duration of the last reference frame
    bool second_field = false;
    for (size_t n = 0; n < info.pictures.size(); ++n) {
        const picture_info& p = info.pictures[n];
        const bool b = p.type == 3 || info.low_delay;
        if (p.structure != 3) {
            // Field pictures: the second field of a reference frame waits for
            // the rest of the previous reference frame's display.
            if (b) {
                intervals[n] = field;
            } else if (!second_field) {
                intervals[n] = field;
            } else {
                // The two fields together take the previous reference's display time. If that was
                // three fields, the first waits one and the second two.
                intervals[n] = (previous_anchor < 0 ? 2 * field : previous_anchor) - field;
                previous_anchor = 2 * field;
            }
            // B fields are toggled too, so that the pairing stays in step for the reference fields
            // that follow.
            second_field = !second_field;
            continue;
        }
        second_field = false;
        const double d = duration(p);
        if (b) {
            intervals[n] = d;
        } else {
            intervals[n] = previous_anchor < 0 ? d : previous_anchor;
            previous_anchor = d;
        }
    }
    return intervals;
}

// Times are in seconds and amounts in bits. Problems are collected rather than ending the check,
// so one report can hold several violations for a picture.
report check_buffer(const stream_info& info)
{
    report r;
    const auto& pics = info.pictures;
    const double R = info.bit_rate();
    const double B = info.buffer_bits();
    const double total = double(info.total_bytes) * 8.0;
    const std::vector<double> interval = decoding_intervals(info);

    size_t unknown = 0;
    for (const picture_info& p : pics) unknown += p.vbv_delay == 0xFFFF;
    // One unknown delay is enough to select the peak-rate model below, but a mixture of known and
    // unknown values is also a violation, recorded against picture 0.
    if (unknown != 0 && unknown != pics.size()) r.violations.push_back({violation_kind::mixed_delay, 0, 0.0});
    r.constant_rate = unknown == 0;
    // Arrival times are divisions by the rate, so there is nothing to simulate without a positive
    // one.
    if (!(R > 0.0)) return r;
    // At 4,000,000 bit/s one tick is about 44.4 bits, so the tolerance is about 52.4 bits.
    const double tolerance = R / TICKS + 8.0;  // one tick of arrival and a byte

    if (r.constant_rate) {
        double removed = 0.0;
        double previous_t = 0.0;
        for (size_t n = 0; n < pics.size(); ++n) {
            const picture_info& p = pics[n];
            // vbv_delay runs from the arrival of the last byte of the picture start code, hence
            // the 4 added to its offset, until the picture is decoded.
            const double t = double(p.start_code + 4) * 8.0 / R + p.vbv_delay / TICKS;
            // Measured just before this picture is removed, when the buffer is at its fullest. No
            // more than the whole stream can have arrived.
            const double occupancy = std::min(R * t, total) - removed;
            r.max_occupancy = std::max(r.max_occupancy, occupancy);
            if (occupancy > B + tolerance) {
                r.violations.push_back({violation_kind::overflow, n, occupancy - B});
                ++r.overflows;
            }
            // All bits up to the end of this picture must be in by its decoding time, including
            // those of the pictures before it.
            const double needed = double(p.unit_end) * 8.0;
            if (needed > R * t + tolerance) {
                r.violations.push_back({violation_kind::underflow, n, needed - R * t});
                ++r.underflows;
            }
            // The first picture is an I picture with no reference before it:
            // how long after it the next one is decoded is the encoder's choice.
            if (n > 1) {
                const double error = (t - previous_t - interval[n - 1]) * TICKS;
                // Coded delays are whole ticks, so the difference of two may be off by rounding
                // without being wrong.
                if (std::fabs(error) > 1.5) {
                    r.violations.push_back({violation_kind::delay_chain, n, error});
                    ++r.chain_errors;
                }
            }
            removed += double(p.unit_end - p.unit_start) * 8.0;
            previous_t = t;
        }
        return r;
    }

    // vbv_delay 0xFFFF: bits enter at the peak rate while the buffer is not
    // full; the first picture is decoded once the buffer is full (or the whole
    // stream is in), the following ones at the display process' intervals.
    double t = std::min(B, total) / R;
    double arrived = std::min(B, total);
    double removed = 0.0;
    for (size_t n = 0; n < pics.size(); ++n) {
        const picture_info& p = pics[n];
        if (n > 0) {
            const double dt = interval[n - 1];
            t += dt;
            const double occupancy = arrived - removed;
            // The smallest limit wins: what the peak rate delivers, the free room, and what is
            // left of the stream. At 9,000,000 bit/s, 0.04 s could bring 360,000 bits, but with
            // 235,008 bits of room only those enter. Input stops when the buffer is full, so this
            // model records no overflow.
            arrived += std::min({R * dt, B - occupancy, total - arrived});
        }
        r.max_occupancy = std::max(r.max_occupancy, arrived - removed);
        const double needed = double(p.unit_end) * 8.0;
        // One byte of slack absorbs rounding in the running sums.
        if (needed > arrived + 8.0) {
            r.violations.push_back({violation_kind::underflow, n, needed - arrived});
            ++r.underflows;
            arrived = needed;  // the decoder goes on once the picture is in
        }
        removed += double(p.unit_end - p.unit_start) * 8.0;
    }
    return r;
}

std::string summary(const stream_info& info, const report& r)
{
    char line[256];
    std::string text;
    std::snprintf(line, sizeof line, "%s, %zu pictures, %s %.0f bit/s, VBV %.0f bits, %.3f pictures/s\n",
                  info.mpeg2 ? "MPEG-2" : "MPEG-1", info.pictures.size(),
                  r.constant_rate ? "constant rate" : "vbv_delay 0xFFFF, peak rate", info.bit_rate(),
                  info.buffer_bits(), info.frame_rate());
    text += line;
    std::snprintf(line, sizeof line, "max occupancy %.0f bits (%.1f %%), overflows %zu, underflows %zu, "
                  "vbv_delay chain errors %zu\n",
                  r.max_occupancy, info.buffer_bits() > 0 ? 100.0 * r.max_occupancy / info.buffer_bits() : 0.0,
                  r.overflows, r.underflows, r.chain_errors);
    text += line;
    size_t shown = 0;
    for (const violation& v : r.violations) {
        // Lists ten violations at most; the counters printed above still cover the whole stream.
        if (++shown > 10) break;
        std::snprintf(line, sizeof line, "  picture %zu (decoding order): %s by %.1f %s\n", v.picture,
                      kind_name(v.kind), v.amount, v.kind == violation_kind::delay_chain ? "ticks" : "bits");
        text += line;
    }
    text += r.ok() ? "VBV check passed\n" : "VBV check FAILED\n";
    return text;
}

}  // namespace vbv_check
