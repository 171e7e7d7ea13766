/*
 * Checks how apply_settings derives an encoder's working settings and geometry from a public
 * settings record. A test typically starts from a preset record, overwrites a few fields, passes
 * it through the apply helper and compares the derived values. The helper uses a new zeroed
 * encoder for each call, so results do not carry over, but the record itself is often changed step
 * by step within a test and keeps its earlier edits. Table-driven tests name the failing row with
 * SCOPED_TRACE. The last test calls apply_settings directly, because it has to fill in encoder
 * fields first.
 */
#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "capture_printer.h"
#include "encoder/video_encoder.h"
#include "settings/presets.h"
#include "settings/working_settings.h"

namespace {

// A zeroed encoder, as vantorVideoNew makes it.
std::unique_ptr<video_encoder> zeroed_encoder() {
    // The memset runs after construction, so it also overwrites anything a constructor or member
    // initialiser has set. The cast to void* avoids the warning about clearing a class type.
    auto encoder = std::make_unique<video_encoder>();
    std::memset(static_cast<void*>(encoder.get()), 0, sizeof(video_encoder));
    return encoder;
}

// Owns the encoder that w() and g() refer into. Their references last only as long as this object
// holds that encoder.
struct applied {
    std::unique_ptr<video_encoder> encoder;
    const working_settings& w() const { return encoder->settings; }
    const encoder_geometry& g() const { return encoder->geometry; }
};

applied apply(const mpeg_v_settings& s) {
    applied a{zeroed_encoder()};
    apply_settings(&a.encoder->settings, &a.encoder->geometry, &s);
    return a;
}

// The tests below rely on this record being VBR at 25 Hz, with an average of 6000000 and a peak of
// 9500000 bit/s.
mpeg_v_settings dvd_pal() { return preset_record(KOLVANE_PRESET_DVD, true); }

TEST(ApplySettings, FrameRateTable) {
    EXPECT_EQ(frame_rate_table[0], 0.0);
    EXPECT_EQ(frame_rate_table[3], 25.0);
    // These are picture periods in ticks of a 27 MHz clock: at 30000/1001 Hz, 27000000 x 1001 /
    // 30000 = 900900. The cast truncates, so a table entry slightly too large would give 900899.
    EXPECT_EQ(static_cast<int32_t>(27000000.0 / frame_rate_table[4]), 900900);
    EXPECT_EQ(static_cast<int32_t>(27000000.0 / frame_rate_table[7]), 450450);
    EXPECT_EQ(static_cast<int32_t>(27000000.0 / frame_rate_table[1]), 1126125);
    EXPECT_EQ(frame_rate_of_code(9), 0.0);
    EXPECT_EQ(frame_rate_of_code(-1), 0.0);
}

TEST(ApplySettings, RateControlModes) {
    mpeg_v_settings s = dvd_pal();
    applied vbr = apply(s);
    EXPECT_EQ(vbr.w().rc_mode, RC_MODE_VBR);
    EXPECT_EQ(vbr.w().bit_rate_in_use, 6000000u);
    EXPECT_EQ(vbr.w().max_rate, 9500000u);
    EXPECT_EQ(vbr.w().min_rate, static_cast<uint32_t>(s.min_bit_rate));

    // Without an average rate the VBR record falls back to constant quantisers. The peak rate is
    // still taken over.
    s.avg_bit_rate = 0;
    applied cqt = apply(s);
    EXPECT_EQ(cqt.w().rc_mode, RC_MODE_CQT);
    EXPECT_EQ(cqt.w().bit_rate_in_use, 0u);
    EXPECT_EQ(cqt.w().max_rate, 9500000u);

    s.bit_rate_mode = 3;
    EXPECT_EQ(apply(s).w().rc_mode, RC_MODE_CQT_STRICT);
    s.bit_rate_mode = 2;
    EXPECT_EQ(apply(s).w().rc_mode, RC_MODE_CQT);
    // An unknown mode counts as VBR. The average has been 0 since the step above and must be set
    // again, or the fallback to constant quantisers could hide this.
    s.bit_rate_mode = 7;
    s.avg_bit_rate = 5e6;
    EXPECT_EQ(apply(s).w().rc_mode, RC_MODE_VBR);

    mpeg_v_settings cbr = preset_record(KOLVANE_PRESET_BD, true);
    applied c = apply(cbr);
    EXPECT_EQ(c.w().rc_mode, RC_MODE_CBR);
    EXPECT_EQ(c.w().bit_rate_in_use, 8000000u);
    EXPECT_EQ(c.w().max_rate, 10000000u);

    // IMX forces CBR; the rates stay those of the record's own mode.
    mpeg_v_settings d10 = preset_record(KOLVANE_PRESET_D10_50, true);
    d10.bit_rate_mode = BIT_RATE_MODE_VBR;
    d10.avg_bit_rate = 40e6;
    applied imx = apply(d10);
    EXPECT_EQ(imx.w().rc_mode, RC_MODE_CBR);
    EXPECT_EQ(imx.w().bit_rate_in_use, 40000000u);
}

TEST(ApplySettings, UncheckedRatesAreClamped) {
    mpeg_v_settings s = preset_record(KOLVANE_PRESET_BD, true);
    // Converting a NaN or an out-of-range double to uint32_t is undefined in C++, so such rates
    // have to be caught before the conversion.
    s.bit_rate = std::nan("");
    s.max_bit_rate = std::nan("");
    s.min_bit_rate = -1;
    applied a = apply(s);
    EXPECT_EQ(a.w().bit_rate_in_use, 0u);
    EXPECT_EQ(a.w().max_rate, 0u);
    EXPECT_EQ(a.w().min_rate, 0u);

    s.bit_rate = 1e12;
    // The peak of -5 comes out as UINT32_MAX, equal to the rate in use, while the NaN peak above
    // gave 0 beside a rate of 0. In both cases the peak is not below the rate in use.
    s.max_bit_rate = -5;
    s.min_bit_rate = INFINITY;
    a = apply(s);
    EXPECT_EQ(a.w().bit_rate_in_use, UINT32_MAX);
    EXPECT_EQ(a.w().max_rate, UINT32_MAX);
    EXPECT_EQ(a.w().min_rate, UINT32_MAX);

    // A NaN average rate is no variable rate.
    mpeg_v_settings v = dvd_pal();
    v.avg_bit_rate = std::nan("");
    a = apply(v);
    EXPECT_EQ(a.w().rc_mode, RC_MODE_CQT);
    EXPECT_EQ(a.w().bit_rate_in_use, 0u);
}

struct qscale_case {
    int32_t bit_rate_mode;
    uint32_t packed;
    int32_t i, p, b;
};

TEST(ApplySettings, QuantiserLimitsStayLegal) {
    const qscale_case cases[] = {
        // Largest quantisers (outside the constant modes).
        {BIT_RATE_MODE_CBR, 0x0C0A0800, 8, 10, 12},
        {BIT_RATE_MODE_CBR, 0x14, 20, 20, 20},
        {BIT_RATE_MODE_CBR, 0xFFFFFFFF, 31, 31, 31},
        {BIT_RATE_MODE_CBR, 0, 31, 31, 31},
        {BIT_RATE_MODE_CBR, 0x40, 31, 31, 31},
        {BIT_RATE_MODE_CBR, 0x000A0000, 31, 10, 31},  // a 0 byte sets no limit
        // Constant quantisers.
        {BIT_RATE_MODE_CQT, 0x14, 20, 20, 20},
        {BIT_RATE_MODE_CQT, 0x0C0A0800, 8, 10, 12},
        {BIT_RATE_MODE_CQT, 0, 1, 1, 1},  // 0 is no quantiser: the finest legal one
        {BIT_RATE_MODE_CQT_STRICT, 0x000A0000, 1, 10, 1},
        {BIT_RATE_MODE_CQT_STRICT, 0xFF, 31, 31, 31},
    };
    for (const qscale_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.bit_rate_mode << " 0x" << std::hex << c.packed);
        mpeg_v_settings s = preset_record(KOLVANE_PRESET_BD, true);
        s.bit_rate_mode = c.bit_rate_mode;
        const bool constant = c.bit_rate_mode != BIT_RATE_MODE_CBR;
        (constant ? s.constant_qscale : s.max_qscale) = c.packed;
        (constant ? s.max_qscale : s.constant_qscale) = 0x05050505;  // not read in this mode
        applied a = apply(s);
        const int32_t* q = constant ? a.w().constant_qscale : a.w().max_qscale;
        EXPECT_EQ(q[0], c.i);
        EXPECT_EQ(q[1], c.p);
        EXPECT_EQ(q[2], c.b);
        // The array of the other mode must hold its neutral value, 31 for a limit and 0 for a
        // constant. A 5 here would mean that the decoy word had been read.
        const int32_t* other = constant ? a.w().max_qscale : a.w().constant_qscale;
        const int32_t unused = constant ? 31 : 0;
        EXPECT_EQ(other[0], unused);
        EXPECT_EQ(other[2], unused);
    }
}

// frame_period is in 27 MHz ticks and follows the displayed rate. Code 2 alone gives 1125000; with
// interlaced pulldown 1 it shrinks by 4/5 to 900000, and with progressive pulldown 4 by 2/5 to
// 450000.
struct period_case {
    int32_t frame_rate_code, pulldown, progressive_sequence;
    int32_t frame_period;
};

TEST(ApplySettings, FramePeriod) {
    const period_case cases[] = {
        {3, 0, 0, 1080000}, {4, 0, 0, 900900},  {7, 0, 0, 450450}, {2, 0, 0, 1125000},
        {1, 1, 0, 900900},  {2, 1, 0, 900000},  {1, 2, 1, 450450}, {2, 4, 1, 450000},
        {3, 6, 0, 1080000}, {6, 7, 1, 1080000},
        {0, 0, 0, 1080000}, {9, 0, 0, 1080000}, {-4, 0, 0, 1080000},  // unknown codes: 25 Hz
    };
    for (const period_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.frame_rate_code << " pulldown " << c.pulldown);
        mpeg_v_settings s = dvd_pal();
        s.frame_rate_code = c.frame_rate_code;
        s.pulldown = c.pulldown;
        s.progressive_sequence = c.progressive_sequence;
        applied a = apply(s);
        EXPECT_EQ(a.w().frame_period, c.frame_period);
        // frame_rate_of_code returns 0.0 for unknown codes, but the working picture rate must stay
        // positive for them too.
        EXPECT_GT(a.w().picture_rate, 0.0);
    }
}

struct geometry_case {
    const char* name;
    int32_t width, height, progressive_sequence, chroma_format, fieldpic;
    encoder_geometry expected;
};

// Interlaced heights round up to a multiple of 32, so that each field has whole macroblock rows:
// 240 becomes 256, or 16 rows, while progressive 240 stays at 15. Field pictures double the stride
// and halve the height, so 576 lines become 288 with 45 x 18 = 810 macroblocks. The last row line
// is the picture height less 16, hence -16 for an empty picture.
TEST(ApplySettings, Geometry) {
    // blocks, coded w/h, chroma w/h, mb w/h, stride, height, mb rows, chroma stride, last row, count
    const geometry_case cases[] = {
        {"720 x 576 frames", 720, 576, 0, 1, 0,
         {6, 720, 576, 360, 288, 45, 36, 720, 576, 36, 360, 560, 1620}},
        {"fieldpic 1 is frame coding", 720, 576, 0, 1, 1,
         {6, 720, 576, 360, 288, 45, 36, 720, 576, 36, 360, 560, 1620}},
        {"field pictures", 720, 576, 0, 1, 2,
         {6, 720, 576, 360, 288, 45, 36, 1440, 288, 18, 720, 272, 810}},
        {"240 interlaced lines", 352, 240, 0, 1, 0,
         {6, 352, 256, 176, 128, 22, 16, 352, 256, 16, 176, 240, 352}},
        {"240 progressive lines", 352, 240, 1, 1, 0,
         {6, 352, 240, 176, 120, 22, 15, 352, 240, 15, 176, 224, 330}},
        {"4:2:2", 720, 608, 0, 2, 0,
         {8, 720, 608, 360, 608, 45, 38, 720, 608, 38, 360, 592, 1710}},
        {"4:4:4", 64, 32, 1, 3, 0, {12, 64, 32, 64, 32, 4, 2, 64, 32, 2, 64, 16, 8}},
        {"unknown chroma format as 4:2:0", 64, 32, 1, 9, 0, {6, 64, 32, 32, 16, 4, 2, 64, 32, 2, 32, 16, 8}},
        {"sizes beyond the stream", INT32_MAX, -5, 1, 1, 0,
         {6, 16384, 0, 8192, 0, 1024, 0, 16384, 0, 0, 8192, -16, 0}},
    };
    for (const geometry_case& c : cases) {
        SCOPED_TRACE(c.name);
        mpeg_v_settings s = dvd_pal();
        s.horizontal_size = c.width;
        s.vertical_size = c.height;
        s.progressive_sequence = c.progressive_sequence;
        s.chroma_format = c.chroma_format;
        s.fieldpic = c.fieldpic;
        // Taken by value, because the temporary that owns the encoder is destroyed at the end of
        // this statement.
        const encoder_geometry g = apply(s).g();
        const encoder_geometry& e = c.expected;
        EXPECT_EQ(g.blocks_per_mb, e.blocks_per_mb);
        EXPECT_EQ(g.coded_width, e.coded_width);
        EXPECT_EQ(g.coded_height, e.coded_height);
        EXPECT_EQ(g.chroma_width, e.chroma_width);
        EXPECT_EQ(g.chroma_height, e.chroma_height);
        EXPECT_EQ(g.mb_width, e.mb_width);
        EXPECT_EQ(g.mb_height, e.mb_height);
        EXPECT_EQ(g.picture_stride, e.picture_stride);
        EXPECT_EQ(g.picture_height, e.picture_height);
        EXPECT_EQ(g.picture_mb_rows, e.picture_mb_rows);
        EXPECT_EQ(g.chroma_picture_stride, e.chroma_picture_stride);
        EXPECT_EQ(g.last_mb_row_line, e.last_mb_row_line);
        EXPECT_EQ(g.mb_count, e.mb_count);
    }
}

TEST(ApplySettings, DerivedValues) {
    mpeg_v_settings s = dvd_pal();
    // An exponent of 11 is out of range and gives an alignment of 1, as -1 does below; 10 is
    // accepted and gives 1024.
    s.stuffing_alignment_log2 = 11;
    s.intra_dc_precision = -1;
    s.motion_search_on = 0;
    s.search_threshold = 9;
    s.d0i = 150;
    s.d0b = 80;
    // Only the low 16 bits of the offsets are kept: -16 becomes 0xFFF0 and 0x12345 becomes 0x2345.
    s.frame_centre_horizontal_offset = -16;
    s.frame_centre_vertical_offset = 0x12345;
    s.vbv_buffer_size = 0;
    s.min_gop_distance = 0;
    s.closed_gop_period = 2;
    s.performance = 0xC5;
    s.motion_data[7].sxb = 77;
    applied a = apply(s);
    const working_settings& w = a.w();
    EXPECT_EQ(w.stuffing_alignment, 1);
    EXPECT_EQ(w.intra_dc_precision, 0);
    EXPECT_EQ(w.motion_search_on, 1);
    EXPECT_EQ(w.search_thresholds[0], 9);
    EXPECT_EQ(w.search_thresholds[2], 9);
    EXPECT_EQ(w.d0_factor[0], 1.5);
    EXPECT_EQ(w.d0_factor[1], 0.0);
    EXPECT_EQ(w.d0_factor[2], 0.8);
    EXPECT_EQ(w.frame_centre_offset_tab[1].horizontal, 0xFFF0);
    EXPECT_EQ(w.frame_centre_offset_tab[2].vertical, 0x2345);
    EXPECT_EQ(w.vbv_size, 112);
    EXPECT_EQ(w.min_gop_distance, 4);
    EXPECT_EQ(w.refs_per_gop, 4);
    EXPECT_EQ(w.performance, 0xC5);
    EXPECT_EQ(w.motion[7].sxb, 77);
    EXPECT_EQ(w.base_activity_factor, 0.7);
    EXPECT_EQ(w.base_type_factor, 1.8);
    EXPECT_EQ(w.picture_rate, 25.0);
    EXPECT_EQ(w.intra_quantiser_matrix[63], 83);
    EXPECT_EQ(w.horizontal_size, 720);

    s.stuffing_alignment_log2 = -1;
    s.intra_dc_precision = 7;
    s.min_gop_distance = 20;
    s.i_frame_distance = 13;
    s.vbv_buffer_size = 200;
    // This assignment frees the encoder that w refers to, so the checks from here on must go
    // through a.w().
    a = apply(s);
    EXPECT_EQ(a.w().stuffing_alignment, 1);
    EXPECT_EQ(a.w().intra_dc_precision, 3);
    // The distance of 20 is cut to the I-frame distance of 13; the 5 set further down lies within
    // it and stays.
    EXPECT_EQ(a.w().min_gop_distance, 13);
    EXPECT_EQ(a.w().refs_per_gop, 5);
    EXPECT_EQ(a.w().vbv_size, 200);

    s.stuffing_alignment_log2 = 10;
    s.min_gop_distance = 5;
    // A P distance of 0 must not reach a division; it yields one reference per GOP.
    s.p_frame_distance = 0;
    a = apply(s);
    EXPECT_EQ(a.w().stuffing_alignment, 1024);
    EXPECT_EQ(a.w().min_gop_distance, 5);
    EXPECT_EQ(a.w().refs_per_gop, 1);
}

TEST(ApplySettings, TouchesOnlyTheWorkingSettingsAndGeometry) {
    auto encoder = zeroed_encoder();
    // start_offset lies inside the working settings, so apply_settings must not clear that
    // structure as a whole. The nonzero marks here show an unwanted reset, and the fields left at
    // zero show an unwanted write.
    encoder->settings.start_offset = 1234;
    encoder->cpu_flags = 0x2000;
    encoder->mpeg2_flag = 1;
    const mpeg_v_settings s = dvd_pal();
    apply_settings(&encoder->settings, &encoder->geometry, &s);
    EXPECT_EQ(encoder->settings.start_offset, 1234u);
    EXPECT_EQ(encoder->settings.frame_list, nullptr);
    EXPECT_EQ(encoder->cpu_flags, 0x2000u);
    EXPECT_EQ(encoder->mpeg2_flag, 1u);
    EXPECT_EQ(encoder->err_printf, nullptr);
    EXPECT_EQ(encoder->error_code.load(), 0u);
}

}  // namespace
