// The VBV model writes a stream's timing: pictures of chosen sizes are coded
// around it (headers, vbv_delay, payload, stuffing) and the independent VBV
// checker reads the result back.
#include <gtest/gtest.h>

#include <cmath>

#include "rc_fixture.h"
#include "vbv_checker.h"

using namespace rc_test;

namespace {

// The test tables fill these members by position, so a new member belongs after the existing ones.
// A case that gives only a name is a 25 Hz progressive stream at 1150000 bit/s.
struct stream_case {
    const char* name;
    int32_t pulldown = 0;
    int32_t progressive = 1;
    int32_t topfirst = 0, repeatfirst = 0;
    double picture_rate = 25.0;
    int32_t frame_rate_code = 3;  // written into the sequence header
    uint32_t bit_rate = 1150000;
    int32_t vbv_size = 20;
    uint32_t i_bits = 120000, p_bits = 50000, b_bits = 25000;
    bool ignore_level = false;  // code the sizes whatever the buffer holds
    uint32_t peak_rate = 0;     // VBR: the peak rate of the sequence header
};

// Writes a sequence header, its extension and a GOP header. Rate and buffer size come from the
// encoder's state, not from the test case, so the checker judges the stream by the values the
// model works with.
void put_sequence_header(bit_writer* w, const video_encoder* e, int32_t frame_rate_code)
{
    const working_settings& s = e->settings;
    const sequence_state& q = e->sequence;
    bw_align(w);
    bw_put_bits(w, 0x1B3, 32);
    bw_put_bits(w, 352, 12);
    bw_put_bits(w, 288, 12);
    bw_put_bits(w, 1, 4);
    bw_put_bits(w, uint32_t(frame_rate_code), 4);
    const uint32_t rate = s.rc_mode == RC_MODE_CBR ? e->rc->vbv.current_rate : q.max_rate;
    // The field counts units of 400 bit/s, rounded up: 1150000 becomes 2875. The extension bits of
    // the rate are written as 0 below, so the rate has to fit in 18 bits.
    bw_put_bits(w, (rate + 399) / 400, 18);
    bw_put_bits(w, 1, 1);
    bw_put_bits(w, uint32_t(s.vbv_size) & 0x3FF, 10);
    bw_put_bits(w, 0, 3);
    bw_put_bits(w, 0x1B5, 32);
    bw_put_bits(w, 1, 4);
    bw_put_bits(w, 0x48, 8);
    bw_put_bits(w, uint32_t(s.progressive_sequence), 1);
    bw_put_bits(w, 1, 2);
    bw_put_bits(w, 0, 4);
    bw_put_bits(w, 0, 12);
    bw_put_bits(w, 1, 1);
    bw_put_bits(w, uint32_t(s.vbv_size) >> 10, 8);
    bw_put_bits(w, 0, 8);
    bw_align(w);
    bw_put_bits(w, 0x1B8, 32);
    // These 25 and 7 bits make up 32. put_picture_header does not align before its start code, so
    // the GOP header has to end on a byte boundary.
    bw_put_bits(w, 0, 25);
    bw_put_bits(w, 0, 7);
}

void put_picture_header(bit_writer* w, const video_encoder* e)
{
    const picture_params& pic = e->picture;
    bw_put_bits(w, 0x100, 32);
    bw_put_bits(w, uint32_t(pic.temporal_reference) & 0x3FF, 10);
    bw_put_bits(w, uint32_t(pic.picture_coding_type), 3);
    // 0xFFFF is the MPEG-2 value for a stream that gives no delay; otherwise the fractional delay
    // is rounded to the nearest integer.
    bw_put_bits(w, e->settings.fixed_vbv_delay ? 0xFFFF : uint32_t(pic.vbv_delay + 0.5), 16);
    if (pic.picture_coding_type != 1) bw_put_bits(w, 0x7, 4);
    if (pic.picture_coding_type == 3) bw_put_bits(w, 0x7, 4);
    bw_put_bits(w, 0, 1);
    bw_align(w);
    bw_put_bits(w, 0x1B5, 32);
    bw_put_bits(w, 8, 4);
    bw_put_bits(w, 0xFFFF, 16);
    bw_put_bits(w, 0, 2);
    bw_put_bits(w, 3, 2);
    bw_put_bits(w, uint32_t(pic.pic_top_field_first), 1);
    bw_put_bits(w, 0x10, 5);  // frame_pred_frame_dct, concealment, q_scale_type, intra_vlc, alternate_scan
    bw_put_bits(w, uint32_t(pic.pic_repeat_first_field), 1);
    bw_put_bits(w, 0, 1);
    bw_put_bits(w, uint32_t(pic.pic_progressive_frame), 1);
    bw_put_bits(w, 0, 1);
    bw_align(w);
    bw_put_bits(w, 0x101, 32);
}

// Pulldown flags of a frame picture by its display number d.
void pulldown_flags(int32_t pulldown, bool progressive, int32_t d, int32_t* tff, int32_t* rff)
{
    // Modes 2 and 5 start with the longer picture, the others with the shorter one.
    const bool a = pulldown == 2 || pulldown == 5;
    // In a progressive sequence the repeat flag alone shows a frame twice, and together with the
    // top-field flag three times. Two pictures thus fill 2 + 3 = 5 frame times.
    if (progressive) {
        *rff = 1;
        *tff = a ? (d % 2 == 0) : (d % 2 != 0);
        return;
    }
    // Four pictures last 3, 2, 3 and 2 fields (or 2, 3, 2, 3), ten in all. A three-field picture
    // ends on the parity it began with, so the next must start with the other field: the top-field
    // flag changes after each repeat.
    static constexpr int32_t a_tff[4] = {1, 0, 0, 1}, a_rff[4] = {1, 0, 1, 0};
    static constexpr int32_t n_tff[4] = {1, 1, 0, 0}, n_rff[4] = {0, 1, 0, 1};
    *tff = a ? a_tff[d % 4] : n_tff[d % 4];
    *rff = a ? a_rff[d % 4] : n_rff[d % 4];
}

// Codes 48 pictures (N 12, M 3) around the VBV model and returns the stream.
std::vector<uint8_t> code_stream(rc_fixture& f, const stream_case& c)
{
    video_encoder* e = f.e;
    working_settings& s = e->settings;
    sequence_state& q = e->sequence;
    s.pulldown = c.pulldown;
    s.topfirst = c.topfirst;
    s.repeatfirst = c.repeatfirst;
    s.progressive_sequence = c.progressive;
    s.picture_rate = c.picture_rate;
    q.bit_rate_in_use = c.bit_rate;
    q.max_rate = c.peak_rate ? c.peak_rate : c.bit_rate;
    s.vbv_size = c.vbv_size;
    f.start();
    bit_writer* w = e->active_writer;
    std::vector<std::pair<int32_t, int32_t>> order;  // (display number, type)
    // The first GOP is listed as I0, P3, B1, B2, P6, B4, B5, P9, B7, B8, B10, B11.
    for (int32_t gop = 0; gop < 48; gop += 12) {
        order.push_back({gop, 1});
        for (int32_t a = gop + 3; a < gop + 12; a += 3) {
            order.push_back({a, 2});
            order.push_back({a - 2, 3});
            order.push_back({a - 1, 3});
        }
        order.push_back({gop + 10, 3});
        order.push_back({gop + 11, 3});
    }
    // The last two B pictures of each GOP belong before the next I picture:
    // code them after it, as an open GOP would.
    std::vector<std::pair<int32_t, int32_t>> coding;
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i].second == 3 && order[i].first % 12 >= 10) continue;
        coding.push_back(order[i]);
        if (order[i].second == 1 && order[i].first > 0) {
            coding.push_back({order[i].first - 2, 3});
            coding.push_back({order[i].first - 1, 3});
        }
    }
    for (const auto& [d, type] : coding) {
        picture_params& pic = e->picture;
        pic.display_number = pic.timecode_number = d;
        pic.temporal_reference = d % 12;
        pic.picture_coding_type = type;
        pic.pic_top_field_first = c.topfirst;
        pic.pic_repeat_first_field = c.repeatfirst;
        if (c.pulldown) pulldown_flags(c.pulldown, c.progressive != 0, d, &pic.pic_top_field_first, &pic.pic_repeat_first_field);
        if (type == 1) put_sequence_header(w, e, c.frame_rate_code);
        f.calc_vbv_delay();
        f.vbv_target();
        f.init_picture();
        put_picture_header(w, e);
        const uint32_t wanted = type == 1 ? c.i_bits : type == 2 ? c.p_bits : c.b_bits;
        // Negative fullness is raised to 0 first, as the cast would turn it into a huge unsigned
        // value. With a fullness of 80000, room is 70000 and a wanted 120000 is cut to that.
        const uint64_t room = uint64_t(std::max(e->rc->vbv.vbv_fullness, 0)) * 7 / 8;
        f.write_bits(c.ignore_level ? wanted : std::min<uint64_t>(wanted, room));
        f.vbv_end_picture();
        f.bit_statistics();
        pic.frames_coded += 1;
    }
    bw_align(w);
    bw_put_bits(w, 0x1B7, 32);
    w->close(w);
    return f.out.bytes;
}

// A failed parse is reported but does not stop the function; the buffer check then runs on
// whatever info holds.
vbv_check::report check(const std::vector<uint8_t>& bytes, std::string* text)
{
    vbv_check::stream_info info;
    std::string error;
    EXPECT_TRUE(vbv_check::parse_stream(bytes, info, error)) << error;
    const vbv_check::report r = vbv_check::check_buffer(info);
    *text = vbv_check::summary(info, r);
    return r;
}

}  // namespace

TEST(VbvStream, StreamsCodedAroundTheModelPassTheChecker)
{
    // At 25 Hz and 1150000 bit/s one frame time brings 46000 bits. A frame shown three times gets
    // 138000, so that row can carry larger pictures.
    const stream_case cases[] = {
        {"CBR VideoCD"},
        {"CBR, small pictures stuffed", 0, 1, 0, 0, 25.0, 3, 1150000, 20, 30000, 12000, 6000},
        {"CBR interlaced 3:2 pulldown", 2, 0, 0, 0, 24000.0 / 1001.0, 4, 2400000, 40, 250000, 110000, 60000},
        {"CBR interlaced 3:2 pulldown (1)", 1, 0, 0, 0, 24000.0 / 1001.0, 4, 2400000, 40, 250000, 110000, 60000},
        {"CBR progressive pulldown", 4, 1, 0, 0, 24000.0 / 1001.0, 7, 2400000, 40, 250000, 110000, 60000},
        {"CBR progressive, every frame shown three times", 0, 1, 1, 1, 25.0, 3, 1150000, 20, 250000, 120000, 70000},
        {"CBR interlaced, every first field repeated", 0, 0, 1, 1, 25.0, 3, 1150000, 20, 150000, 70000, 40000},
    };
    for (const stream_case& c : cases) {
        rc_fixture f;
        std::string text;
        const vbv_check::report r = check(code_stream(f, c), &text);
        EXPECT_TRUE(r.ok()) << c.name << "\n" << text;
        EXPECT_TRUE(r.constant_rate) << c.name;
        // GoogleTest evaluates the streamed message only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(messages().warnings.empty()) << c.name << ": " << messages().warnings.front();
    }
}

TEST(VbvStream, VariableRateStreamsPassTheLeakyBucket)
{
    stream_case c{"VBR"};
    c.i_bits = 200000;
    c.p_bits = 90000;
    c.b_bits = 50000;
    rc_fixture f;
    // code_stream leaves these two settings alone, so they are set on the fixture beforehand.
    // Outside CBR the sequence header carries max_rate, here 1500000 or 3750 units.
    f.e->settings.rc_mode = RC_MODE_VBR;
    f.e->settings.fixed_vbv_delay = 1;
    std::string text;
    c.peak_rate = 1500000;
    const std::vector<uint8_t> bytes = code_stream(f, c);
    const vbv_check::report r = check(bytes, &text);
    EXPECT_FALSE(r.constant_rate);
    EXPECT_TRUE(r.ok()) << text;
}

TEST(VbvStream, ModelWarningsAndCheckerAgreeOnAnUnderflow)
{
    // Pictures larger than the buffer holds at their decoding time: the model
    // warns, and the checker finds the same pictures short.
    stream_case c{"CBR VideoCD, oversized I pictures"};
    // A GOP now costs 300000 + 3 x 50000 + 8 x 25000 = 650000 bits, while its 12 pictures bring in
    // 1150000 x 12 / 25 = 552000, so the buffer drains. ignore_level keeps code_stream from
    // trimming the sizes.
    c.i_bits = 300000;
    c.ignore_level = true;
    rc_fixture f;
    f.e->settings.initial_vbv_level = 90;
    std::string text;
    const std::vector<uint8_t> bytes = code_stream(f, c);
    const vbv_check::report r = check(bytes, &text);
    EXPECT_GT(r.underflows, 0u) << text;
    EXPECT_TRUE(messages().has(messages().warnings, "V022:vbv_delay underflow!")) << text;
}
