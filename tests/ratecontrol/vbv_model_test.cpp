// The sequence set-up and the VBV model: levels, stuffing, vbv_delay and the
// decoding-time steps, against worked values.
#include <gtest/gtest.h>

#include <cmath>

#include "rc_fixture.h"

using namespace rc_test;

namespace {

// The VideoCD example: 1.15 Mbit/s, 25 pictures/s, 20 VBV units, 25 % below full.
void vcd(rc_fixture& f) { f.start(); }

}  // namespace

TEST(SequenceSetup, VideoCdLevelsAndFirstVbvDelay)
{
    rc_fixture f;
    vcd(f);
    const vbv_state& v = f.e->rc->vbv;
    EXPECT_EQ(v.current_rate, 1150000u);
    EXPECT_EQ(v.vbv_limit, 327680 * 15 / 16 - 46000);
    EXPECT_EQ(v.vbv_fullness, 245760);
    EXPECT_EQ(v.picture_budget, 46000);
    EXPECT_EQ(v.picture_budget_frac, 0u);
    f.e->picture.picture_coding_type = PICTURE_I;
    f.calc_vbv_delay();
    EXPECT_EQ(int32_t(f.e->picture.vbv_delay + 0.5), 22833);
    EXPECT_EQ(f.e->rc->stats.pics_per_second, 25u);
}

TEST(SequenceSetup, BufferSizeChecks)
{
    // Too small for M + 1 pictures: enlarged, and announced at least as large
    // as the buffer the model uses (80 000 bits need 5 units, not 4).
    rc_fixture small;
    small.e->sequence.bit_rate_in_use = small.e->sequence.max_rate = 500000;
    small.e->settings.vbv_size = 4;
    small.start();
    EXPECT_EQ(small.e->settings.vbv_size, 5);
    EXPECT_TRUE(messages().has(messages().infos, "vbv_buffer_size too small regarding bitrate. Will be adjusted to 5."));
    EXPECT_EQ(small.e->rc->vbv.vbv_limit, 80000 * 15 / 16 - 20000);
    EXPECT_GE(int64_t(small.e->settings.vbv_size) * 16384, 80000);

    // A full buffer would need more than 65500 ticks: used smaller, announced as it was.
    rc_fixture big;
    big.e->sequence.bit_rate_in_use = big.e->sequence.max_rate = 1000000;
    big.e->settings.vbv_size = 112;
    big.start();
    EXPECT_TRUE(messages().has(messages().infos, "vbv_buffer_size(112) is too big for given bitrate. Used 41"));
    EXPECT_EQ(big.e->settings.vbv_size, 112);
    EXPECT_EQ(big.e->rc->vbv.vbv_limit, ((687777 * 15) >> 4) - 40000);

    rc_fixture dvd;
    dvd.e->settings.mpeg_type = 4;
    dvd.e->settings.rc_mode = RC_MODE_VBR;
    dvd.e->sequence.bit_rate_in_use = 600000;
    dvd.e->sequence.max_rate = 1000000;
    dvd.e->settings.vbv_size = 112;
    dvd.start();
    EXPECT_TRUE(messages().has(messages().infos, "vbv_buffer_size(112) is too big for given max bitrate. Used 41"));
}

TEST(SequenceSetup, StartingLevel)
{
    struct level_case {
        uint32_t initial;
        int32_t fullness;
    } cases[] = {
        {25, 245760},
        {0, 261200},                         // a full buffer starts at the limit
        {0x80000000u | 100000, 227680},      // absolute distance below full
        {0x80000000u | 10000, 261200 - 5000},
    };
    for (const level_case& c : cases) {
        rc_fixture f;
        f.e->settings.initial_vbv_level = int32_t(c.initial);
        f.start();
        EXPECT_EQ(f.e->rc->vbv.vbv_fullness, c.fullness) << std::hex << c.initial;
        EXPECT_EQ(f.e->rc->vbv.vbv_initial, c.fullness);
    }
}

TEST(SequenceSetup, ImxRaisesALowRateAndSizesTheBufferToOnePicture)
{
    rc_fixture f;
    f.e->settings.flags = SETTINGS_FLAG_IMX;
    f.e->sequence.bit_rate_in_use = f.e->sequence.max_rate = 5000000;
    f.start();
    EXPECT_TRUE(messages().has(messages().infos, "V290: bit_rate (5000000) is too low for IMX encoding."));
    EXPECT_EQ(f.e->sequence.bit_rate_in_use, 10000000u);
    EXPECT_EQ(f.e->rc->vbv.vbv_limit, 400000 - 352);
    EXPECT_EQ(f.e->rc->vbv.vbv_fullness, 400000 - 352);
    EXPECT_DOUBLE_EQ(f.e->rc->picture.base_activity_factor, 0.001);
}

TEST(SequenceSetup, ZeroRateInTheConstantQuantiserModeStaysFinite)
{
    rc_fixture f;
    f.e->settings.rc_mode = RC_MODE_CQT;
    f.e->sequence.bit_rate_in_use = f.e->sequence.max_rate = 0;
    f.start();
    EXPECT_TRUE(std::isfinite(f.e->rc->vbv.decoding_time));
    f.e->picture.picture_coding_type = PICTURE_I;
    f.calc_vbv_delay();
    EXPECT_TRUE(std::isfinite(f.e->picture.vbv_delay));
    f.write_bits(5000);
    f.vbv_end_picture();
    EXPECT_TRUE(std::isfinite(f.e->rc->vbv.decoding_time));
}

TEST(VbvModel, VbvDelayChainFollowsTheBytesBetweenPictures)
{
    rc_fixture f;
    vcd(f);
    picture_params& pic = f.e->picture;
    pic.picture_coding_type = PICTURE_I;
    f.calc_vbv_delay();
    const double first = pic.vbv_delay;
    f.write_bits(100000);
    f.vbv_end_picture();
    pic.picture_coding_type = PICTURE_P;
    pic.display_number = 3;
    f.calc_vbv_delay();
    // One period later, less the time the 100 000 bits took to arrive.
    EXPECT_NEAR(pic.vbv_delay, first + 3600.0 - 100000.0 * 90000.0 / 1150000.0, 1e-6);
    EXPECT_NEAR(f.e->rc->vbv.decoding_time, 245760.0 * 90000.0 / 1150000.0 + 3600.0 + 3600.0, 1e-6);
}

TEST(VbvModel, VbvDelayRangeWarningsAndClamps)
{
    rc_fixture f;
    vcd(f);
    picture_params& pic = f.e->picture;
    pic.picture_coding_type = PICTURE_B;
    pic.timecode_number = 7;
    f.e->rc->vbv.pictures_timed = 1;

    pic.vbv_delay = 65000.0;
    f.calc_vbv_delay();
    EXPECT_EQ(pic.vbv_delay, 65535.0);
    EXPECT_TRUE(messages().has(messages().warnings, "V026:vbv_delay overflow=68600"));

    f.write_bits(3000000);
    f.e->pipeline.abort_on_vbv_error = 1;
    f.calc_vbv_delay();
    EXPECT_EQ(pic.vbv_delay, 0.0);
    EXPECT_TRUE(messages().has(messages().warnings, "V025:vbv_delay underflow="));
    EXPECT_TRUE(messages().has(messages().warnings, "Abort."));
    EXPECT_EQ(f.e->abort_flag.load(), 1u);
    EXPECT_EQ(f.e->rc->stats.vbv_delay_underflows, 1u);
    // The first call was also beyond the buffer time (V024).
    EXPECT_EQ(f.e->rc->stats.vbv_delay_overflows, 2u);

    // A fixed vbv_delay keeps the clamps but says nothing and counts nothing.
    rc_fixture g;
    g.e->settings.fixed_vbv_delay = 1;
    vcd(g);
    g.e->picture.picture_coding_type = PICTURE_B;
    g.e->rc->vbv.pictures_timed = 1;
    g.e->picture.vbv_delay = 65000.0;
    g.e->rc->vbv.decoding_time = 1e9;
    g.calc_vbv_delay();
    EXPECT_EQ(g.e->picture.vbv_delay, 65535.0);
    EXPECT_TRUE(messages().warnings.empty());
    EXPECT_EQ(g.e->rc->stats.vbv_delay_overflows, 0u);
}

TEST(VbvModel, BufferTimeOverflowWarning)
{
    rc_fixture f;
    vcd(f);
    f.e->picture.picture_coding_type = PICTURE_B;
    f.e->rc->vbv.decoding_time = 100000.0;  // far beyond the 25 644 ticks of a full buffer
    f.calc_vbv_delay();
    EXPECT_TRUE(messages().has(messages().warnings, "V024:vbv_delay overflow! (decoding_time=103600.0"));
}

TEST(VbvModel, IntraOnlyCodingCarriesAFixedDelay)
{
    for (const auto& [rate, delay] : {std::pair{25.0, 3600.0}, std::pair{30000.0 / 1001.0, 3003.0}}) {
        rc_fixture f;
        f.e->settings.picture_rate = rate;
        f.e->intra_only_flag = 1;
        vcd(f);
        for (int i = 0; i < 3; ++i) {
            f.e->picture.picture_coding_type = PICTURE_I;
            f.calc_vbv_delay();
            EXPECT_EQ(f.e->picture.vbv_delay, delay);
            f.write_bits(40000);
            f.vbv_end_picture();
        }
    }
}

TEST(VbvModel, CbrExcessIsStuffedInWholeBytesRoundedUp)
{
    for (int32_t alignment : {1, 4}) {
        rc_fixture f;
        f.e->settings.stuffing_alignment = alignment;
        vcd(f);
        vbv_state& v = f.e->rc->vbv;
        f.e->picture.picture_coding_type = PICTURE_P;
        f.init_picture();
        // After this picture the level would be 13 bits above the limit.
        v.vbv_fullness = v.vbv_limit + 13 - v.picture_budget + 800;
        f.write_bits(800);
        f.vbv_end_picture();
        const uint64_t stuffed_bytes = (f.bit_count() - 800) / 8;
        EXPECT_GE(stuffed_bytes, 2u) << alignment;
        EXPECT_LE(v.vbv_fullness, v.vbv_limit) << alignment;
        EXPECT_EQ(f.bit_count() % (8 * uint64_t(alignment)), 0u) << alignment;
        if (alignment == 1) {
            EXPECT_EQ(v.vbv_fullness, v.vbv_limit + 13 - 16);
        }
        EXPECT_EQ(v.fullness_at_end, v.fullness_at_start - int32_t(f.bit_count()));
    }
}

// Rate control counts the stuffing it asks for as written: after the writer
// has been aligned and given it, the writer's count is the count the model
// goes on from, on the stuffing alignment, from unaligned ends of pictures.
TEST(VbvModel, StuffingCountedAsTheWriterGetsIt)
{
    struct stuffing_case {
        int32_t alignment;
        uint64_t picture_bits;
        int32_t excess_bits;  // level above the limit after the picture; 0: none
    };
    constexpr stuffing_case cases[] = {
        {1, 800, 0}, {1, 803, 0}, {1, 805, 13}, {4, 803, 0}, {4, 811, 77}, {2048, 803, 0}, {2048, 6001, 9},
    };
    for (const stuffing_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alignment " << c.alignment << ", " << c.picture_bits << " bits");
        rc_fixture f;
        f.e->settings.stuffing_alignment = c.alignment;
        vcd(f);
        vbv_state& v = f.e->rc->vbv;
        f.e->picture.picture_coding_type = PICTURE_P;
        f.init_picture();
        v.vbv_fullness = v.vbv_limit + c.excess_bits - v.picture_budget + int32_t(c.picture_bits);
        f.write_bits(c.picture_bits);
        const int32_t level_before = v.vbv_fullness;
        f.vbv_end_picture();
        const uint64_t stuffed = f.bit_count() - ((c.picture_bits + 7) & ~uint64_t(7));
        EXPECT_EQ(v.bits_at_last_end, f.bit_count());
        EXPECT_EQ((f.bit_count() / 8) % uint64_t(c.alignment), 0u);
        EXPECT_EQ(v.fullness_at_end, v.fullness_at_start - int32_t(f.bit_count()));
        EXPECT_LE(v.vbv_fullness, v.vbv_limit);
        // The level loses the picture and the stuffing (not the bits that
        // only align the picture's end) and gains the period's budget.
        EXPECT_EQ(v.vbv_fullness, level_before - int32_t(c.picture_bits) - int32_t(stuffed) + v.picture_budget);
    }
}

TEST(VbvModel, EndOfPictureByMode)
{
    // VBR: an underflowing picture empties the model, then a period at the
    // peak rate arrives, never above the limit.
    rc_fixture vbr;
    vbr.e->settings.rc_mode = RC_MODE_VBR;
    vbr.e->sequence.bit_rate_in_use = 800000;
    vbr.e->sequence.max_rate = 1150000;
    vcd(vbr);
    vbr.e->picture.picture_coding_type = PICTURE_I;
    vbr.init_picture();
    vbr.write_bits(300000);
    vbr.vbv_end_picture();
    EXPECT_EQ(vbr.e->rc->vbv.vbv_fullness, 46000);
    vbr.write_bits(8000);
    vbr.init_picture();
    vbr.e->rc->vbv.vbv_fullness = vbr.e->rc->vbv.vbv_limit;
    vbr.vbv_end_picture();
    EXPECT_EQ(vbr.e->rc->vbv.vbv_fullness, vbr.e->rc->vbv.vbv_limit);

    // Skipping forbidden: a picture larger than the buffer aborts.
    rc_fixture cbr;
    vcd(cbr);
    cbr.e->numbering.local_skipped.store(-1);
    cbr.e->picture.picture_coding_type = PICTURE_P;
    cbr.e->picture.display_number = 9;
    cbr.init_picture();
    cbr.write_bits(300000);
    cbr.vbv_end_picture();
    EXPECT_TRUE(messages().has(messages().errors, "Attention: Frame 9 (P) needs more bits than allowed. Abort."));
    EXPECT_EQ(cbr.e->abort_flag.load(), 1u);
    EXPECT_TRUE(messages().has(messages().warnings, "V022:vbv_delay underflow!"));
    EXPECT_EQ(cbr.e->rc->vbv.picture_bits, 300000);
    EXPECT_EQ(cbr.e->pipeline.type_report[1].size_count, 1u);
    EXPECT_EQ(cbr.e->pipeline.type_report[3].size_sum, 300000.0);

    // A picture copied before coding has no picture set-up: its size is its
    // own, not the one since the previous coded picture started.
    rc_fixture copy;
    vcd(copy);
    copy.e->picture.picture_coding_type = PICTURE_P;
    copy.init_picture();
    copy.write_bits(40000);
    copy.vbv_end_picture();
    copy.e->picture.picture_coding_type = PICTURE_B;
    copy.e->numbering.copy_direction = 1;
    copy.copy_picture();
    copy.write_bits(3000);
    copy.vbv_end_picture();
    EXPECT_EQ(copy.e->rc->vbv.picture_bits, 3000);
    EXPECT_EQ(copy.e->pipeline.type_report[2].size_sum, 3000.0);
}

namespace {

// Pulldown flags of a frame picture by its display number d.
void pulldown_flags(int32_t pulldown, bool progressive, int32_t d, int32_t* tff, int32_t* rff)
{
    const bool a = pulldown == 2 || pulldown == 5;
    if (progressive) {
        *rff = 1;
        *tff = a ? (d % 2 == 0) : (d % 2 != 0);
        return;
    }
    static constexpr int32_t a_tff[4] = {1, 0, 0, 1}, a_rff[4] = {1, 0, 1, 0};
    static constexpr int32_t n_tff[4] = {1, 1, 0, 0}, n_rff[4] = {0, 1, 0, 1};
    *tff = a ? a_tff[d % 4] : n_tff[d % 4];
    *rff = a ? a_rff[d % 4] : n_rff[d % 4];
}

// Display duration of a frame picture by the display process, in ticks.
double display_ticks(bool progressive, int32_t tff, int32_t rff, double frame_rate)
{
    if (progressive) return (1 + rff + rff * tff) * 90000.0 / frame_rate;
    return (2 + rff) * 45000.0 / frame_rate;
}

struct timing_case {
    int32_t pulldown;
    bool progressive;
    int32_t M;
    int32_t topfirst, repeatfirst;  // without pulldown
};

}  // namespace

TEST(VbvModel, DecodingTimeStepsFollowTheDisplayProcess)
{
    const timing_case cases[] = {
        {2, false, 3, 0, 0}, {1, false, 3, 0, 0}, {2, false, 2, 0, 0}, {1, false, 2, 0, 0},
        {5, true, 3, 0, 0},  {4, true, 3, 0, 0},  {4, true, 2, 0, 0},  {5, true, 2, 0, 0},
        {0, true, 3, 1, 1},  {0, true, 3, 0, 1},  {0, false, 3, 1, 1}, {0, false, 2, 0, 0},
    };
    for (const timing_case& c : cases) {
        rc_fixture f;
        working_settings& s = f.e->settings;
        sequence_state& q = f.e->sequence;
        s.pulldown = c.pulldown;
        s.progressive_sequence = c.progressive ? 1 : 0;
        q.p_frame_distance = c.M;
        s.picture_rate = c.pulldown ? 24000.0 / 1001.0 : 25.0;
        // The frame rate of the sequence header that the display process uses.
        const double header_rate = c.pulldown ? s.picture_rate * (c.progressive ? 2.5 : 1.25) : s.picture_rate;
        f.start();

        // Coding order of two GOPs: I0 P(M) B1 .. B(M-1) P(2M) ...
        std::vector<std::pair<int32_t, int32_t>> order;  // (display number, type)
        order.push_back({0, 1});
        for (int32_t anchor = c.M; anchor <= 8 * c.M; anchor += c.M) {
            order.push_back({anchor, 2});
            for (int32_t b = anchor - c.M + 1; b < anchor; ++b) order.push_back({b, 3});
        }
        std::vector<double> model, durations;
        for (const auto& [d, type] : order) {
            picture_params& pic = f.e->picture;
            pic.picture_coding_type = type;
            pic.pic_top_field_first = c.topfirst;
            pic.pic_repeat_first_field = c.repeatfirst;
            if (c.pulldown) pulldown_flags(c.pulldown, c.progressive, d, &pic.pic_top_field_first, &pic.pic_repeat_first_field);
            model.push_back(f.vbv_time_step());
            durations.push_back(display_ticks(c.progressive, pic.pic_top_field_first, pic.pic_repeat_first_field, header_rate));
        }
        // Annex C: after a B picture the next decodes its own duration later,
        // after an anchor the duration of the anchor before it. The interval
        // after the first picture is a start-up choice, so the decoding times
        // may differ by a constant.
        double previous_anchor = durations[0];
        double model_time = 0.0, display_time = 0.0, offset = 0.0;
        for (size_t n = 0; n + 1 < order.size(); ++n) {
            const bool b = order[n].second == 3;
            display_time += b ? durations[n] : previous_anchor;
            if (!b) previous_anchor = durations[n];
            model_time += model[n + 1];
            if (n == 0) offset = model_time - display_time;
            EXPECT_NEAR(model_time - offset, display_time, 1e-6)
                << "pulldown " << c.pulldown << " progressive " << c.progressive << " M " << c.M << " rff "
                << c.repeatfirst << " after picture " << n;
        }
    }
}

TEST(VbvModel, ReportedArrivalFollowsTheDecodingInterval)
{
    // Progressive pulldown repeats the first field of every picture; the bits
    // arriving before a picture still follow its decoding interval.
    rc_fixture f;
    working_settings& s = f.e->settings;
    sequence_state& q = f.e->sequence;
    s.pulldown = 4;
    s.picture_rate = 24000.0 / 1001.0;
    q.bit_rate_in_use = q.max_rate = 2400000;
    s.vbv_size = 112;
    f.start();
    const int64_t per = int64_t(q.bit_rate_in_use / s.picture_rate);
    int64_t arrived = 0;
    for (int32_t d = 1; d <= 8; ++d) {
        picture_params& pic = f.e->picture;
        pic.display_number = d;
        pic.picture_coding_type = PICTURE_B;
        pulldown_flags(4, true, d, &pic.pic_top_field_first, &pic.pic_repeat_first_field);
        f.e->rc->vbv.fullness_at_end = 0;
        f.calc_vbv_delay();
        f.vbv_target();
        arrived += f.e->rc->vbv.fullness_at_start;
    }
    EXPECT_NEAR(double(arrived), 8.0 * per, 8.0);

    // The first picture in CBR: the bits that arrive before its decoding time.
    rc_fixture g;
    vcd(g);
    g.write_bits(800);
    g.e->picture.picture_coding_type = PICTURE_I;
    g.calc_vbv_delay();
    g.vbv_target();
    EXPECT_EQ(g.e->rc->vbv.fullness_at_start, int32_t(g.e->picture.vbv_delay / 90000.0 * 1150000 + 800));
}

TEST(VbvModel, RatePerSecondIsMeasuredAtIPictures)
{
    rc_fixture f;
    vcd(f);
    picture_params& pic = f.e->picture;
    for (int i = 0; i < 51; ++i) {
        pic.picture_coding_type = i % 25 == 0 ? PICTURE_I : PICTURE_P;
        f.write_bits(40000);
        f.bit_statistics();
    }
    const rc_statistics& st = f.e->rc->stats;
    EXPECT_EQ(st.picture_bits_min, 40000u);
    EXPECT_EQ(st.picture_bits_max, 40000u);
    EXPECT_EQ(st.rate_max, 1000000u);  // 25 pictures of 40 000 bits
    EXPECT_EQ(st.rate_min, 1000000u);
}
