// Picture types and GOPs through rc_methods, driven by the coding-order loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "rc_fixture.h"

using namespace rc_test;

namespace {

std::string run(rc_fixture& f, uint32_t frames, std::vector<coded_picture>* coded = nullptr,
                std::vector<uint32_t>* gops = nullptr)
{
    f.start();
    order_driver d(f);
    for (uint32_t i = 0; i < frames; ++i) d.put(i);
    d.finish();
    if (coded) *coded = d.coded;
    if (gops) *gops = d.gop_starts();
    return d.display_types();
}

std::vector<uint32_t> closed_flags(const std::vector<coded_picture>& coded)
{
    std::vector<uint32_t> flags;
    for (const coded_picture& c : coded)
        if (c.type == 1) flags.push_back(c.closed_gop);
    return flags;
}

}  // namespace

TEST(GopPlanning, CadenceOfNAndMAfterAShortFirstGop)
{
    rc_fixture f;
    std::vector<coded_picture> coded;
    std::vector<uint32_t> gops;
    // The first I picture is coded at once, without leading B pictures, so
    // the first GOP is M - 1 pictures short; then every GOP has N pictures.
    EXPECT_EQ(run(f, 40, &coded, &gops),
              "IBBPBBPBBP" "BBIBBPBBPBBP" "BBIBBPBBPBBP" "BBIBBP");
    EXPECT_EQ(gops, (std::vector<uint32_t>{0, 10, 22, 34}));
    const std::vector<uint32_t> order = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11, 15, 13, 14};
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(coded[i].frame, order[i]) << "coded picture " << i;
}

TEST(GopPlanning, GopLengthsAndTypesByStructure)
{
    struct gop_case {
        int32_t N, M, refs;
        uint32_t flags;
        const char* types;
    } cases[] = {
        {1, 1, 1, 0, "IIIIIIII"},
        {4, 1, 4, 0, "IPPPIPPPIPPP"},
        // Flag 0x80: the first I picture waits for its M - 1 leading B pictures.
        {12, 3, 4, SETTINGS_FLAG_GOP_AT_ONCE_OFF_AT_START, "BBIBBPBBPBBP" "BBIBBPBBPBBP"},
        // Flag 0x40: a due I picture is coded as soon as it arrives.
        {12, 3, 4, SETTINGS_FLAG_GOP_AT_ONCE, "IBBPBBPBBP" "IBBPBBPBBP" "IBBP"},
        // N not a multiple of M: the stream still starts with an I picture,
        // and each GOP's last anchor lies N - M pictures after its I picture.
        {10, 3, 4, 0, "IBBPBBPP" "BBIBBPBBPP" "BBIP"},
    };
    for (const gop_case& c : cases) {
        rc_fixture f;
        f.e->sequence.i_frame_distance = c.N;
        f.e->sequence.p_frame_distance = c.M;
        f.e->settings.refs_per_gop = c.refs;
        f.e->settings.flags = c.flags;
        const std::string expected = c.types;
        EXPECT_EQ(run(f, uint32_t(expected.size())), expected) << "N " << c.N << " M " << c.M << " flags " << c.flags;
    }
}

TEST(GopPlanning, ClosedGopPeriod)
{
    struct period_case {
        int32_t period;
        std::vector<uint32_t> closed;
    } cases[] = {
        {0, {1, 0, 0, 0}},
        {1, {1, 1, 1, 1}},
        {2, {1, 0, 1, 0}},
    };
    for (const period_case& c : cases) {
        rc_fixture f;
        f.e->settings.closed_gop_period = c.period;
        std::vector<coded_picture> coded;
        run(f, 40, &coded);
        EXPECT_EQ(closed_flags(coded), c.closed) << "period " << c.period;
    }
}

TEST(GopPlanning, FinalFlushCodesTheNewestAsAnAnchor)
{
    rc_fixture f;
    std::vector<coded_picture> coded;
    EXPECT_EQ(run(f, 6, &coded), "IBBPBP");
    ASSERT_EQ(coded.size(), 6u);
    EXPECT_EQ(coded[4].frame, 5u);  // the newest, as P, before the B picture held in front of it
    EXPECT_EQ(coded[5].frame, 4u);

    rc_fixture g;
    EXPECT_EQ(run(g, 14), "IBBPBBPBBP" "BBIP");
}

TEST(GopPlanning, HostFrameListStartsGops)
{
    const host_frame_list at_once[] = {{7, CUT_START_GOP_AT_ONCE}, {0xFFFFFFFF, 0}};
    const host_frame_list plain[] = {{5, 0}, {0xFFFFFFFF, 0}};
    struct list_case {
        const host_frame_list* list;
        const char* types;
        std::vector<uint32_t> gops;
    } cases[] = {
        // Bit 1: the listed frame itself becomes the I picture of a closed GOP.
        {at_once, "IBBPBBPI", {0, 7}},
        // Without it the held picture before it becomes an anchor, and the
        // listed frame is the (backward-predicted) first picture of the next GOP.
        {plain, "IBBPPBI", {0, 5}},
    };
    for (const list_case& c : cases) {
        rc_fixture f;
        f.e->settings.frame_list = c.list;
        f.start();
        order_driver d(f);
        const std::string expected = c.types;
        for (uint32_t i = 0; i < expected.size(); ++i) d.put(i);
        EXPECT_EQ(d.display_types(), expected);
        EXPECT_EQ(d.gop_starts(), c.gops);
        const auto last_i = std::find_if(d.coded.rbegin(), d.coded.rend(), [](const coded_picture& c) { return c.type == 1; });
        ASSERT_NE(last_i, d.coded.rend());
        EXPECT_EQ(last_i->closed_gop, 1u);
        EXPECT_EQ(plan_cut_decision(f.e->rc->content, c.gops[1]), uint32_t(CUT_FRAME_LIST));
    }
}

TEST(GopPlanning, PreEncodedPicturesKeepTheirTypes)
{
    rc_fixture f;
    f.start();
    order_driver d(f);
    // I (temporal_reference 0 starts a GOP, closed), B, B, P, then a new GOP.
    const uint32_t raw[] = {1 | 0x10, 3 | (1 << 8), 3 | (2 << 8), 2 | (3 << 8), 1, 3 | (1 << 8), 2 | (2 << 8)};
    for (uint32_t i = 0; i < 7; ++i) d.put(i, SLOT_CONVERTED | SLOT_PRE_ENCODED, raw[i]);
    d.finish();
    EXPECT_EQ(d.display_types(), "IBBPIBP");
    EXPECT_EQ(d.gop_starts(), (std::vector<uint32_t>{0, 4}));
    EXPECT_EQ(d.coded[0].closed_gop, 1u);
    EXPECT_EQ(d.coded[4].closed_gop, 0u);  // its raw flags leave the GOP open
}

TEST(GopPlanning, ResetSeedsTheStatisticsAndChoosesTheSet)
{
    rc_fixture f;
    f.start();
    const v_content* vc = f.e->rc->content;
    EXPECT_EQ(vc->head, 511);
    EXPECT_EQ(vc->depth, 16);
    EXPECT_EQ(vc->window, 16);
    for (int i = 496; i < 512; ++i) {
        EXPECT_EQ(vc->ring[i].state, 0x3000030u);
        EXPECT_EQ(vc->ring[i].stat, 90000u);
        EXPECT_EQ(vc->ring[i].b_bi, 5476u);
    }
    EXPECT_EQ(vc->ring[495].state, 0u);
    EXPECT_EQ(f.e->rc->methods.picture_target, &rc_target_lookahead);
    EXPECT_EQ(f.e->rc->methods.picture_done, &rc_picture_done);

    rc_fixture imx;
    imx.e->settings.flags = SETTINGS_FLAG_IMX;
    imx.e->sequence.bit_rate_in_use = imx.e->sequence.max_rate = 30000000;
    imx.start();
    EXPECT_EQ(imx.e->rc->methods.picture_target, &rc_target_imx);
}

namespace {

// A multipass object that answers the open-for-reading command per stream;
// a readable stream 0 holds two I-picture records of the fixture's size.
struct multipass_fake {
    buffstream stream{};
    bool readable[2] = {false, false};
    std::vector<std::pair<uint32_t, uint32_t>> commands;  // (stream, command)
    std::vector<uint8_t> data[2];
    size_t position[2] = {};
};

uint32_t fake_auxinfo(buffstream* s, uint32_t k, uint32_t code, void* info, uint32_t size)
{
    auto* m = static_cast<multipass_fake*>(s->priv);
    m->commands.push_back({k, code});
    if (k >= 2) return 1;
    switch (code) {
    case MULTIPASS_OPEN_READ:
        m->position[k] = 0;
        return m->readable[k] ? 0 : 1;
    case MULTIPASS_OPEN_WRITE:
        m->data[k].clear();
        return 0;
    case MULTIPASS_APPEND:
        m->data[k].insert(m->data[k].end(), static_cast<uint8_t*>(info), static_cast<uint8_t*>(info) + size);
        return 0;
    case MULTIPASS_READ:
        if (m->position[k] + size > m->data[k].size()) return 1;
        std::memcpy(info, m->data[k].data() + m->position[k], size);
        m->position[k] += size;
        return 0;
    case MULTIPASS_SIZE:
        *static_cast<uint32_t*>(info) = uint32_t(m->data[k].size());
        return 0;
    default:
        return 0;
    }
}

std::vector<uint8_t> two_intra_records(const video_encoder* e)
{
    std::vector<uint8_t> bytes(96, 0);
    const uint32_t size = uint32_t(e->geometry.mb_width) << 16 | uint32_t(e->geometry.mb_height);
    for (int r = 0; r < 2; ++r) {
        const uint32_t type = 1, timecode = uint32_t(r), bits = 100;
        std::memcpy(&bytes[48 * r], &type, 4);
        std::memcpy(&bytes[48 * r + 16], &timecode, 4);
        std::memcpy(&bytes[48 * r + 24], &bits, 4);
        std::memcpy(&bytes[48 * r + 44], &size, 4);
    }
    return bytes;
}

}  // namespace

TEST(GopPlanning, PassModeFollowsTheReadableStreams)
{
    struct pass_case {
        uint32_t pass_mode;
        bool stream0, stream1;
        uint32_t imx;
        uint32_t expected_mode;
        int set;  // 0 normal, 1 first pass, 2 second pass, 3 IMX
    } cases[] = {
        {0, true, true, 0, 0, 0},
        {1, false, false, 0, 1, 1},
        {1, true, true, 0, 2, 2},
        {2, false, false, 0, 2, 0},  // nothing to read: refused, no statistics written
        {1, true, true, SETTINGS_FLAG_IMX, 1, 3},
    };
    for (const pass_case& c : cases) {
        rc_fixture f;
        multipass_fake m;
        m.stream.auxinfo = fake_auxinfo;
        m.stream.priv = &m;
        m.readable[0] = c.stream0;
        m.readable[1] = c.stream1;
        if (c.stream0) m.data[0] = two_intra_records(f.e);
        f.e->multipass_object = &m.stream;
        f.e->pass_mode = c.pass_mode;
        f.e->settings.flags = c.imx;
        if (c.imx) f.e->sequence.bit_rate_in_use = f.e->sequence.max_rate = 30000000;
        f.start();
        const rc_methods& r = f.e->rc->methods;
        EXPECT_EQ(f.e->pass_mode, c.expected_mode);
        switch (c.set) {
        case 0:
            EXPECT_EQ(r.picture_done, &rc_picture_done);
            EXPECT_EQ(r.next_picture, &plan_next_picture);
            break;
        case 1: EXPECT_EQ(r.picture_done, &rc_picture_done_pass1); break;
        case 2:
            EXPECT_EQ(r.next_picture, &plan_next_picture_pass2);
            EXPECT_EQ(r.picture_target, &rc_target_pass2);
            break;
        case 3: EXPECT_EQ(r.picture_target, &rc_target_imx); break;
        }
        const bool wrote = std::find(m.commands.begin(), m.commands.end(),
                                     std::make_pair(0u, uint32_t(MULTIPASS_OPEN_WRITE))) != m.commands.end();
        EXPECT_EQ(wrote, c.set == 1);
        m.commands.clear();
        multipass_close(f.e->multipass_object, f.e->pass_mode);
        if (f.e->pass_mode != 0) {
            EXPECT_EQ(m.commands, (std::vector<std::pair<uint32_t, uint32_t>>{{0, MULTIPASS_CLOSE}, {1, MULTIPASS_CLOSE}}));
        }
    }
}

TEST(GopPlanning, FrameLookupFallsBackToTheNewestEntry)
{
    rc_fixture f;
    f.start();
    order_driver d(f);
    for (uint32_t i = 0; i < 5; ++i) d.put(i);
    v_content* vc = f.e->rc->content;
    EXPECT_EQ(vc->ring[plan_find_frame(vc, 3)].frame, 3u);
    EXPECT_EQ(plan_find_frame(vc, 400), vc->head);
}

TEST(GopPlanning, RenumberingAfterSkippedFramesIsReported)
{
    rc_fixture f;
    f.start();
    order_driver d(f);
    d.put(0);
    d.put(1);
    d.put(5);  // the pipeline skipped frames 2 to 4
    EXPECT_TRUE(messages().has(messages().infos, "SANITY: Planning queue err"));
    EXPECT_EQ(f.e->rc->content->ring[f.e->rc->content->head].frame, 5u);
}

TEST(GopPlanning, AnalysisCutsNeedTheMinimumDistance)
{
    rc_fixture f;
    f.start();
    order_driver d(f);
    // A cut two pictures after the I picture is ignored; the one at frame 8
    // makes the held frame 7 an anchor and starts a closed GOP at frame 8.
    for (uint32_t i = 0; i < 10; ++i) d.put(i, SLOT_CONVERTED, 0, i == 2 || i == 8 ? uint32_t(CUT_ANALYSIS) : 0u);
    EXPECT_EQ(d.display_types(), "IBBPBBPPBI");
    EXPECT_EQ(d.gop_starts(), (std::vector<uint32_t>{0, 8}));
    EXPECT_EQ(d.coded.back().frame, 8u);
    EXPECT_EQ(d.coded[d.coded.size() - 2].closed_gop, 1u);
}
