#include "conformance/stream_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "vbv_checker.h"

namespace conformance {

namespace {

constexpr double frame_rates[9] = {0.0, 24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0, 50.0, 60000.0 / 1001.0, 60.0};

// The default intra matrix of ISO/IEC 13818-2, in raster order.
constexpr uint8_t standard_intra_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

bool mpeg1_syntax(int32_t type)
{
    return type < 2 || type == MPEG_TYPE_DVD_MPEG1 || type == MPEG_TYPE_DVD_VR_MPEG1;
}

int header_frame_rate_code(const mpeg_v_settings& s)
{
    if (s.pulldown == 0) return s.frame_rate_code;
    if (s.pulldown == 6 || s.pulldown == 7) return 6;
    if (s.progressive_sequence) return s.frame_rate_code == 1 ? 7 : 8;
    return s.frame_rate_code == 1 ? 4 : 5;
}

// top_field_first and repeat_first_field of display picture d under pulldown.
void pulldown_flags(const mpeg_v_settings& s, int d, int& tff, int& rff)
{
    const bool a = s.pulldown == 2 || s.pulldown == 5;
    if (s.pulldown == 6 || s.pulldown == 7) {
        tff = 0, rff = 1;
    } else if (s.progressive_sequence) {
        rff = 1;
        tff = (d % 2 == 0) == a ? 1 : 0;
    } else {
        // (tff, rff) by display number mod 4: 3:2 (pulldown 1), 2:3 (pulldown 2).
        static constexpr int flags[2][4][2] = {{{1, 0}, {1, 1}, {0, 0}, {0, 1}}, {{1, 1}, {0, 0}, {0, 1}, {1, 0}}};
        const size_t phase = size_t(((d % 4) + 4) % 4);
        tff = flags[a ? 1 : 0][phase][0];
        rff = flags[a ? 1 : 0][phase][1];
    }
}

std::vector<int> listed_frames(const std::vector<host_frame_list>& list)
{
    std::vector<int> frames;
    for (const host_frame_list& entry : list)
        if (entry.frame != 0xFFFFFFFFu) frames.push_back(int(entry.frame));
    return frames;
}

// Byte offsets of every start code with the given value.
std::vector<size_t> start_codes(const std::vector<uint8_t>& bytes, uint8_t code)
{
    std::vector<size_t> offsets;
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code) offsets.push_back(i);
    return offsets;
}

double plane_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t offset, size_t n)
{
    return oracle::psnr(a.data() + offset, b.data() + offset, n);
}

}  // namespace

std::string planned_types(int n, int m, int pictures, const std::vector<int>& listed, bool late_first_i)
{
    std::string types;
    // Position of the current GOP's I picture; without a start at once the
    // first I picture waits for the first anchor position, after M - 1 B pictures.
    int gop_i = late_first_i && m > 1 ? m - 1 : 0;
    // Anchors of the plan made at the I picture at gop_i: every M pictures
    // up to N - M after it, then B pictures up to the next I picture at N.
    auto planned_anchor = [&](int f) {
        const int k = f - gop_i;
        if (k < 0) return false;
        const int r = k % std::max(n, 1);
        if (n <= 1 || m <= 1 || r == 0) return true;
        if (m != n && r > n - m) return false;
        return r % m == 0 || r == n - m;
    };
    int listed_gop_waiting = -1;  // a listed frame whose I picture is still to come
    for (int f = 0; f < pictures; ++f) {
        const bool is_listed = f != 0 && std::find(listed.begin(), listed.end(), f) != listed.end();
        if (is_listed) {
            // The B picture before a listed frame becomes an anchor; the
            // listed frame opens a new GOP whose I picture is the next
            // planned anchor.
            if (!types.empty() && types.back() == 'B') types.back() = 'P';
            listed_gop_waiting = f;
        }
        if (listed_gop_waiting >= 0) {
            if (planned_anchor(f)) {
                types += 'I';
                gop_i = f;
                listed_gop_waiting = -1;
            } else {
                types += 'B';
            }
            continue;
        }
        const int k = f - gop_i;
        if (k < 0) types += 'B';
        else if (n <= 1 || k % n == 0) types += 'I';
        else types += planned_anchor(f) ? 'P' : 'B';
    }
    // The last picture is coded at once as an anchor: an I picture where it
    // falls among the B pictures that lead the next GOP, or in a GOP whose
    // I picture was still to come.
    if (!types.empty() && types.back() == 'B') {
        const int k = pictures - 1 - gop_i;
        const bool leading = listed_gop_waiting >= 0 || (k >= 0 && m != n && k % n > n - m);
        types.back() = leading ? 'I' : 'P';
    }
    return types;
}

expected_stream expect_from_settings(const mpeg_v_settings& s, int pictures, const std::vector<host_frame_list>& list)
{
    expected_stream want;
    want.mpeg2 = !mpeg1_syntax(s.mpeg_type);
    want.width = s.horizontal_size;
    want.height = s.vertical_size;
    want.chroma_format = s.chroma_format;
    want.pictures = pictures;
    const std::vector<int> listed = listed_frames(list);
    want.types = planned_types(s.i_frame_distance, s.p_frame_distance, pictures, listed,
                               (s.flags & SETTINGS_FLAG_GOP_AT_ONCE_OFF_AT_START) != 0);
    // GOPs begin at their I picture, or at the B pictures that lead it.
    for (int f = 0; f < pictures; ++f) {
        if (want.types[size_t(f)] != 'I') continue;
        int first = f;
        while (first > 0 && want.types[size_t(first - 1)] == 'B') --first;
        want.gop_starts.push_back(first);
        const bool listed_here = std::find(listed.begin(), listed.end(), first) != listed.end();
        want.gop_closed.push_back(first == 0 || first == f || s.closed_gop_period == 1 || listed_here);
    }
    want.progressive_sequence = s.progressive_sequence;
    want.progressive_frame = s.pulldown ? 1 : s.progressive_frame;
    want.header_frame_rate_code = header_frame_rate_code(s);
    want.picture_rate = frame_rates[std::clamp(int(s.frame_rate_code), 0, 8)];
    for (int d = 0; d < pictures; ++d) {
        int tff = s.progressive_sequence ? 0 : (s.topfirst ? 1 : 0), rff = 0;
        if (s.pulldown) pulldown_flags(s, d, tff, rff);
        want.top_field_first.push_back(tff);
        want.repeat_first_field.push_back(rff);
    }
    // Display time: 3:2 pulldown shows 24/1.001 pictures per second, 2:2 at 25.
    double rate = want.picture_rate;
    if (s.pulldown == 6 || s.pulldown == 7) rate = 25.0;
    else if (s.pulldown) rate = 24000.0 / 1001.0;
    want.display_seconds = pictures / rate;
    // A matrix is sent only when it differs from the standard's default.
    want.load_intra_matrix = s.load_intra_quantiser_matrix &&
                             !std::equal(std::begin(s.intra_quantiser_matrix), std::end(s.intra_quantiser_matrix),
                                         std::begin(standard_intra_matrix));
    want.load_non_intra_matrix = s.load_non_intra_quantiser_matrix &&
                                 std::any_of(std::begin(s.non_intra_quantiser_matrix), std::end(s.non_intra_quantiser_matrix),
                                             [](uint8_t v) { return v != 16; });
    // The buffer holds at least the pictures of one anchor distance at the
    // rate; a smaller one is enlarged (rounded up to whole units).
    if (s.vbv_buffer_size > 0) {
        want.vbv_buffer_size = s.vbv_buffer_size;
        const bool cbr = s.bit_rate_mode == BIT_RATE_MODE_CBR;
        const bool cq = s.bit_rate_mode == BIT_RATE_MODE_CQT || s.bit_rate_mode == BIT_RATE_MODE_CQT_STRICT ||
                        (s.bit_rate_mode != BIT_RATE_MODE_CBR && s.avg_bit_rate == 0.0);
        const double in_use = std::trunc(cbr ? s.bit_rate : s.avg_bit_rate);
        const double current = cq ? std::max(double(s.max_bit_rate), in_use) : in_use;
        const double need = current / want.picture_rate * (s.p_frame_distance + 1);
        if (double(want.vbv_buffer_size) * 16384.0 < need) want.vbv_buffer_size = int(std::ceil(std::trunc(need) / 16384.0));
    }
    return want;
}

stream_headers read_headers(const std::vector<uint8_t>& stream)
{
    stream_headers headers;
    const std::vector<oracle::header_unit> units = oracle::parse_trace_headers(oracle::ffmpeg_trace_headers(stream));
    int pictures_before_gop = 0, pictures_in_gop = 0;
    enum { none, sequence, picture } last = none;
    for (const oracle::header_unit& unit : units) {
        if (unit.name == "Sequence Header") {
            headers.sequence_headers.push_back(unit);
            last = sequence;
        } else if (unit.name == "Sequence Extension") {
            headers.sequence_extensions.push_back(unit);
        } else if (unit.name == "Sequence Display Extension") {
            headers.display_extensions.push_back(unit);
        } else if (unit.name == "Group of Pictures Header") {
            headers.gops.push_back(unit);
            pictures_before_gop += pictures_in_gop;
            pictures_in_gop = 0;
            headers.gop_first_display.push_back(1 << 30);
        } else if (unit.name == "Picture Header") {
            coded_picture p;
            p.header = unit;
            p.gop = int(headers.gops.size()) - 1;
            const int64_t t = unit.value("picture_coding_type");
            p.type = t == 1 ? 'I' : t == 2 ? 'P' : t == 3 ? 'B' : t == 4 ? 'D' : '?';
            p.display = pictures_before_gop + int(unit.value("temporal_reference", 0));
            if (p.gop >= 0) headers.gop_first_display.back() = std::min(headers.gop_first_display.back(), p.display);
            ++pictures_in_gop;
            headers.pictures.push_back(p);
            last = picture;
        } else if (unit.name == "Slice Header") {
            if (!headers.pictures.empty()) ++headers.pictures.back().slices;
        } else if (unit.name == "Picture Coding Extension") {
            if (last == picture && !headers.pictures.empty()) headers.pictures.back().coding_extension = unit;
        } else if (unit.name == "User Data") {
            std::vector<uint8_t> bytes;
            for (const auto& [name, value] : unit.fields)
                if (name.rfind("user_data[", 0) == 0) bytes.push_back(uint8_t(value));
            if (last == picture && !headers.pictures.empty()) headers.pictures.back().user_data.push_back(bytes);
        }
    }
    return headers;
}

void check_decoders(const encode_result& run, const expected_stream& want, const stream_headers& h,
                    oracle::decoded_video& decoded, oracle::decoded_video& decoded_by_libmpeg2)
{
    decoded = oracle::ffmpeg_decode(run.stream, want.width, want.height, want.chroma_format);
    EXPECT_TRUE(decoded.ok) << "ffmpeg -xerror: " << decoded.log;
    EXPECT_EQ(int(decoded.frames.size()), want.pictures) << "pictures decoded by ffmpeg";
    if (!oracle::mpeg2dec_available()) {
        ADD_FAILURE() << "mpeg2dec is not installed";
        return;
    }
    // libmpeg2 hands out the pictures it still holds at a sequence end code
    // only; a stream written without one (HDV HD2) gets one for it.
    std::vector<uint8_t> ended = run.stream;
    const uint8_t end_code[4] = {0, 0, 1, 0xB7};
    if (ended.size() < 4 || !std::equal(ended.end() - 4, ended.end(), end_code)) ended.insert(ended.end(), end_code, end_code + 4);
    decoded_by_libmpeg2 = oracle::mpeg2dec_decode_pictures(ended, want.width, want.height, want.chroma_format);
    EXPECT_TRUE(decoded_by_libmpeg2.ok) << "mpeg2dec: " << decoded_by_libmpeg2.log;
    EXPECT_EQ(int(decoded_by_libmpeg2.frames.size()), want.pictures) << "pictures decoded by mpeg2dec";
    const oracle::mpeg2dec_result other = oracle::mpeg2dec_decode(run.stream);
    EXPECT_TRUE(other.ok) << "mpeg2dec: " << other.log.substr(0, 2000);
    EXPECT_EQ(other.frames, want.pictures) << "pictures decoded by mpeg2dec";
    // Coding order as the headers give it; the fields each picture is shown for.
    std::string types;
    for (const coded_picture& p : h.pictures) types += p.type;
    EXPECT_EQ(other.types, types) << "mpeg2dec picture types in coding order";
    if (!want.mpeg2 || other.fields.size() != h.pictures.size()) return;
    for (size_t i = 0; i < h.pictures.size(); ++i) {
        const size_t d = size_t(std::clamp(h.pictures[i].display, 0, want.pictures - 1));
        const int rff = want.repeat_first_field[d], tff = want.top_field_first[d];
        const int fields = !rff ? 2 : want.progressive_sequence ? (tff ? 6 : 4) : 3;
        EXPECT_EQ(other.fields[i], fields) << "mpeg2dec fields of display picture " << d;
    }
}

void check_headers(const mpeg_v_settings& s, const expected_stream& want, const stream_headers& h)
{
    ASSERT_FALSE(h.sequence_headers.empty()) << "no sequence header";
    ASSERT_EQ(int(h.pictures.size()), want.pictures) << "picture headers";
    for (const oracle::header_unit& seq : h.sequence_headers) {
        EXPECT_EQ(seq.value("horizontal_size_value"), want.width & 0xFFF);
        EXPECT_EQ(seq.value("vertical_size_value"), want.height & 0xFFF);
        EXPECT_EQ(seq.value("aspect_ratio_information"), int64_t(s.aspect_ratio));
        EXPECT_EQ(seq.value("frame_rate_code"), want.header_frame_rate_code);
        EXPECT_EQ(seq.value("constrained_parameters_flag"), s.constrained_parameters_flag ? 1 : 0);
        EXPECT_EQ(seq.value("load_intra_quantiser_matrix"), want.load_intra_matrix);
        EXPECT_EQ(seq.value("load_non_intra_quantiser_matrix"), want.load_non_intra_matrix);
        if (want.vbv_buffer_size > 0) {
            EXPECT_EQ(seq.value("vbv_buffer_size_value"), want.vbv_buffer_size & 0x3FF);
        }
        const bool cbr = s.bit_rate_mode == BIT_RATE_MODE_CBR || (s.flags & SETTINGS_FLAG_IMX);
        if (cbr) {
            EXPECT_EQ(seq.value("bit_rate_value"), int64_t(std::ceil(s.bit_rate / 400.0)) & 0x3FFFF);
        } else if (!want.mpeg2) {
            EXPECT_EQ(seq.value("bit_rate_value"), 0x3FFFF);
        } else {
            EXPECT_EQ(seq.value("bit_rate_value"), int64_t(std::ceil(std::max(double(s.max_bit_rate), double(s.avg_bit_rate)) / 400.0)) & 0x3FFFF);
        }
    }
    if (want.mpeg2) {
        ASSERT_EQ(h.sequence_extensions.size(), h.sequence_headers.size()) << "sequence extensions";
        const int profile_level = s.profile < 7 ? s.profile * 16 + s.level
                                  : s.level == 4 ? 0x82 : s.level == 8 ? 0x85 : s.level == 15 ? 0x8B : 0;
        for (const oracle::header_unit& ext : h.sequence_extensions) {
            EXPECT_EQ(ext.value("profile_and_level_indication"), profile_level);
            EXPECT_EQ(ext.value("progressive_sequence"), want.progressive_sequence ? 1 : 0);
            EXPECT_EQ(ext.value("chroma_format"), want.chroma_format);
            EXPECT_EQ(ext.value("low_delay"), 0);
        }
        EXPECT_EQ(h.display_extensions.size(), s.write_display_extension ? h.sequence_headers.size() : 0u)
            << "sequence display extensions";
        for (const oracle::header_unit& ext : h.display_extensions) {
            EXPECT_EQ(ext.value("video_format"), int64_t(s.video_format));
            EXPECT_EQ(ext.value("colour_primaries"), int64_t(s.colour_primaries));
            EXPECT_EQ(ext.value("transfer_characteristics"), int64_t(s.transfer_characteristics));
            EXPECT_EQ(ext.value("matrix_coefficients"), int64_t(s.matrix_coefficients));
            EXPECT_EQ(ext.value("display_horizontal_size"), s.display_horizontal_size & 0x3FFF);
            EXPECT_EQ(ext.value("display_vertical_size"), s.display_vertical_size & 0x3FFF);
        }
    } else {
        EXPECT_TRUE(h.sequence_extensions.empty()) << "MPEG-1 stream with a sequence extension";
    }
    // GOPs: where they start in display order, and which are closed.
    ASSERT_EQ(h.gops.size(), want.gop_starts.size()) << "GOP headers";
    for (size_t g = 0; g < h.gops.size(); ++g) {
        EXPECT_EQ(h.gop_first_display[g], want.gop_starts[g]) << "first picture of GOP " << g;
        if (want.gop_closed[g]) {
            EXPECT_EQ(h.gops[g].value("closed_gop"), 1) << "GOP " << g << " must be closed";
        }
        EXPECT_EQ(h.gops[g].value("broken_link"), 0) << "GOP " << g;
    }
    // A sequence header with every GOP, or with the first only.
    if (s.write_seq_header) {
        EXPECT_EQ(h.sequence_headers.size(), h.gops.size()) << "sequence headers";
    } else {
        EXPECT_EQ(h.sequence_headers.size(), 1u) << "sequence headers";
    }
    // Pictures: types, vbv_delay, f_codes and the picture coding extension.
    std::vector<bool> seen(size_t(want.pictures), false);
    for (const coded_picture& p : h.pictures) {
        SCOPED_TRACE("display picture " + std::to_string(p.display));
        ASSERT_GE(p.display, 0);
        ASSERT_LT(p.display, want.pictures);
        EXPECT_FALSE(seen[size_t(p.display)]) << "two pictures with one display number";
        seen[size_t(p.display)] = true;
        EXPECT_EQ(p.type, want.types[size_t(p.display)]);
        if (s.fixed_vbv_delay) {
            EXPECT_EQ(p.header.value("vbv_delay"), 0xFFFF) << "vbv_delay of a stream without a fixed rate";
        } else {
            EXPECT_NE(p.header.value("vbv_delay"), 0xFFFF) << "vbv_delay of a constant-rate stream";
        }
        // f_codes: motion estimation takes the smallest that its vectors
        // need, at most those of the motion data of the picture's distance to
        // its forward reference (entry 0 for P pictures).
        int distance = 0;
        if (p.type == 'B') {
            int anchor = p.display;
            while (anchor > 0 && want.types[size_t(anchor)] == 'B') --anchor;
            // B pictures that lead the first GOP count from before picture 0.
            distance = want.types[size_t(anchor)] == 'B' ? p.display + 1 : p.display - anchor;
        }
        const motion_data& md = s.motion_data[std::clamp(distance, 0, 7)];
        const int64_t forward[2] = {md.forw_hor_f_code, md.forw_vert_f_code};
        const int64_t backward[2] = {md.back_hor_f_code, md.back_vert_f_code};
        // MPEG-2 pictures carry their f_codes in the coding extension and 7 here.
        const int64_t forward_code = want.mpeg2 ? 7 : std::max(forward[0], forward[1]);
        const int64_t backward_code = want.mpeg2 ? 7 : std::max(backward[0], backward[1]);
        auto expect_f_code = [](int64_t coded, int64_t largest, const char* what) {
            EXPECT_GE(coded, 1) << what;
            EXPECT_LE(coded, largest) << what;
        };
        if (p.type != 'I') expect_f_code(p.header.value("forward_f_code"), forward_code, "forward_f_code");
        if (p.type == 'B') expect_f_code(p.header.value("backward_f_code"), backward_code, "backward_f_code");
        if (want.mpeg2 && p.type != 'I') {
            EXPECT_EQ(p.header.value("forward_f_code"), 7);
        }
        if (want.mpeg2 && p.type == 'B') {
            EXPECT_EQ(p.header.value("backward_f_code"), 7);
        }
        if (!want.mpeg2) {
            EXPECT_TRUE(p.coding_extension.fields.empty()) << "MPEG-1 picture with a coding extension";
            continue;
        }
        const oracle::header_unit& x = p.coding_extension;
        ASSERT_FALSE(x.fields.empty()) << "no picture coding extension";
        const int t = p.type == 'I' ? 0 : p.type == 'P' ? 1 : 2;
        static const char* const f_code_names[4] = {"f_code[0][0]", "f_code[0][1]", "f_code[1][0]", "f_code[1][1]"};
        const int64_t largest[4] = {forward[0], forward[1], backward[0], backward[1]};
        for (int k = 0; k < 4; ++k) {
            const bool used = k < 2 ? p.type != 'I' : p.type == 'B';
            if (used) expect_f_code(x.value(f_code_names[k]), largest[k], f_code_names[k]);
            else EXPECT_EQ(x.value(f_code_names[k]), 15) << f_code_names[k] << " of an unused direction";
        }
        EXPECT_EQ(x.value("intra_dc_precision"), int64_t(s.intra_dc_precision));
        EXPECT_EQ(x.value("picture_structure"), 3);
        EXPECT_EQ(x.value("top_field_first"), want.top_field_first[size_t(p.display)]);
        EXPECT_EQ(x.value("repeat_first_field"), want.repeat_first_field[size_t(p.display)]);
        EXPECT_EQ(x.value("progressive_frame"), want.progressive_frame ? 1 : 0);
        EXPECT_EQ(x.value("frame_pred_frame_dct"), s.frame_pred_dct_tab[t] ? 1 : 0);
        EXPECT_EQ(x.value("q_scale_type"), s.qscale_tab[t] ? 1 : 0);
        EXPECT_EQ(x.value("intra_vlc_format"), s.intravlc_tab[t] ? 1 : 0);
        EXPECT_EQ(x.value("alternate_scan"), s.altscan_tab[t] ? 1 : 0);
        EXPECT_EQ(x.value("chroma_420_type"), want.chroma_format == 1 ? (want.progressive_frame ? 1 : 0) : 0);
        if (want.progressive_sequence) {
            EXPECT_EQ(x.value("progressive_frame"), 1);
        }
    }
}

void check_probed_frames(const expected_stream& want, const std::vector<oracle::probed_frame>& frames)
{
    ASSERT_EQ(int(frames.size()), want.pictures) << "frames reported by ffprobe";
    std::string types;
    for (const oracle::probed_frame& f : frames) types += f.type;
    EXPECT_EQ(types, want.types) << "picture types in display order";
    if (!want.mpeg2) return;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("display picture " + std::to_string(i));
        EXPECT_EQ(frames[i].interlaced, !want.progressive_frame);
        if (!want.progressive_frame) {
            EXPECT_EQ(frames[i].top_field_first, want.top_field_first[i] == 1);
        }
        // repeat_pict: one field repeated 1, a frame doubled 2, tripled 4.
        const int rff = want.repeat_first_field[i];
        int repeat = 0;
        if (rff && want.progressive_sequence) repeat = want.top_field_first[i] ? 4 : 2;
        else if (rff) repeat = 1;
        EXPECT_EQ(frames[i].repeat_pict, repeat);
    }
}

void check_reconstruction(const encode_result& run, const expected_stream& want, const oracle::decoded_video& decoded,
                          const char* decoder)
{
    SCOPED_TRACE(std::string("decoded by ") + decoder);
    ASSERT_EQ(decoded.frames.size(), run.recon.size()) << "decoded pictures against reconstructions";
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
        SCOPED_TRACE("display picture " + std::to_string(i) + " (" + want.types[i] + ")");
        EXPECT_EQ(run.recon_flags[i], uint32_t(HOST_PICTURE_WRITTEN)) << "reconstruction not handed back";
        ASSERT_EQ(decoded.frames[i].size(), run.recon[i].size());
        const size_t n = run.recon[i].size();
        if (want.types[i] == 'I')
            EXPECT_LE(oracle::max_difference(decoded.frames[i].data(), run.recon[i].data(), n), 2);
        else
            EXPECT_GE(oracle::psnr(decoded.frames[i].data(), run.recon[i].data(), n), 48.0);
    }
}

void check_vbv(const encode_result& run)
{
    vbv_check::stream_info info;
    std::string error;
    ASSERT_TRUE(vbv_check::parse_stream(run.stream, info, error)) << error;
    const vbv_check::report r = vbv_check::check_buffer(info);
    EXPECT_TRUE(r.ok()) << vbv_check::summary(info, r);
}

// The least mean luma PSNR (dB) a stream of the test pictures should reach
// for the bits per pixel its rate gives it. The curves follow what the
// presets reach on these pictures (grain and noise keep every figure low),
// 4 dB below that trend; pictures coded as I pictures only need more bits.
double least_psnr_for_rate(double bits_per_pixel, bool intra_only)
{
    const double octaves = std::log2(std::max(bits_per_pixel, 0.01) / (intra_only ? 2.0 : 0.3));
    return intra_only ? 28.0 + 2.0 * octaves : 27.0 + 1.5 * octaves;
}

// quantiser_scale of each quantiser_scale_code with q_scale_type 1.
constexpr int nonlinear_quantiser_scale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20, 22,
                                               24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// ... and for a constant quantiser_scale (3 dB below the trend).
double least_psnr_for_quantiser(int scale)
{
    return 40.5 - 6.0 * std::log2(std::max(scale, 1) / 4.0);
}

// How far the worst picture may fall below the least mean.
constexpr double worst_picture_margin = 6.0;

namespace {

// The luma lines of parity `parity` (0 even, 1 odd, 2 all) of two pictures are equal.
bool same_lines(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height, int parity)
{
    for (int y = parity == 1 ? 1 : 0; y < height; y += parity == 2 ? 1 : 2)
        if (!std::equal(a.begin() + ptrdiff_t(y) * width, a.begin() + ptrdiff_t(y + 1) * width, b.begin() + ptrdiff_t(y) * width))
            return false;
    return true;
}

// Source pictures carry fresh grain every picture, so only a copy decodes
// to exactly the luma of a picture near it (an interlaced copy to one field
// of it, which both its fields repeat); of such a group the picture that
// matches its own source best is the one that was coded.
bool is_copy_of_a_neighbour(const oracle::decoded_video& decoded, const std::vector<double>& psnr, size_t i, int width,
                            int height)
{
    const size_t reach = 4;
    for (size_t j = i > reach ? i - reach : 0; j < decoded.frames.size() && j <= i + reach; ++j) {
        if (j == i || psnr[j] <= psnr[i]) continue;
        for (int parity : {2, 0, 1})
            if (same_lines(decoded.frames[i], decoded.frames[j], width, height, parity)) return true;
    }
    return false;
}

}  // namespace

void check_rate_and_quality(const mpeg_v_settings& s, const encode_result& run, const expected_stream& want,
                            const oracle::decoded_video& decoded)
{
    ASSERT_EQ(decoded.frames.size(), run.sources.size());
    const size_t luma = size_t(want.width) * want.height;
    const size_t chroma = (decoded.frame_bytes() - luma) / 2;
    std::vector<double> psnr_y(decoded.frames.size());
    for (size_t i = 0; i < decoded.frames.size(); ++i) psnr_y[i] = plane_psnr(decoded.frames[i], run.sources[i], 0, luma);
    double sum_y = 0, worst_y = 99, sum_c = 0;
    int copies = 0;
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
        const double y = psnr_y[i];
        sum_y += y;
        // A picture that rate control skipped (coded as a copy of its
        // reference) shows another picture's content: the rate does not set
        // its quality, the mean still counts it.
        if (is_copy_of_a_neighbour(decoded, psnr_y, i, want.width, want.height))
            ++copies;
        else
            worst_y = std::min(worst_y, y);
        sum_c += 0.5 * (plane_psnr(decoded.frames[i], run.sources[i], luma, chroma) +
                        plane_psnr(decoded.frames[i], run.sources[i], luma + chroma, chroma));
    }
    const double mean_y = sum_y / double(decoded.frames.size()), mean_c = sum_c / double(decoded.frames.size());
    const double bits = 8.0 * double(run.stream.size());
    const double seconds = want.display_seconds;
    const double pixels_per_second = double(luma) * want.pictures / seconds;
    const bool cbr = s.bit_rate_mode == BIT_RATE_MODE_CBR || (s.flags & SETTINGS_FLAG_IMX);
    const bool cq = s.bit_rate_mode == BIT_RATE_MODE_CQT || s.bit_rate_mode == BIT_RATE_MODE_CQT_STRICT ||
                    (s.bit_rate_mode == BIT_RATE_MODE_VBR && s.avg_bit_rate == 0.0);
    std::ostringstream figures;
    figures << "luma PSNR mean " << mean_y << " dB, worst " << worst_y << " dB (" << copies << " copies left out); chroma mean "
            << mean_c << " dB; "
            << bits / seconds << " bit/s over " << seconds << " s";
    figures << "; " << (cq ? "constant quantiser" : "rate") << " bits per pixel "
            << (cbr ? s.bit_rate : s.avg_bit_rate > 0 ? s.avg_bit_rate : s.bit_rate) / pixels_per_second;
    SCOPED_TRACE(figures.str());
    if (std::getenv("KOLVANE_CONFORMANCE_VERBOSE")) std::printf("figures: %s\n", figures.str().c_str());
    // The buffer lets a short stream spend up to one VBV buffer more or less
    // than the rate gives it.
    const double buffer_bits = 16384.0 * (s.vbv_buffer_size > 0 ? s.vbv_buffer_size : 112);
    double least = 0;
    if (cq) {
        // The largest quantiser of the three picture types, as a quantiser_scale.
        uint32_t codes[3] = {(s.constant_qscale >> 8) & 0xFF, (s.constant_qscale >> 16) & 0xFF, (s.constant_qscale >> 24) & 0xFF};
        if (!codes[0] && !codes[1] && !codes[2]) codes[0] = codes[1] = codes[2] = s.constant_qscale;
        int scale = 0;
        for (int t = 0; t < 3; ++t) {
            const int code = int(std::clamp<uint32_t>(codes[t], 1, 31));
            scale = std::max(scale, want.mpeg2 && s.qscale_tab[t] ? nonlinear_quantiser_scale[code] : 2 * code);
        }
        least = least_psnr_for_quantiser(scale);
    } else {
        const double rate = cbr ? s.bit_rate : s.avg_bit_rate > 0 ? s.avg_bit_rate : s.bit_rate;
        least = least_psnr_for_rate(rate / pixels_per_second, s.i_frame_distance <= 1);
        if (cbr) {
            EXPECT_GE(bits, s.bit_rate * seconds - buffer_bits) << "CBR stream below its rate";
            EXPECT_LE(bits, s.bit_rate * seconds + buffer_bits) << "CBR stream above its rate";
        } else {
            EXPECT_LE(bits, std::max(double(s.max_bit_rate), rate) * seconds + buffer_bits) << "VBR stream above its peak rate";
        }
    }
    EXPECT_GE(mean_y, least) << "luma PSNR against the source";
    EXPECT_GE(worst_y, least - worst_picture_margin) << "worst picture's luma PSNR";
    EXPECT_GE(mean_c, least - 2.0) << "chroma PSNR against the source";
    ::testing::Test::RecordProperty("psnr_y", std::to_string(mean_y));
}

void check_closed_gops_decode_alone(const encode_result& run, const expected_stream& want, const stream_headers& h,
                                    const oracle::decoded_video& decoded)
{
    const std::vector<size_t> gop_offsets = start_codes(run.stream, 0xB8);
    const std::vector<size_t> sequence_offsets = start_codes(run.stream, 0xB3);
    ASSERT_EQ(gop_offsets.size(), h.gops.size());
    ASSERT_FALSE(sequence_offsets.empty());
    const size_t first_gop = gop_offsets.front();
    // The first few closed GOPs after the first (intra-only streams close every GOP).
    int checked = 0;
    for (size_t g = 1; g < h.gops.size() && checked < 3; ++g) {
        if (h.gops[g].value("closed_gop") != 1) continue;
        ++checked;
        SCOPED_TRACE("closed GOP " + std::to_string(g));
        // From the sequence header before the GOP, or the first sequence
        // header and its extensions put in front of the GOP.
        std::vector<uint8_t> tail;
        auto seq = std::find_if(sequence_offsets.rbegin(), sequence_offsets.rend(), [&](size_t o) { return o < gop_offsets[g]; });
        const bool own_sequence_header = seq != sequence_offsets.rend() && *seq > gop_offsets[g - 1];
        if (!own_sequence_header)
            tail.assign(run.stream.begin() + long(sequence_offsets.front()), run.stream.begin() + long(first_gop));
        tail.insert(tail.end(), run.stream.begin() + long(own_sequence_header ? *seq : gop_offsets[g]), run.stream.end());
        const oracle::decoded_video alone = oracle::ffmpeg_decode(tail, want.width, want.height, want.chroma_format);
        EXPECT_TRUE(alone.ok) << alone.log;
        const size_t first = size_t(h.gop_first_display[g]);
        ASSERT_EQ(alone.frames.size(), decoded.frames.size() - first) << "pictures from GOP " << g << " on";
        for (size_t i = 0; i < alone.frames.size(); ++i)
            EXPECT_EQ(alone.frames[i], decoded.frames[first + i]) << "display picture " << first + i;
    }
}

// The time code of a display number as the GOP header and the time-code
// user data carry it (non-drop-frame counting; pulldown counts the fields).
uint32_t time_code_of(const mpeg_v_settings& s, double picture_rate, int frame)
{
    int fps = int(picture_rate + 0.5), n = frame;
    if (s.pulldown == 6 || s.pulldown == 7) {
        fps = int(2 * picture_rate);
    } else if (s.pulldown) {
        fps = s.progressive_sequence ? 60 : 30;
        n = int(std::floor((s.progressive_sequence ? 2.5 : 1.25) * frame));
    }
    const int pictures = n % fps, seconds = (n - pictures) / fps;
    return uint32_t((seconds / 3600) % 24) << 19 | uint32_t((seconds / 60) % 60) << 13 | 1u << 12 |
           uint32_t(seconds % 60) << 6 | uint32_t(pictures);
}

void check_time_codes(const mpeg_v_settings& s, const expected_stream& want, const stream_headers& h)
{
    if (s.drop_frame_timecode) return;  // drop-frame counting is not modelled here
    for (size_t g = 0; g < h.gops.size(); ++g)
        EXPECT_EQ(h.gops[g].value("time_code"), int64_t(time_code_of(s, want.picture_rate, h.gop_first_display[g])))
            << "time_code of GOP " << g;
    if (!(s.flags & SETTINGS_FLAG_TIMECODE_USER_DATA)) return;
    // 96 bits after the start code: 0x0001, 0x03, the BCD time code in two
    // halves of 16 bits, each followed by a marker bit, then zeros.
    for (const coded_picture& p : h.pictures) {
        SCOPED_TRACE("time-code user data of display picture " + std::to_string(p.display));
        ASSERT_FALSE(p.user_data.empty()) << "no user data";
        const std::vector<uint8_t>& u = p.user_data.front();
        ASSERT_EQ(u.size(), 12u);
        EXPECT_EQ(u[0], 0x00);
        EXPECT_EQ(u[1], 0x01);
        EXPECT_EQ(u[2], 0x03);
        uint64_t bits = 0;
        for (size_t i = 3; i < 8; ++i) bits = bits << 8 | u[i];  // 40 bits: 16, marker, 16, marker, 6 more
        const uint32_t high = uint32_t(bits >> 24) & 0xFFFF, low = uint32_t(bits >> 7) & 0xFFFF;
        EXPECT_EQ((bits >> 23) & 1, 1u) << "marker bit";
        EXPECT_EQ((bits >> 6) & 1, 1u) << "marker bit";
        const uint32_t t = time_code_of(s, want.picture_rate, p.display);
        uint32_t hours = t >> 19 & 31, minutes = t >> 13 & 63, seconds = t >> 6 & 63, pictures = t & 63;
        if (want.header_frame_rate_code >= 6 && s.pulldown == 0) pictures /= 2;
        const uint32_t v = (pictures / 10) << 28 | (pictures % 10) << 24 | (seconds / 10) << 20 | (seconds % 10) << 16 |
                           (minutes / 10) << 12 | (minutes % 10) << 8 | (hours / 10) << 4 | (hours % 10);
        EXPECT_EQ(high << 16 | low, v) << "BCD time code";
    }
}

void check_slice_groups(const stream_headers& h, int groups)
{
    for (const coded_picture& p : h.pictures)
        EXPECT_EQ(p.slices, groups) << "slices of display picture " << p.display << " (one per slice group)";
}

void check_stream(const mpeg_v_settings& s, const encode_result& run, const std::vector<host_frame_list>& list,
                  int mpeg1_slice_groups)
{
    ASSERT_TRUE(run.ok()) << "init " << run.init_status << " put " << run.put_status << " done " << run.done_status << "\n"
                          << run.errors;
    ASSERT_GE(run.stream.size(), 4u);
    if (s.write_seq_end_code) {
        EXPECT_EQ(std::vector<uint8_t>(run.stream.end() - 4, run.stream.end()), (std::vector<uint8_t>{0, 0, 1, 0xB7}))
            << "sequence end code";
    }
    const expected_stream want = expect_from_settings(s, int(run.sources.size()), list);
    // KOLVANE_CONFORMANCE_DUMP=<folder> keeps every stream as <test>.m2v.
    if (const char* folder = std::getenv("KOLVANE_CONFORMANCE_DUMP")) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test ? std::string(test->name()) : "stream";
        std::replace(name.begin(), name.end(), '/', '_');
        if (FILE* f = std::fopen((std::string(folder) + "/" + name + ".m2v").c_str(), "wb")) {
            std::fwrite(run.stream.data(), 1, run.stream.size(), f);
            std::fclose(f);
        }
    }
    const stream_headers headers = read_headers(run.stream);
    oracle::decoded_video decoded, decoded_by_libmpeg2;
    {
        SCOPED_TRACE("decoders");
        check_decoders(run, want, headers, decoded, decoded_by_libmpeg2);
    }
    {
        SCOPED_TRACE("headers");
        check_headers(s, want, headers);
    }
    {
        SCOPED_TRACE("time codes");
        check_time_codes(s, want, headers);
    }
    {
        SCOPED_TRACE("ffprobe");
        check_probed_frames(want, oracle::ffprobe_frames(run.stream));
    }
    {
        SCOPED_TRACE("reconstruction");
        check_reconstruction(run, want, decoded, "ffmpeg");
        check_reconstruction(run, want, decoded_by_libmpeg2, "mpeg2dec");
    }
    {
        SCOPED_TRACE("VBV");
        check_vbv(run);
    }
    {
        SCOPED_TRACE("rate and quality");
        check_rate_and_quality(s, run, want, decoded);
    }
    {
        SCOPED_TRACE("closed GOPs");
        check_closed_gops_decode_alone(run, want, headers, decoded);
    }
    if (!want.mpeg2 && mpeg1_slice_groups > 0) {
        SCOPED_TRACE("slice groups");
        check_slice_groups(headers, mpeg1_slice_groups);
    }
}

}  // namespace conformance
