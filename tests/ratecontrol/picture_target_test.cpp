// Picture targets with look-ahead, the rate model and the macroblock
// quantiser in the CBR, VBR and constant-quantiser modes.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "kernels/quant_tables.h"
#include "rc_fixture.h"

using namespace rc_test;

namespace {

// Starts rate control and lets the planner choose the first picture (I0).
plan_output plan_first_picture(rc_fixture& f)
{
    f.start();
    src_buffer& s = f.slots[0];
    s.frame = 0;
    s.state.store(SLOT_CONVERTED);
    f.e->queue.ring[0].store(&s);
    f.add_frame(0);
    plan_output out{};
    EXPECT_EQ(f.next_picture(&out, 1, 0), 0);
    EXPECT_EQ(out.type, 1u);
    f.e->picture.picture_coding_type = int32_t(out.type);
    return out;
}

int32_t minimum_target(const rc_fixture& f) { return (f.e->geometry.mb_count >> 1) + 8 * f.e->geometry.mb_count; }

}  // namespace

TEST(RateModel, CurveVariantsAndGCurves)
{
    rc_fixture f;
    // More bits give a finer quantiser, more complexity a coarser one.
    EXPECT_GT(rc_model_curve(f.e->geometry.mb_count, 1, 20.0, 300.0), rc_model_curve(f.e->geometry.mb_count, 1, 60.0, 300.0));
    EXPECT_LT(rc_model_curve(f.e->geometry.mb_count, 1, 20.0, 100.0), rc_model_curve(f.e->geometry.mb_count, 1, 20.0, 300.0));
    // Below 8 bits per macroblock the curve does not move.
    EXPECT_EQ(rc_model_curve(f.e->geometry.mb_count, 1, 0.0, 300.0), rc_model_curve(f.e->geometry.mb_count, 1, 8.0, 300.0));
    // The caps: 65536 for the picture set-up, 512 elsewhere.
    EXPECT_EQ(rc_model_curve(f.e->geometry.mb_count, 1, 8.0, 5000.0), 65536.0);
    EXPECT_EQ(rc_window_curve(f.e->geometry.mb_count, 8.0, 5000.0), 512.0);
    EXPECT_EQ(rc_model_qscale(f.e->geometry.mb_count, 1, 8.0, 1500.0), 512.0);

    EXPECT_DOUBLE_EQ(rc_curve_g(1.0), 1.0);
    EXPECT_DOUBLE_EQ(rc_curve_g(0.2), 1.0);
    EXPECT_DOUBLE_EQ(rc_curve_g(25.0), 5.8);
    // Above 50 the curve bends toward the identity: at 100 a third of the way.
    EXPECT_NEAR(rc_curve_g(100.0), 41.2, 1e-9);
    EXPECT_LT(rc_curve_g_threshold(60.0, 55.0), rc_curve_g_threshold(60.0, 40.0));
}

TEST(PictureTarget, FirstPictureGetsAPlannedShareOfTheWindow)
{
    rc_fixture f;
    plan_first_picture(f);
    const int32_t L = f.e->rc->vbv.vbv_fullness;
    const int32_t T = rc_target_lookahead(*f.e->rc, f.target_input(), 0, L).target;
    // An I picture gets more than an average picture, within the clamp.
    EXPECT_GT(T, f.e->rc->vbv.picture_budget);
    EXPECT_LE(T, (L * 12) >> 4);
    EXPECT_GT(f.e->rc->picture.picture_complexity, 0);
    const v_content* vc = f.e->rc->content;
    EXPECT_EQ(vc->ring[plan_find_frame(vc, 0)].vbv_level, L);
}

TEST(PictureTarget, EmptyBufferGivesTheMinimumAndTheHighestSkipLevel)
{
    rc_fixture off;
    plan_first_picture(off);
    off.e->numbering.local_skipped.store(-2);
    const rc_target_result kept = rc_target_lookahead(*off.e->rc, off.target_input(), 0, -1000);
    EXPECT_EQ(kept.target, minimum_target(off));
    EXPECT_FALSE(kept.skip_raised);
    EXPECT_FALSE(kept.abort);

    rc_fixture on;
    plan_first_picture(on);
    const rc_target_result raised = rc_target_lookahead(*on.e->rc, on.target_input(), 0, -1000);
    EXPECT_TRUE(raised.skip_raised);
    EXPECT_EQ(raised.skip_level, 4);
    EXPECT_FALSE(raised.abort);
    EXPECT_EQ(on.e->rc->rc_requested, 1);  // R + 1 with no held pictures

    rc_fixture forbidden;
    plan_first_picture(forbidden);
    forbidden.e->numbering.local_skipped.store(-1);
    const rc_target_result stopped = rc_target_lookahead(*forbidden.e->rc, forbidden.target_input(), 0, -1000);
    EXPECT_TRUE(messages().has(messages().errors, "Attention: Encoder needs to skip frame 0. Abort."));
    EXPECT_TRUE(stopped.abort);
}

// The window of the first picture, its I statistics measured at a scale.
std::vector<const plan_entry*> planned_window(rc_fixture& f, double intra_error)
{
    plan_first_picture(f);
    f.e->rc->methods.store_stats(*f.e->rc, {coding_view_of(f.e), f.motion_sums()}, 0, 0, intra_error, intra_error, 0.0, 0.0, 1);
    rc_target_lookahead(*f.e->rc, f.target_input(), 0, f.e->rc->vbv.vbv_fullness);
    v_content* vc = f.e->rc->content;
    plan_entry* list[PLAN_RING_SIZE + 1];
    const int32_t n = plan_coding_order(vc, list, plan_find_frame(vc, 0), vc->gop_start_frame,
                                        f.e->sequence.p_frame_distance);
    return std::vector<const plan_entry*>(list, list + n);
}

TEST(PictureTarget, UnmeasuredPAndBPicturesFollowTheMeasuredStatistics)
{
    // Without a measured P or B picture (at the start, after a cut), the
    // planned P and B pictures take the quotients of the measured average:
    // their complexity grows with the content's, and the I picture's share
    // of the window stays the same on plain and on detailed content.
    rc_fixture plain, detailed;
    const std::vector<const plan_entry*> a = planned_window(plain, 400.0);
    const std::vector<const plan_entry*> b = planned_window(detailed, 8000.0);
    ASSERT_EQ(a.size(), b.size());
    int types = 0;
    for (size_t i = 1; i < a.size(); ++i) {
        ASSERT_EQ(a[i]->type, b[i]->type);
        if (a[i]->type == 1) continue;
        types |= 1 << a[i]->type;
        EXPECT_NEAR(b[i]->complexity / a[i]->complexity, b[0]->complexity / a[0]->complexity, 0.1 * b[0]->complexity / a[0]->complexity)
            << "entry " << i << " of type " << a[i]->type;
    }
    EXPECT_EQ(types, (1 << 2) | (1 << 3)) << "the window holds P and B pictures";
    auto share = [](const std::vector<const plan_entry*>& w) {
        double sum = 0.0;
        for (const plan_entry* p : w) sum += p->target;
        return w[0]->target / sum;
    };
    EXPECT_NEAR(share(b), share(a), 0.25 * share(a));
}

TEST(PictureTarget, ModelQuantiserAboveTheLargestRealOneStillCodesThePicture)
{
    // A level that leaves a costly picture only a small target: the model's
    // quantiser lies above every real quantiser, and the picture is still
    // coded (the re-encode rule keeps it within the VBV); only a buffer below
    // empty skips it without trying.
    rc_fixture f;
    plan_first_picture(f);
    f.e->rc->methods.store_stats(*f.e->rc, {coding_view_of(f.e), f.motion_sums()}, 0, 0, 600000.0, 600000.0, 0.0, 0.0, 1);
    const int32_t L = minimum_target(f) * 2;
    rc_target_lookahead(*f.e->rc, f.target_input(), 0, L);
    const plan_entry& e0 = f.e->rc->content->ring[plan_find_frame(f.e->rc->content, 0)];
    ASSERT_GT(rc_curve_g(rc_window_curve(f.e->geometry.mb_count, double(L / 396), e0.complexity)), 60.0) << "beyond the skip thresholds";
    EXPECT_EQ(f.e->numbering.local_skipped.load(), 0);
    EXPECT_EQ(f.e->rc->rc_requested, 0);
}

TEST(PictureTarget, VbvMarginAndMinimum)
{
    rc_fixture plain, margin;
    margin.e->settings.vbv_margin = 10;
    plan_first_picture(plain);
    plan_first_picture(margin);
    const int32_t L = plain.e->rc->vbv.vbv_fullness;
    const int32_t t0 = rc_target_lookahead(*plain.e->rc, plain.target_input(), 0, L).target;
    const int32_t t1 = rc_target_lookahead(*margin.e->rc, margin.target_input(), 0, L).target;
    EXPECT_EQ(t1, t0 - (10 * t0) / 100);

    rc_fixture tiny;
    tiny.e->settings.vbv_margin = 99;
    plan_first_picture(tiny);
    EXPECT_EQ(rc_target_lookahead(*tiny.e->rc, tiny.target_input(), 0, L).target, minimum_target(tiny));
}

TEST(PictureTarget, CbrPicturesThatWouldOverflowGetMoreBits)
{
    // Flat pictures at a high rate: an even split would leave the buffer above
    // 31/32 of its limit, so the window is given more bits.
    rc_fixture f;
    f.e->sequence.bit_rate_in_use = f.e->sequence.max_rate = 4000000;
    f.e->settings.vbv_size = 112;
    plan_first_picture(f);
    const int32_t limit = f.e->rc->vbv.vbv_limit;
    const int32_t T = rc_target_lookahead(*f.e->rc, f.target_input(), 0, limit).target;
    EXPECT_GT(T, f.e->rc->vbv.picture_budget);

    rc_fixture vbr;
    vbr.e->settings.rc_mode = RC_MODE_VBR;
    vbr.e->sequence.bit_rate_in_use = vbr.e->sequence.max_rate = 4000000;
    vbr.e->settings.vbv_size = 112;
    plan_first_picture(vbr);
    EXPECT_LT(rc_target_lookahead(*vbr.e->rc, vbr.target_input(), 0, limit).target, T);
}

TEST(PictureTarget, WindowThatCannotKeepTheBufferAboveEmpty)
{
    rc_fixture f;
    plan_first_picture(f);
    f.e->numbering.local_skipped.store(-2);
    const int32_t T = rc_target_lookahead(*f.e->rc, f.target_input(), 0, -5000000).target;
    EXPECT_TRUE(messages().has(messages().infos, "can't maintain vbv-integrity on frame: 0"));
    EXPECT_EQ(T, minimum_target(f));
}

TEST(PictureTarget, OnePictureWindowsAndZeroRatesStayFinite)
{
    // N = 1: a window of one picture, whose target lies above the limit.
    rc_fixture one;
    one.e->sequence.i_frame_distance = 1;
    one.e->sequence.p_frame_distance = 1;
    one.e->settings.refs_per_gop = 1;
    one.e->settings.vbv_size = 3;
    one.e->sequence.bit_rate_in_use = one.e->sequence.max_rate = 150000;
    plan_first_picture(one);
    EXPECT_EQ(one.e->rc->content->window, 1);
    const int32_t T = rc_target_lookahead(*one.e->rc, one.target_input(), 0, one.e->rc->vbv.vbv_fullness).target;
    EXPECT_GE(T, minimum_target(one));
    EXPECT_LE(T, one.e->rc->vbv.vbv_limit);

    // The constant-quantiser mode without any rate.
    rc_fixture cqt;
    cqt.e->settings.rc_mode = RC_MODE_CQT;
    cqt.e->sequence.bit_rate_in_use = cqt.e->sequence.max_rate = 0;
    plan_first_picture(cqt);
    const int32_t t = rc_target_lookahead(*cqt.e->rc, cqt.target_input(), 0, cqt.e->rc->vbv.vbv_fullness).target;
    EXPECT_EQ(cqt.e->rc->vbv.current_rate, 0u);
    EXPECT_EQ(t, minimum_target(cqt));
}

TEST(PictureTarget, VbrRateFollowsComplexityAndTheSurplus)
{
    // Average 1.5 Mbit/s, 25 pictures/s, reaction 200: a surplus of -S
    // pictures' budget gives the correction 1 - S / 200.
    struct rate_case {
        const char* what;
        double complexity;   // against a running average of 100
        double budgets;      // surplus in pictures' budgets
        double lowest, highest;
    };
    const rate_case cases[] = {
        {"on budget, steady content", 100, 0, 1.5e6, 1.5e6},
        {"more complex content", 200, 0, 1.5e6 * 1.3, 1.5e6 * 1.7},
        // Overspent by 100 pictures, content more complex: the correction
        // of 0.5 moderates the complexity's rise.
        {"overspent, more complex", 200, -100, 1.5e6 * 0.6, 1.5e6 * 0.9},
        // Both pull down: the stronger of the two, the correction.
        {"overspent, simpler content", 90, -100, 0.75e6 - 1, 0.75e6 + 1},
        // Far overspent: never a rate of nothing.
        {"far overspent, more complex", 200, -1000, 1.5e6 * 0.125, 1.5e6 * 0.3},
        {"far overspent, simpler", 90, -1000, 1.5e6 * 0.125 - 1, 1.5e6 * 0.125 + 1},
        // Both pull up: the stronger, capped at the peak.
        {"underspent, more complex", 120, 100, 2.25e6 - 1, 2.25e6 + 1},
        {"underspent a lot", 120, 1000, 3.0e6, 3.0e6},
    };
    for (const rate_case& c : cases) {
        SCOPED_TRACE(c.what);
        rc_fixture f;
        f.e->settings.rc_mode = RC_MODE_VBR;
        f.e->sequence.bit_rate_in_use = 1500000;
        f.e->sequence.max_rate = 3000000;
        f.e->sequence.min_rate = 0;
        f.start();
        f.e->rc->picture.rate_avg_num = 100.0;
        f.e->rc->picture.rate_avg_den = 1.0;
        f.e->rc->vbv.bit_surplus = int64_t(c.budgets * 60000.0);
        const double rate = rc_rate_average(*f.e->rc, coding_view_of(f.e), c.complexity);
        EXPECT_GE(rate, c.lowest);
        EXPECT_LE(rate, c.highest);
    }
}

TEST(PictureTarget, VbvRequestAMovesBitsTowardTheRequestedLevel)
{
    rc_fixture base, asked;
    plan_first_picture(base);
    plan_first_picture(asked);
    const int32_t L = base.e->rc->vbv.vbv_fullness;
    // A first call plans the levels of the window.
    rc_target_lookahead(*base.e->rc, base.target_input(), 0, L);
    rc_target_lookahead(*asked.e->rc, asked.target_input(), 0, L);
    const int32_t t0 = rc_target_lookahead(*base.e->rc, base.target_input(), 0, L).target;
    // The level after two pictures should be near empty: spend more now.
    asked.e->pipeline.vbv_requests[0] = {3, uint32_t(asked.e->settings.vbv_size * 16384 - 1000)};
    const rc_target_result r1 = rc_target_lookahead(*asked.e->rc, asked.target_input(), 0, L);
    EXPECT_GT(r1.target, t0);
    EXPECT_EQ(r1.vbv_requests[0].count, 2u);
    EXPECT_EQ(r1.vbv_requests[0].value, asked.e->pipeline.vbv_requests[0].value);
    EXPECT_EQ(r1.vbv_requests[1].count, 0u);
}

TEST(PictureTarget, WeightsAreCorrectedOnlyForTypesInTheWindow)
{
    rc_fixture f;
    f.start();
    rc_reaction_init(*f.e->rc, coding_view_of(f.e));
    std::vector<plan_entry> entries(6);
    std::vector<plan_entry*> list;
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].type = i == 0 ? 1 : 2;  // I and P only
        entries[i].complexity = i == 0 ? 40.0 : 400.0;
        entries[i].overhead = i == 0 ? 0.0 : 8.0;
        list.push_back(&entries[i]);
    }
    double w[3] = {1.0, 1.0 / 1.05, 0.75};
    const int32_t first = plan_allocate_window(*f.e->rc, coding_view_of(f.e), list.data(), 6, 6 * 46000.0, w);
    EXPECT_EQ(first, entries[0].target);
    EXPECT_EQ(w[2], 0.75);           // no B picture, no B correction
    EXPECT_EQ(w[1], 1.0 / 1.05);     // the P weight never changes
    int64_t sum = 0;
    for (const plan_entry& p : entries) sum += p.target;
    EXPECT_NEAR(double(sum), 6 * 46000.0, 6 * 46000.0 * 0.01);
}

namespace {

void fill_macroblocks(rc_fixture& f, uint32_t var_max, uint8_t type)
{
    for (size_t i = 0; i < f.mbs.size(); ++i) {
        mb_info& mb = f.mbs[i];
        mb.macroblock_type = type;
        mb.var_min = uint32_t(200 * (i % 17));
        mb.var_max = var_max;
        mb.intra_error = uint32_t(3000 * (i % 11));
        mb.activity = uint32_t(1500 * (i % 13));
    }
}

}  // namespace

TEST(MacroblockQuantiser, ValuesAreLegalInBothScales)
{
    for (int32_t mode : {int32_t(RC_MODE_CBR), int32_t(RC_MODE_VBR)}) {
        for (int32_t scale : {0, 1}) {
            rc_fixture f;
            f.e->settings.rc_mode = mode;
            f.start();
            f.e->picture.q_scale_type = scale;
            f.e->motion.me_stats[ME_STAT_INTRA_MEASURE] = 396LL * 256 * 20;
            fill_macroblocks(f, 5000, 1);
            std::set<int32_t> seen;
            for (double target : {5000.0, 40000.0, 400000.0}) {
                for (int32_t type : {1, 2, 3}) {
                    f.e->picture.picture_coding_type = type;
                    f.e->rc->picture.target_bits = target;
                    f.e->rc->picture.picture_complexity = 200;
                    f.init_picture();
                    for (int32_t i = 0; i < 396; ++i) seen.insert(f.mb_quant(i));
                }
            }
            for (int32_t q : seen) {
                if (scale == 0) {
                    EXPECT_TRUE(q % 2 == 0 && q >= 2 && q <= 62) << q;
                } else {
                    EXPECT_EQ(nonlinear_qscale_tab[qscale_code_tab[size_t(q)]], q) << q;
                }
            }
            EXPECT_GT(seen.size(), 3u);
            EXPECT_EQ(f.e->rc->stats.q_count, 9u * 396u);
            EXPECT_EQ(f.e->rc->stats.q_min, uint32_t(*seen.begin()));
            EXPECT_EQ(f.e->rc->stats.q_max, uint32_t(*seen.rbegin()));
        }
    }
}

TEST(MacroblockQuantiser, FewerBitsGiveCoarserQuantisers)
{
    rc_fixture f;
    f.start();
    f.e->picture.picture_coding_type = PICTURE_P;
    fill_macroblocks(f, 1000, 8);
    f.e->rc->picture.picture_complexity = 300;
    double sums[2];
    int k = 0;
    for (double target : {20000.0, 200000.0}) {
        f.e->rc->picture.target_bits = target;
        f.init_picture();
        for (int32_t i = 0; i < 396; ++i) f.mb_quant(i);
        sums[k++] = f.e->rc->picture.picture_q_sum;
    }
    EXPECT_GT(sums[0], sums[1]);
}

TEST(MacroblockQuantiser, ConstantQuantiserModes)
{
    struct cqt_case {
        int32_t mode;
        int32_t scale;
        uint32_t flags;
        uint32_t var_max;
        uint32_t activity_intra_error;  // 0: flat macroblock
        int32_t expected;
    } cases[] = {
        {RC_MODE_CQT_STRICT, 0, 0, 1000, 0, 10},                             // code 5, linear
        {RC_MODE_CQT_STRICT, 1, 0, 1000, 0, 5},                              // code 5, non-linear
        {RC_MODE_CQT_STRICT, 0, SETTINGS_FLAG_RC_MIN_QUANT, 0x30000, 0, 14},  // the band minimum applies
        {RC_MODE_CQT, 0, SETTINGS_FLAG_RC_MIN_QUANT, 0x30000, 0, 10},         // but not in CQT
        // CQT modulates by activity: act 8 against an average of 1 gives 17/10 of 10.
        {RC_MODE_CQT, 0, 0, 1000, 7 * 256 * 32, 16},
    };
    for (const cqt_case& c : cases) {
        rc_fixture f;
        f.e->settings.rc_mode = c.mode;
        f.e->settings.flags = c.flags;
        f.e->settings.constant_qscale[0] = f.e->settings.constant_qscale[1] = f.e->settings.constant_qscale[2] = 5;
        f.e->sequence.bit_rate_in_use = f.e->sequence.max_rate = 0;
        f.start();
        f.e->picture.q_scale_type = c.scale;
        f.e->picture.picture_coding_type = PICTURE_P;
        f.init_picture();
        mb_info& mb = f.mbs[0];
        mb.macroblock_type = 1;
        mb.var_max = c.var_max;
        mb.var_min = 0;
        mb.intra_error = c.activity_intra_error;
        EXPECT_EQ(f.mb_quant(0), c.expected) << "mode " << c.mode << " scale " << c.scale;
    }
}

TEST(MacroblockQuantiser, BandMinimumAndQuantiserFloor)
{
    rc_fixture f;
    f.e->settings.flags = SETTINGS_FLAG_RC_MIN_QUANT;
    f.start();
    f.e->picture.picture_coding_type = PICTURE_P;
    f.e->rc->picture.target_bits = 4e6;  // plenty of bits: the formula alone gives the finest scale
    f.e->rc->picture.picture_complexity = 10;
    f.init_picture();
    mb_info& mb = f.mbs[0];
    mb.macroblock_type = 8;
    mb.var_max = 20000;
    EXPECT_EQ(f.mb_quant(0), 8);
    f.e->rc->vbv.current_rate = 25000000;  // above 20 Mbit/s no band minimum
    EXPECT_LT(f.mb_quant(0), 8);
    // The floor after a stuffed picture applies once motion statistics exist.
    f.e->rc->picture.q_floor = 24;
    f.e->rc->vbv.gop_surplus = 5000;
    EXPECT_LT(f.mb_quant(0), 24);
    f.e->motion.me_stats[ME_STAT_ONE_DIRECTION_ACTIVITY] = 1000;
    EXPECT_EQ(f.mb_quant(0), 24);
    EXPECT_EQ(f.e->rc->vbv.gop_surplus, 0);
}

TEST(PictureSetup, FirstPictureOfEachTypeIsCodedAtTheModelsQuantiser)
{
    // Most macroblocks lie below the picture's average activity, which the
    // activity modulation divides by: without its own d0 the first picture of
    // a type would be coded far finer than the model's quantiser. Its
    // macroblocks' quantisers are to spend what the model's would. The
    // activity-weighted harmonic mean of the quantisers (bits following
    // activity over quantiser) and their plain mean (equal bits per
    // macroblock) bracket that: the plain mean alone let the many quiet
    // macroblocks set d0, and pictures with large flat areas spent a third
    // of their targets; the weighted mean alone coded detailed pictures 1.3
    // to 1.5 times over theirs. The model's quantiser lies between the two,
    // at their geometric mean.
    struct first_case {
        int32_t type;
        uint8_t mb_type;
        uint32_t activity_per_step;  // the macroblock activity measure per step of the fixture's pattern
    } cases[] = {{PICTURE_I, 1, 256}, {PICTURE_P, 8, 2240}, {PICTURE_B, 12, 6208}};
    // Three flat macroblocks in four, and detail in the fourth.
    const auto step_of = [](size_t i) { return i % 4 == 0 ? 24u : 1u; };
    for (const first_case& c : cases) {
        rc_fixture f;
        f.start();
        f.e->picture.q_scale_type = 1;
        f.e->picture.picture_coding_type = c.type;
        f.e->motion.me_stats[ME_STAT_INTRA_MEASURE] = 396LL * 256 * 20;
        for (size_t i = 0; i < f.mbs.size(); ++i) {
            mb_info& mb = f.mbs[i];
            mb.macroblock_type = c.mb_type;
            mb.var_min = 0;
            mb.var_max = 1000;
            mb.intra_error = uint32_t(256 * 32 * step_of(i));
            mb.activity = uint32_t(256 * step_of(i));
        }
        rc_picture_state& rc = f.e->rc->picture;
        rc.target_bits = 30000;
        rc.picture_complexity = 150;
        const double model_q = rc_model_curve(f.e->geometry.mb_count, uint32_t(c.type), 30000.0 / 396, 150);
        ASSERT_GT(model_q, 8.0);
        ASSERT_LT(model_q, 60.0);
        f.init_picture();
        double weights = 0.0, spent = 0.0, sum = 0.0;
        for (int32_t i = 0; i < 396; ++i) {
            const double w = double(c.activity_per_step * step_of(size_t(i)) / 256 + 1);
            const int32_t q = f.mb_quant(i);
            weights += w;
            spent += w / q;
            sum += q;
        }
        const double weighted = weights / spent, plain = sum / 396;
        EXPECT_LT(plain, 0.95 * model_q) << "type " << c.type;
        EXPECT_GT(weighted, 1.05 * model_q) << "type " << c.type;
        EXPECT_NEAR(std::sqrt(weighted * plain), model_q, 0.1 * model_q) << "type " << c.type;

        // Later pictures of the type start from the d0 their predecessors left.
        const int type = c.type - 1;
        rc.model[type].d0 = 1.25;
        f.init_picture();
        EXPECT_EQ(rc.model[type].d0, 1.25);
    }

    // A d0 the host gives is kept for the first picture as well.
    rc_fixture given;
    given.e->settings.d0_factor[0] = 1.1;
    given.start();
    given.e->picture.picture_coding_type = PICTURE_I;
    given.e->rc->picture.target_bits = 60000;
    given.e->rc->picture.picture_complexity = 150;
    fill_macroblocks(given, 1000, 1);
    given.init_picture();
    EXPECT_EQ(given.e->rc->picture.model[0].d0, 1.1);
}

TEST(PictureSetup, ActivityFactorAndComplexityCorrection)
{
    rc_fixture f;
    f.start();
    rc_picture_state& rc = f.e->rc->picture;
    f.e->picture.picture_coding_type = PICTURE_B;
    struct factor_case {
        double d0, factor;
    } cases[] = {{1.0, 0.7}, {2.0, 0.7 / 1.4}, {0.4, 0.5 / 0.6 * 0.7}};
    for (const factor_case& c : cases) {
        rc.model[2].d0 = c.d0;
        rc.target_bits = 30000;
        f.init_picture();
        EXPECT_DOUBLE_EQ(rc.activity_factor, c.factor);
        EXPECT_DOUBLE_EQ(rc.type_factor, 2.5);
    }
    EXPECT_EQ(rc.avg_act, 1.0);

    // The type's first picture set d0 from its macroblocks, and its bits
    // correct that estimate whole; later pictures raise d0 by the damped
    // step, within 0.3 .. 3.0; copies leave it.
    rc.model[2].d0 = 1.0;
    rc.target_bits = 30000;
    f.e->rc->vbv.picture_bits = 60000;
    rc.picture_q_sum = 396 * 12;
    f.update_complexity();
    EXPECT_DOUBLE_EQ(rc.model[2].d0, 2.0);
    rc.model[2].d0 = 1.0;
    f.update_complexity();
    EXPECT_DOUBLE_EQ(rc.model[2].d0, 1.0 + (1.0 / 2.5) * 2.3 * 30000.0 / 78000.0);
    f.e->rc->vbv.picture_bits = 100000000;
    for (int i = 0; i < 10; ++i) f.update_complexity();
    EXPECT_EQ(rc.model[2].d0, 3.0);
    f.e->numbering.copy_direction = 1;
    f.e->rc->vbv.picture_bits = 0;
    f.update_complexity();
    EXPECT_EQ(rc.model[2].d0, 3.0);
    f.e->numbering.copy_direction = 0;
    // Nor does a picture that the re-encode rule turned into a copy.
    rc.model[2].d0 = 1.0;
    f.init_picture();
    rc.picture_q_sum = 396 * 12;
    f.copy_picture();
    f.e->rc->vbv.picture_bits = 6500;
    f.update_complexity();
    EXPECT_EQ(rc.model[2].d0, 1.0);
    rc.model[2].d0 = 3.0;
    rc.target_bits = 0;  // nothing planned and nothing spent
    f.update_complexity();
    EXPECT_EQ(rc.model[2].d0, 3.0);
    const type_report_entry& b = f.e->pipeline.type_report[2];
    EXPECT_EQ(b.rc_count, 15u);
    EXPECT_EQ(f.e->pipeline.type_report[3].rc_count, 15u);
    EXPECT_DOUBLE_EQ(b.quantiser_sum / b.quantiser_count, 12.0);
}

TEST(PictureSetup, FirstCodedPictureOfATypeCorrectsItsStartingEstimateWhole)
{
    // The damped step follows the model from picture to picture; the first
    // picture's miss is the miss of the estimate it started from, and with
    // the damped step the type's next pictures stayed over their targets for
    // a GOP. A d0 the host gives is no estimate of the encoder's and keeps the
    // damped step; a first picture made a copy measures nothing, and leaves
    // the whole correction to the type's next coded picture.
    struct whole_case {
        const char* what;
        double host_d0;        // 0: the picture sets d0 itself
        bool first_is_copy;
        double bits;           // spent by the measured picture, of a 30000-bit target
        double expected;       // d0 after it, as a multiple of d0 before it
    } cases[] = {
        {"overspent twice", 0.0, false, 60000, 2.0},
        {"spent two thirds", 0.0, false, 20000, 2.0 / 3.0},
        {"after a copy", 0.0, true, 45000, 1.5},
        {"host's d0", 1.2, false, 60000, 1.0 + (1.0 / 2.5) * 2.3 * 30000.0 / 78000.0},
    };
    for (const whole_case& c : cases) {
        rc_fixture f;
        f.e->settings.d0_factor[2] = c.host_d0;
        f.start();
        rc_picture_state& rc = f.e->rc->picture;
        f.e->picture.picture_coding_type = PICTURE_B;
        fill_macroblocks(f, 1000, 12);
        rc.target_bits = 30000;
        rc.picture_complexity = 150;
        f.init_picture();
        if (c.first_is_copy) {
            f.copy_picture();
            f.e->rc->vbv.picture_bits = 6500;
            f.update_complexity();
            f.init_picture();
        }
        const double before = rc.model[2].d0;
        ASSERT_GT(before, 0.3) << c.what;
        ASSERT_LT(before, 1.5) << c.what;
        f.e->rc->vbv.picture_bits = int32_t(c.bits);
        f.update_complexity();
        EXPECT_NEAR(rc.model[2].d0, before * c.expected, 1e-9) << c.what;

        // The next picture of the type takes the damped step.
        const double second = rc.model[2].d0;
        f.init_picture();
        EXPECT_EQ(rc.model[2].d0, second) << c.what;
        f.e->rc->vbv.picture_bits = 60000;
        f.update_complexity();
        EXPECT_NEAR(rc.model[2].d0, second * (1.0 + (1.0 / 2.5) * 2.3 * 30000.0 / 78000.0), 1e-9) << c.what;
    }
}
