// The full-pel block searches (walk, lattices, pre-screen, stages) and their
// half-pel refinement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernels/kernel_table.h"
#include "motion/block_search.h"
#include "motion/me_strategy.h"
#include "motion/motion_fixture.h"
#include "motion/search_lattices.h"
#include "platform/cpuid.h"

using namespace motion_test;

namespace {

constexpr int32_t W = 96, H = 96;

// A SAD kernel that logs the positions it is asked for on one plane and
// answers from a function of the position.
struct recorder {
    const uint8_t* plane = nullptr;
    int32_t stride = W;
    std::function<uint32_t(int32_t, int32_t)> sad;
    std::vector<std::pair<int32_t, int32_t>> visits;
    int32_t other_plane_calls = 0;
};
recorder rec;

uint32_t recording_sad(const uint8_t* cand, const sad_request*)
{
    const int64_t offset = cand - rec.plane;
    if (offset < 0 || offset >= int64_t(rec.stride) * H) {
        ++rec.other_plane_calls;
        return 0;
    }
    const int32_t x = int32_t(offset % rec.stride), y = int32_t(offset / rec.stride);
    rec.visits.emplace_back(x, y);
    return rec.sad(x, y);
}

// The walks measure their candidates in batches, in walking order.
void recording_batch(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req,
                     uint32_t* sads)
{
    for (int32_t i = 0; i < count; ++i) sads[i] = recording_sad(plane + offsets[i], req);
}

// A ring's batch, settled by its smallest SAD at its first candidate.
uint32_t recording_low(const uint8_t* plane, const int64_t* offsets, int32_t count, const sad_request* req)
{
    batch_first_low low;
    for (int32_t i = 0; i < count; ++i) low(i, recording_sad(plane + offsets[i], req));
    return low.packed;
}

struct search_result {
    int32_t sad, x, y;
};

search_result run(fixture& f, block_search_fn search, int32_t sx, int32_t sy, int32_t rx, int32_t ry, int32_t xmin = 0,
                  int32_t xmax = W - 16, int32_t ymin = 0, int32_t ymax = H - 16, int32_t rows = 16,
                  const uint8_t* block = nullptr, int32_t block_sum = 0)
{
    const int32_t stride = rows == 16 ? W : 2 * W;
    if (!block) block = f.cur.planes[0] + 32 * W + 32;
    if (block_sum == 0)
        for (int32_t j = 0; j < rows; ++j)
            for (int32_t i = 0; i < 16; ++i) block_sum += block[j * stride + i];
    search_result r{};
    const me_context context = f.context();
    r.sad = search(&context, &f.e()->motion.fwd_ref, 0, block, stride, rows, block_sum, sx, sy, rx, ry, xmin, xmax, ymin,
                   ymax, &r.x, &r.y);
    return r;
}

// P and B pictures with frame prediction alone, the strategy chosen again
// for the processor feature word and the references' planes made anew.
void use_frame_prediction(fixture& f, uint32_t cpu_flags)
{
    f.e()->settings.frame_pred_dct_tab[1] = f.e()->settings.frame_pred_dct_tab[2] = 1;
    f.use_cpu(cpu_flags);
    f.refresh_mean_planes();
}

// Records the walk of a member on the plane it walks.
void record_on(fixture& f, const uint8_t* plane, std::function<uint32_t(int32_t, int32_t)> sad)
{
    rec = recorder{};
    rec.plane = plane;
    rec.sad = std::move(sad);
    f.e()->motion.strategy.sad_16x16 = recording_sad;
    f.e()->motion.strategy.sad_16x8 = recording_sad;
    f.e()->motion.strategy.sads.walk_sads_16 = recording_batch;
    f.e()->motion.strategy.sads.walk_sads_8 = recording_batch;
    f.e()->motion.strategy.sads.walk_low_16 = recording_low;
    f.e()->motion.strategy.sads.walk_low_8 = recording_low;
    f.e()->motion.strategy.sads.search_sad_8 = recording_sad;
    f.e()->motion.strategy.sads.dense_run8_16 = nullptr;  // every position through the batch
    f.e()->motion.strategy.sads.dense_run8_8 = nullptr;
}

}  // namespace

TEST(BlockSearchWalk, VisitsTheRingsInOrderAndEachWindowPositionOnce)
{
    fixture f(W, H, 2 * 16);
    // Every visit clearly better than the last: no stop rule fires.
    const auto improving = [](int32_t, int32_t) { return uint32_t(60000 - 100 * rec.visits.size()); };
    record_on(f, f.fwd.planes[0], improving);
    run(f, block_search_full, 40, 40, 2, 2);
    const std::vector<std::pair<int32_t, int32_t>> first_rings = {
        {0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {2, -1},
        {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2},  {-1, 2}, {-2, 2},  {-2, 1}, {-2, 0}, {-2, -1}};
    ASSERT_GE(rec.visits.size(), first_rings.size());
    for (size_t i = 0; i < first_rings.size(); ++i)
        EXPECT_EQ(rec.visits[i], std::make_pair(40 + first_rings[i].first, 40 + first_rings[i].second)) << i;

    // A start in a corner of the clamp rectangle, and a tall narrow window:
    // every window position exactly once.
    struct {
        int32_t sx, sy, rx, ry, xmin, ymin;
        size_t positions;
    } windows[] = {{10, 20, 3, 3, 10, 20, 16}, {40, 40, 1, 6, 0, 0, 3 * 13}};
    for (const auto& w : windows) {
        record_on(f, f.fwd.planes[0], improving);
        run(f, block_search_full, w.sx, w.sy, w.rx, w.ry, w.xmin, W - 16, w.ymin, H - 16);
        const std::set<std::pair<int32_t, int32_t>> distinct(rec.visits.begin(), rec.visits.end());
        EXPECT_EQ(rec.visits.size(), w.positions);
        EXPECT_EQ(distinct.size(), w.positions);
        for (const auto& [x, y] : rec.visits) {
            EXPECT_GE(x, std::max(w.sx - w.rx, w.xmin));
            EXPECT_LE(x, w.sx + w.rx);
            EXPECT_GE(y, std::max(w.sy - w.ry, w.ymin));
            EXPECT_LE(y, w.sy + w.ry);
        }
    }
}

// The walks of one position in eight keep the rings that lie inside their
// window by a plan and the rest leg by leg: the same positions in the same
// order, the same stops and results as leg by leg throughout, for starts of
// every phase, windows clipped on each side or not at all, 16-row frame
// and 8-row field blocks, and SADs that end the walk early or never.
TEST(BlockSearchWalk, PlannedRingsWalkAsTheLegsDo)
{
    fixture f(W, H, 2 * 8);
    std::mt19937 rng(17);
    for (uint8_t& v : f.fwd.storage) v = uint8_t(rng());
    f.refresh_mean_planes();
    me_strategy& st = f.e()->motion.strategy;
    ASSERT_NE(st.plans.memory, nullptr);
    const walk_plans plans = st.plans;
    struct clip {
        int32_t left, right, up, down;  // how far the window reaches from the start
    } clips[] = {{20, 20, 20, 20}, {3, 20, 20, 20}, {20, 2, 20, 20}, {20, 20, 0, 20}, {20, 20, 20, 1}, {1, 1, 1, 1}};
    int32_t planned_walks = 0;
    for (int32_t rows : {16, 8}) {
        const int32_t stride = rows == 16 ? W : 2 * W, lines = rows == 16 ? H : H / 2;
        const uint8_t* block = f.cur.planes[0] + 24 * W + 32;
        for (int32_t sx = 36; sx < 40; ++sx)
            for (int32_t sy = (rows == 16 ? 36 : 14); sy < (rows == 16 ? 40 : 18); ++sy)
                for (const clip& c : clips)
                    for (int kind = 0; kind < 2; ++kind) {
                        // Kind 0 keeps improving, kind 1 hashes its SADs and stops early.
                        const auto sad = [kind](int32_t x, int32_t y) {
                            return kind == 0 ? uint32_t(60000 - 100 * rec.visits.size())
                                             : uint32_t((x * 7919 + y * 104729) % 4001 + 500);
                        };
                        const int32_t xmin = std::max(0, sx - c.left), xmax = std::min(W - 16, sx + c.right);
                        const int32_t ymin = std::max(0, sy - c.up), ymax = std::min(lines - rows, sy + c.down);
                        std::vector<std::pair<int32_t, int32_t>> walks[2];
                        search_result results[2];
                        for (int planned = 0; planned < 2; ++planned) {
                            st.plans = planned ? plans : walk_plans{};
                            record_on(f, f.fwd.planes[0], sad);
                            rec.stride = stride;
                            results[planned] = run(f, block_search_lvl8, sx, sy, 16, 12, xmin, xmax, ymin, ymax, rows, block);
                            walks[planned] = rec.visits;
                        }
                        const std::string what = "rows " + std::to_string(rows) + " start " + std::to_string(sx) + "," +
                                                 std::to_string(sy) + " reach " + std::to_string(c.left) + " kind " +
                                                 std::to_string(kind);
                        ASSERT_EQ(walks[1], walks[0]) << what;
                        EXPECT_EQ(results[1].sad, results[0].sad) << what;
                        EXPECT_EQ(results[1].x, results[0].x) << what;
                        EXPECT_EQ(results[1].y, results[0].y) << what;
                        planned_walks += rings_inside(sx, sy, xmin, xmax, ymin, ymax) > 2;
                    }
    }
    st.plans = plans;
    EXPECT_GT(planned_walks, 100);
}

TEST(BlockSearchWalk, StopRules)
{
    fixture f(W, H, 2 * 16);
    // A start of SAD 40 is below the stop bound 16 * 16 * 0 + 48 after ring 1.
    record_on(f, f.fwd.planes[0], [](int32_t x, int32_t y) { return x == 40 && y == 40 ? 40u : 5000u; });
    search_result r = run(f, block_search_full, 40, 40, 8, 8);
    EXPECT_EQ(rec.visits.size(), 6u);
    EXPECT_EQ(r.x, 80);
    EXPECT_EQ(r.y, 80);

    // Ring penalty: a best of 1000 from ring 1 gives way in ring 3 only to a
    // SAD below 1000 - 2 * 48.
    for (const uint32_t later : {904u, 903u}) {
        record_on(f, f.fwd.planes[0], [later](int32_t x, int32_t y) {
            if (x == 41 && y == 40) return 1000u;
            if (x == 43 && y == 40) return later;
            return 5000u;
        });
        r = run(f, block_search_full, 40, 40, 8, 8);
        EXPECT_EQ(r.x, later == 904u ? 82 : 86) << later;
    }

    // Idle bound: R = 8 gives B = 4; after a ring-1 acceptance the walk ends
    // with the fifth ring that accepts nothing: 6 rings of 8r - 2 positions.
    record_on(f, f.fwd.planes[0], [](int32_t, int32_t) { return 5000u; });
    run(f, block_search_full, 40, 40, 8, 8);
    EXPECT_EQ(rec.visits.size(), size_t(6 + 14 + 22 + 30 + 38 + 46));
}

// The walk keeps a position as its offset in the plane alone: the place it
// reports must be the one measured, at the window's corners and edges too,
// and on the lines of a field (stride twice the width).
TEST(BlockSearchWalk, ReportsThePlaceOfTheBestSad)
{
    fixture f(W, H, 2 * 16);
    struct {
        int32_t rows, sx, sy, tx, ty;
    } cases[] = {
        {16, 2, 2, 0, 0},           {16, W - 18, H - 18, W - 16, H - 16}, {16, W - 17, 3, W - 16, 0},
        {16, 1, H - 17, 0, H - 16}, {16, 40, 40, 43, 37},                 {8, W - 18, 2, W - 16, 0},
        {8, 2, H / 2 - 10, 0, H / 2 - 8},
    };
    for (const auto& c : cases) {
        record_on(f, f.fwd.planes[0], [&c](int32_t x, int32_t y) { return x == c.tx && y == c.ty ? 100u : 60000u; });
        rec.stride = c.rows == 16 ? W : 2 * W;
        const int32_t lines = c.rows == 16 ? H : H / 2;
        const search_result r = run(f, block_search_full, c.sx, c.sy, 3, 3, 0, W - 16, 0, lines - c.rows, c.rows);
        EXPECT_EQ(r.x, 2 * c.tx) << "rows " << c.rows << " target " << c.tx << ", " << c.ty;
        EXPECT_EQ(r.y, 2 * c.ty) << "rows " << c.rows << " target " << c.tx << ", " << c.ty;
    }
}

TEST(BlockSearchLattices, MeasureOnlyTheirPositions)
{
    fixture f(W, H, 2 * 3);
    // Quincunx spacing 4 from (5, 3): (4, 4) first, in ring 1's up leg, then
    // (8, 0) in ring 4.
    record_on(f, f.fwd_rec.planes[0], [](int32_t, int32_t) { return 60000u; });
    run(f, block_search_lvl0_4, 5, 3, 20, 20);
    ASSERT_GE(rec.visits.size(), 2u);
    EXPECT_EQ(rec.visits[0], std::make_pair(4, 4));
    EXPECT_EQ(rec.visits[1], std::make_pair(8, 0));

    // The checkerboard member with an empty window off its lattice measures
    // nothing; the spacing-2 member finds the start in its box stage.
    fixture g(W, H, 2 * 9);
    search_result r = run(g, block_search_lvl9, 31, 32, 0, 0);
    EXPECT_EQ(r.sad, 65535);
    EXPECT_EQ(r.x, 62);
    EXPECT_EQ(r.y, 64);
    fixture h(W, H, 2 * 5);
    r = run(h, block_search_lvl5_6, 31, 32, 0, 0);
    EXPECT_LT(r.sad, 65535);
    EXPECT_EQ(r.x, 62);
}

TEST(BlockSearchLattices, FlatBlocksAreNotSearchedAndTheMeanPlaneScreens)
{
    fixture f(W, H, 2 * 11);
    f.e()->settings.search_thresholds[0] = 1;
    std::vector<uint8_t> flat(16 * W, 90);
    record_on(f, f.fwd.planes[0], [](int32_t, int32_t) { return 100u; });
    search_result r = run(f, block_search_lvl10_11, 30, 40, 8, 8, 0, W - 16, 0, H - 16, 16, flat.data(), 256 * 90);
    EXPECT_TRUE(rec.visits.empty());
    EXPECT_EQ(rec.other_plane_calls, 1);  // the start, measured on the reconstructed plane
    EXPECT_EQ(r.x, 60);
    EXPECT_EQ(r.y, 80);

    // 16x8 field block: a reference whose box means differ from the block's
    // by 255 is passed over everywhere, even at the first position.
    f.e()->settings.search_thresholds[0] = 0;
    std::vector<uint8_t> dark(16 * 2 * W, 0);
    for (size_t i = 0; i < dark.size(); i += 2) dark[i] = 1;  // not flat, mean 0
    std::memset(f.fwd.storage.data(), 255, f.fwd.storage.size());
    f.refresh_mean_planes();
    record_on(f, f.fwd.planes[0], [](int32_t, int32_t) { return 100u; });
    run(f, block_search_lvl10_11, 20, 10, 4, 4, 0, W - 16, 0, H / 2 - 8, 8, dark.data(), 64);
    EXPECT_TRUE(rec.visits.empty());
}

// The walk's pre-screen keeps, in walking order, exactly the positions that
// prescreen_passes passes with its running bound from 511 (16 rows) or 255
// (8 rows) and the member's floor: on random and extreme mean planes, for
// both lattices that screen on the source plane and both block heights. A
// mean plane that passes everything gives the walking order.
TEST(BlockSearchLattices, ThePreScreenKeepsWhatItsRulePasses)
{
    fixture f(W, H, 2 * 16);
    struct {
        block_search_fn member;
        int32_t rows;
        bool extreme;
    } cases[] = {{block_search_lvl8, 16, false},     {block_search_lvl8, 8, false},
                 {block_search_lvl8, 16, true},      {block_search_lvl10_11, 16, false},
                 {block_search_lvl10_11, 8, true},   {block_search_lvl12_13, 8, false}};
    std::mt19937 rng(11);
    for (const auto& c : cases) {
        const int32_t stride = c.rows == 16 ? W : 2 * W;
        const uint8_t* block = f.cur.planes[0] + 32 * W + 32;
        int32_t block_sum = 0;
        for (int32_t j = 0; j < c.rows; ++j)
            for (int32_t i = 0; i < 16; ++i) block_sum += block[j * stride + i];
        const int32_t key = (block_sum + 63) >> 7;
        const int32_t sx = 40, sy = c.rows == 16 ? 40 : 20, lines = c.rows == 16 ? H : H / 2;
        // Every ring better than the one before by more than the penalty:
        // the walk goes through all its rings whatever it keeps.
        const auto by_ring = [&](int32_t x, int32_t y) {
            return uint32_t(60000 - 100 * std::max(std::abs(x - sx), std::abs(y - sy)));
        };
        const auto walk = [&](std::vector<uint8_t>& mean) {
            f.e()->motion.fwd_ref.mean = mean.data();
            record_on(f, f.fwd.planes[0], by_ring);
            rec.stride = stride;
            run(f, c.member, sx, sy, 12, 12, 0, W - 16, 0, lines - c.rows, c.rows, block, block_sum);
            // With the field's stride the recorder also takes the stages'
            // measures on the reconstructed plane: they lie outside the
            // window.
            std::vector<std::pair<int32_t, int32_t>> walked;
            for (const auto& [x, y] : rec.visits)
                if (std::abs(x - sx) <= 12 && std::abs(y - sy) <= 12) walked.emplace_back(x, y);
            return walked;
        };
        // Lines alternate so that two neighbouring lines add up to the key.
        std::vector<uint8_t> all_pass(W * H);
        for (int32_t y = 0; y < H; ++y)
            std::fill_n(all_pass.begin() + y * W, W, uint8_t(c.rows == 8 ? key : (y & 1 ? key / 2 : key - key / 2)));
        const std::vector<std::pair<int32_t, int32_t>> order = walk(all_pass);
        ASSERT_GT(order.size(), 60u);

        std::vector<uint8_t> mean(W * H);
        for (uint8_t& m : mean) m = uint8_t(c.extreme ? (rng() & 1 ? 255 - rng() % 3 : rng() % 3) : rng());
        const block_deviation dev = measure_block_deviation(f.e()->kernels, block, stride, c.rows, block_sum);
        int32_t floor = ((3 * dev.measure + 3) >> 2) + 1;
        if (c.rows == 8) floor = (floor + 1) >> 1;
        int32_t bound = c.rows == 16 ? 511 : 255;
        std::vector<std::pair<int32_t, int32_t>> expected;
        for (const auto& [x, y] : order) {
            const uint8_t* p = mean.data() + y * stride + x;
            if (prescreen_passes(c.rows == 16 ? p[0] + p[stride] : p[0], key, floor, bound)) expected.emplace_back(x, y);
        }
        EXPECT_EQ(walk(mean), expected) << "rows " << c.rows << " extreme " << c.extreme << " floor " << floor;
        EXPECT_LT(expected.size(), order.size());
    }
    f.e()->motion.fwd_ref.mean = nullptr;
}

// The pre-screened 16-row walks on frame lines of the source plane leave
// out positions whose box means show that their SAD cannot come below the
// limit: with real SADs they find what they find without that rule, on
// texture, a ramp (where a SAD is about the difference of the block sums, so
// the rule's margin matters), tiles, a plane whose means differ from the
// block's everywhere and noise on a ramp down the lines, and measure fewer
// positions on the ramp; the walks on field lines (8-row blocks, and 16-row
// blocks of field lines, whose two box values do not cover the block's
// lines) keep their positions.
TEST(BlockSearchLattices, TheSumBoundLeavesOutOnlyPositionsThatCannotWin)
{
    constexpr int32_t BW = 320, BH = 288;
    struct member {
        block_search_fn search;
        int32_t level;
    } members[] = {{block_search_lvl7, 7}, {block_search_lvl8, 8}, {block_search_lvl10_11, 10},
                   {block_search_lvl12_13, 12}};
    static int64_t measured = 0;
    static sad_batch_fn counted_16 = nullptr, counted_8 = nullptr;
    static sad_batch_low_fn counted_low_16 = nullptr, counted_low_8 = nullptr;
    const auto paint = [&](fixture& f, int kind) {
        std::mt19937 rng(5);
        for (picture* p : {&f.fwd, &f.cur})
            for (int32_t y = 0; y < BH; ++y)
                for (int32_t x = 0; x < BW; ++x) {
                    const int32_t u = p == &f.cur ? x + 3 : x, w = p == &f.cur ? y + 5 : y;
                    uint8_t v = uint8_t(rng());                                  // texture
                    if (kind == 1) v = static_cast<uint8_t>((u + 2 * w) / 3);   // ramp
                    if (kind == 2) v = ((u >> 3) ^ (w >> 3)) & 1 ? 200 : 40;    // tiles
                    if (kind == 3) v = p == &f.cur ? 30 + (x & 3) : 220;        // far apart
                    if (kind == 4) {  // noise on a ramp down the lines, the block 4 lines down
                        const uint32_t line = p == &f.cur ? y + 4 : y, hash = (u * 73856093u) ^ (line * 19349663u);
                        v = static_cast<uint8_t>(((hash >> 7) & 63) + line * 5 / 8);
                    }
                    p->planes[0][y * BW + x] = v;
                }
        f.refresh_mean_planes();
    };
    for (const member& m : members)
        for (int kind = 0; kind < 5; ++kind) {
            int64_t counts[2] = {}, field_counts[2] = {};
            // 16-row frame blocks, 16-row blocks of a field picture, 8-row field blocks.
            for (const auto& [rows, lines_apart] : {std::pair{16, 1}, std::pair{16, 2}, std::pair{8, 2}}) {
                search_result r[2];
                for (int bound = 0; bound < 2; ++bound) {
                    fixture f(BW, BH, 2 * m.level);
                    paint(f, kind);
                    me_strategy& st = f.e()->motion.strategy;
                    st.walks_bound_sums = bound == 1;
                    counted_16 = st.sads.walk_sads_16;
                    counted_8 = st.sads.walk_sads_8;
                    st.sads.walk_sads_16 = [](const uint8_t* plane, const int64_t* offsets, int32_t count,
                                              const sad_request* req, uint32_t* sads) {
                        measured += count;
                        counted_16(plane, offsets, count, req, sads);
                    };
                    st.sads.walk_sads_8 = [](const uint8_t* plane, const int64_t* offsets, int32_t count,
                                             const sad_request* req, uint32_t* sads) {
                        measured += count;
                        counted_8(plane, offsets, count, req, sads);
                    };
                    counted_low_16 = st.sads.walk_low_16;
                    counted_low_8 = st.sads.walk_low_8;
                    st.sads.walk_low_16 = [](const uint8_t* plane, const int64_t* offsets, int32_t count,
                                             const sad_request* req) {
                        measured += count;
                        return counted_low_16(plane, offsets, count, req);
                    };
                    st.sads.walk_low_8 = [](const uint8_t* plane, const int64_t* offsets, int32_t count,
                                            const sad_request* req) {
                        measured += count;
                        return counted_low_8(plane, offsets, count, req);
                    };
                    const int32_t stride = lines_apart * BW, ymax = BH / lines_apart - rows;
                    const uint8_t* block = f.cur.planes[0] + 48 * BW + 40;
                    int32_t sum = 0;
                    for (int32_t j = 0; j < rows; ++j)
                        for (int32_t i = 0; i < 16; ++i) sum += block[j * stride + i];
                    const me_context context = f.context();
                    measured = 0;
                    r[bound].sad = m.search(&context, &f.e()->motion.fwd_ref, 0, block, stride, rows, sum, 150,
                                            std::min(100, ymax), 120, 60, 0, BW - 16, 0, ymax, &r[bound].x,
                                            &r[bound].y);
                    (lines_apart == 1 ? counts : field_counts)[bound] += measured;
                }
                const std::string what = "level " + std::to_string(m.level) + " content " + std::to_string(kind) +
                                         " rows " + std::to_string(rows) + " stride " + std::to_string(lines_apart);
                EXPECT_EQ(r[1].sad, r[0].sad) << what;
                EXPECT_EQ(r[1].x, r[0].x) << what;
                EXPECT_EQ(r[1].y, r[0].y) << what;
            }
            EXPECT_LE(counts[1], counts[0]) << "level " << m.level << " content " << kind;
            if (kind == 1) {
                EXPECT_LT(counts[1], counts[0]) << "level " << m.level << " ramp";
            }
            EXPECT_EQ(field_counts[1], field_counts[0]) << "level " << m.level << " content " << kind;
        }
}

TEST(BlockSearchStages, MeasureNoPositionTwiceOnTheReconstructedPlane)
{
    // The walk on the source plane stops after ring 1 at the start (every
    // source SAD is 0); on the reconstructed plane a bowl around (41, 42):
    // the axial stage moves to (40, 42), the full box around it finds (41, 42)
    // and does not measure (40, 42) again.
    fixture f(W, H, 2 * 8);
    record_on(f, f.fwd_rec.planes[0], [](int32_t x, int32_t y) {
        return uint32_t(1000 + 10 * std::abs(x - 41) + 10 * std::abs(y - 42));
    });
    const search_result r = run(f, block_search_lvl8, 40, 40, 6, 6);
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {40, 40}, {38, 40}, {42, 40}, {40, 38}, {40, 42},                                    // best, axial
        {39, 41}, {40, 41}, {41, 41}, {39, 42}, {41, 42}, {39, 43}, {40, 43}, {41, 43}};  // box
    EXPECT_EQ(rec.visits, expected);
    EXPECT_EQ(r.x, 82);
    EXPECT_EQ(r.y, 84);
    EXPECT_EQ(r.sad, 1000);
}

// The box stage takes, in row order, each position of its box (the best's
// own once measured, and only inside the window) whose SAD lies below the
// best of its moment: with hashed SADs full of ties, around bests deep
// inside the window, on each of its edges and corners, measured or not, for
// the full box and for the line and column after an axial move.
TEST(BlockSearchStages, TheBoxTakesThePositionsInOrderBelowTheBest)
{
    constexpr int32_t stride = 64;
    static const auto hashed = [](int64_t offset) {
        return uint32_t(100 + ((uint64_t(offset) * 2654435761u) >> 11) % 7);
    };
    const sad_batch_fn batch = [](const uint8_t*, const int64_t* offsets, int32_t count, const sad_request*,
                                  uint32_t* sads) {
        for (int32_t i = 0; i < count; ++i) sads[i] = hashed(offsets[i]);
    };
    const search_window window{10, 20, 30, 40};
    std::mt19937 rng(5);
    int32_t moved = 0;
    for (int32_t round = 0; round < 4000; ++round) {
        const int32_t bx = 9 + int32_t(rng() % 13), by = 29 + int32_t(rng() % 13);
        const bool measured = rng() % 4 != 0;
        const int32_t best_sad = measured ? int32_t(100 + rng() % 8) : SEARCH_NO_SAD;
        // The axial stage's start: the best itself, or one step off along
        // the line or the column.
        const int32_t move = int32_t(rng() % 3);
        const int32_t cx = move == 1 ? bx + 2 : bx, cy = move == 2 ? by - 2 : by;
        const bool full_box = rng() % 2 != 0;

        int32_t x0 = bx - 1, x1 = bx + 1, y0 = by - 1, y1 = by + 1;
        if (!full_box && move == 1) y0 = y1 = cy;
        if (!full_box && move == 2) x0 = x1 = cx;
        int32_t want_x = bx, want_y = by, want_sad = best_sad;
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                if ((measured && x == bx && y == by) || !window.contains(x, y)) continue;
                const int32_t sad = int32_t(hashed(int64_t(y) * stride + x));
                if (sad < want_sad) want_x = x, want_y = y, want_sad = sad;
            }

        sad_request request{nullptr, stride, 16, SEARCH_NO_SAD};
        stage_context s{nullptr, &request, nullptr, stride, window, nullptr, bx, by, best_sad, batch};
        stage_box(s, cx, cy, full_box);
        ASSERT_EQ(std::make_tuple(s.best_x, s.best_y, s.best_sad), std::make_tuple(want_x, want_y, want_sad))
            << "best (" << bx << ", " << by << ") sad " << best_sad << " move " << move << " full " << full_box;
        moved += want_x != bx || want_y != by;
    }
    EXPECT_GT(moved, 1000);
}

// The portable, SSE2 and AVX2 kernels give every member the same result.
TEST(BlockSearch, PortableSse2AndAvx2MembersAgree)
{
    const block_search_fn members[] = {block_search_lvl0_4,     block_search_lvl5_6,     block_search_lvl7,
                                       block_search_lvl8,       block_search_lvl9,       block_search_lvl10_11,
                                       block_search_lvl12_13,   block_search_lvl14_15,   block_search_full,
                                       halfpel_refine_lvl0_4,   halfpel_refine_lvl5_6,   halfpel_refine_lvl7,
                                       halfpel_refine_lvl8,     halfpel_refine_lvl9,     halfpel_refine_lvl10_11,
                                       halfpel_refine_lvl12_13, halfpel_refine_lvl14_15, halfpel_refine_full};
    const bool avx2_usable = cpuid_avx2_usable();
    fixture portable(W, H, 2 * 11, false), sse2(W, H, 2 * 11, true), avx2(W, H, 2 * 11, true);
    avx2.use_cpu(KERNEL_CPU_SSE2 | (avx2_usable ? KERNEL_CPU_AVX2 : 0));
    // Windows of every shape the dense walks meet: wide and narrower than
    // their groups of eight, starts at the clamp rectangle's corners and
    // edges, a range beyond their kept rectangle.
    struct window {
        int32_t sx, sy, rx, ry;
    } windows[] = {{30, 20, 9, 7}, {0, 0, 9, 7}, {W - 16, 10, 9, 7}, {40, 30, 3, 12}, {40, 30, 0, 0}, {8, 40, 70, 50}};
    for (const block_search_fn m : members)
        for (int32_t rows : {16, 8})
            for (const window& w : windows) {
                const int32_t ymax = rows == 16 ? H - 16 : H / 2 - 8;
                const int32_t sy = std::min(w.sy, ymax);
                const search_result a = run(portable, m, w.sx, sy, w.rx, w.ry, 0, W - 16, 0, ymax, rows);
                for (fixture* f : {&sse2, &avx2}) {
                    const search_result b = run(*f, m, w.sx, sy, w.rx, w.ry, 0, W - 16, 0, ymax, rows);
                    EXPECT_EQ(a.sad, b.sad) << w.sx << "," << sy << " range " << w.rx << "," << w.ry;
                    EXPECT_EQ(a.x, b.x);
                    EXPECT_EQ(a.y, b.y);
                }
            }
    if (!avx2_usable) GTEST_SKIP() << "the processor has no AVX2: the AVX2 members were not run";
}

// The walks that measure every position settle each ring with its smallest
// SAD at its first place in walking order, whether they take the SADs eight
// neighbours at a time (passing over the groups the block sums rule out) or
// one by one: planes full of equal SADs (tiles that repeat every eight
// samples, stripes, a flat plane), a ramp and the textured one,
// with windows beyond the kept rectangle, at the corners, narrower than
// eight and short.
TEST(BlockSearch, DenseWalksSettleRingsAsTheBatchWalkDoes)
{
    if (!cpuid_avx2_usable()) GTEST_SKIP() << "the processor has no AVX2: the dense walks do not run";
    constexpr int32_t BW = 320, BH = 288;
    // Level 16's strategy, with frame prediction alone, keeps the block
    // sums the dense walks pass over groups of eight with.
    fixture dense(BW, BH, 2 * 16), batch(BW, BH, 2 * 16);
    for (fixture* f : {&dense, &batch}) use_frame_prediction(*f, KERNEL_CPU_SSE2 | KERNEL_CPU_AVX2);
    batch.e()->motion.strategy.sads.dense_run8_16 = nullptr;
    batch.e()->motion.strategy.sads.dense_run8_8 = nullptr;
    const auto paint = [&](int kind) {
        for (fixture* f : {&dense, &batch})
            for (picture* p : {&f->fwd, &f->cur})
                for (int32_t y = 0; y < BH; ++y)
                    for (int32_t x = 0; x < BW; ++x) {
                        uint8_t& v = p->planes[0][y * BW + x];
                        const int32_t u = p == &f->cur ? x + 3 : x, w = p == &f->cur ? y + 5 : y;
                        if (kind == 1) v = ((u >> 2) ^ (w >> 2)) & 1 ? 170 : 80;  // tiles
                        if (kind == 2) v = static_cast<uint8_t>((u & 7) * 20 + (w & 1) * 9);  // stripes
                        if (kind == 3) v = p == &f->cur ? 131 : 128;  // flat
                        // A ramp: a SAD there is about the difference of
                        // the block sums, the bound the walks pass over
                        // groups of eight with.
                        if (kind == 4) v = static_cast<uint8_t>((u + 2 * w) / 4);
                    }
    };
    struct window {
        int32_t sx, sy, rx, ry;
    } windows[] = {{150, 130, 140, 110}, {0, 0, 140, 130}, {BW - 16, BH - 16, 20, 9}, {100, 50, 3, 60},
                   {60, 40, 7, 7},       {200, 90, 1, 1}};
    for (int kind = 0; kind < 5; ++kind) {
        if (kind > 0) {
            paint(kind);
            dense.refresh_mean_planes();
        }
        for (const block_search_fn m : {block_search_lvl14_15, block_search_full})
            for (int32_t rows : {16, 8})
                for (const window& w : windows) {
                    const int32_t stride = rows == 16 ? BW : 2 * BW, ymax = rows == 16 ? BH - 16 : BH / 2 - 8;
                    const int32_t sy = std::min(w.sy, ymax);
                    search_result r[2];
                    for (int k = 0; k < 2; ++k) {
                        fixture& f = k == 0 ? dense : batch;
                        const uint8_t* block = f.cur.planes[0] + 48 * BW + 40;
                        int32_t sum = 0;
                        for (int32_t j = 0; j < rows; ++j)
                            for (int32_t i = 0; i < 16; ++i) sum += block[j * stride + i];
                        const me_context context = f.context();
                        r[k].sad = m(&context, &f.e()->motion.fwd_ref, 0, block, stride, rows, sum, w.sx, sy, w.rx,
                                     w.ry, 0, BW - 16, 0, ymax, &r[k].x, &r[k].y);
                    }
                    const std::string what = "content " + std::to_string(kind) + " rows " + std::to_string(rows) +
                                             " start " + std::to_string(w.sx) + "," + std::to_string(sy) +
                                             " range " + std::to_string(w.rx) + "," + std::to_string(w.ry);
                    EXPECT_EQ(r[0].sad, r[1].sad) << what;
                    EXPECT_EQ(r[0].x, r[1].x) << what;
                    EXPECT_EQ(r[0].y, r[1].y) << what;
                }
    }
}

// The levels that walk every position keep each reference's 16x16 block
// sums at every position, with 0 where no block fits; strips of lines share
// the work.
TEST(BlockSearch, BlockSumPlanesHoldEveryBlocksSum)
{
    constexpr int32_t BW = 112, BH = 208;
    for (const int32_t level : {14, 16, 31}) {
        fixture f(BW, BH, 2 * level);
        use_frame_prediction(f, KERNEL_CPU_SSE2);
        const me_context context = f.context();
        const plane_set& ref = f.e()->motion.fwd_ref;
        const uint16_t* sums = block_sum_plane(context, ref);
        ASSERT_NE(sums, nullptr) << level;
        const uint8_t* src = ref.source[0];
        for (int32_t y = 0; y < BH; ++y)
            for (int32_t x = 0; x < BW; ++x) {
                uint32_t sum = 0;
                for (int32_t r = 0; r < 16 && x + 16 <= BW && y + 16 <= BH; ++r)
                    for (int32_t c = 0; c < 16; ++c) sum += src[(y + r) * BW + x + c];
                ASSERT_EQ(sums[y * BW + x], sum) << "level " << level << " at " << x << "," << y;
            }
    }
    // The other levels keep box means or nothing, which the walks do not
    // take for block sums; with field motion the frame searches are too
    // narrow for the sums to pay.
    for (const int32_t level : {0, 8, 13, 17}) {
        fixture f(BW, BH, 2 * level);
        use_frame_prediction(f, KERNEL_CPU_SSE2);
        EXPECT_EQ(block_sum_plane(f.context(), f.e()->motion.fwd_ref), nullptr) << level;
    }
    fixture fields(BW, BH, 2 * 16);
    EXPECT_EQ(block_sum_plane(fields.context(), fields.e()->motion.fwd_ref), nullptr);
}

// The eight-position members come with the AVX2 bit on top of the SSE2 one
// only, as the kernel table reports them.
TEST(BlockSearch, Avx2MembersNeedBothFeatureBits)
{
    fixture f(W, H, 2 * 16);
    const struct {
        uint32_t flags;
        bool avx2;
    } cases[] = {{0, false},
                 {KERNEL_CPU_SSE2, false},
                 {KERNEL_CPU_AVX2, false},
                 {KERNEL_CPU_SSE2 | KERNEL_CPU_AVX2, true}};
    for (const auto& c : cases) {
        f.use_cpu(c.flags);
        const me_strategy& st = f.e()->motion.strategy;
        EXPECT_EQ(st.sads.dense_run8_16, c.avx2 ? sad_16x16_run8_avx2 : nullptr) << c.flags;
        EXPECT_EQ(st.sads.dense_run8_8, c.avx2 ? sad_16x8_run8_avx2 : nullptr) << c.flags;
    }
}

// The lowest levels stop the searches' SADs at the first row past the
// limit through the strategy's members; the kernel table keeps the members
// set-up installed, for every level and processor mode.
TEST(BlockSearch, EarlyExitSadsAreTheStrategysAndLeaveTheKernelTable)
{
    for (const uint32_t flags : {0u, uint32_t(KERNEL_CPU_SSE2)}) {
        kernel_table installed{};
        kernel_table_init(&installed, flags, 1, nullptr);
        for (const int32_t level : {0, 1, 2, 3, 16, 17}) {
            fixture f(W, H, 2 * level, flags != 0);
            const me_strategy& st = f.e()->motion.strategy;
            const bool early_exit = level <= 2;
            const std::string what = "level " + std::to_string(level) + " flags " + std::to_string(flags);
            EXPECT_EQ(st.sad_16x16, early_exit ? installed.sad_16x16_exit : installed.sad_16x16) << what;
            EXPECT_EQ(st.sad_16x8, early_exit ? installed.sad_16x8_exit : installed.sad_16x8) << what;
            EXPECT_EQ(0, std::memcmp(&f.e()->kernels, &installed, sizeof installed)) << what;
        }
    }
}

TEST(HalfpelRefine, FindsHalfPelPositionsAndKeepsTieOrder)
{
    fixture f(W, H, 2 * 16 + 1);
    // The block is the reference interpolated half a pel right of (33, 30)
    // and half a pel down: position (67, 61).
    std::vector<uint8_t> block(16 * W);
    const picture& ref = f.fwd_rec;
    for (int32_t j = 0; j < 16; ++j)
        for (int32_t i = 0; i < 16; ++i) {
            const auto p = [&](int32_t x, int32_t y) { return int32_t(ref.planes[0][y * W + x]); };
            const int32_t x = 33 + i, y = 30 + j;
            block[j * W + i] = uint8_t((p(x, y) + p(x + 1, y) + p(x, y + 1) + p(x + 1, y + 1) + 2) / 4);
        }
    std::memcpy(f.fwd.storage.data(), f.fwd_rec.storage.data(), f.fwd.storage.size());
    search_result r = run(f, halfpel_refine_full, 33, 30, 4, 4, 0, W - 16, 0, H - 16, 16, block.data());
    EXPECT_EQ(r.x, 67);
    EXPECT_EQ(r.y, 61);
    EXPECT_EQ(r.sad, 0);
    // With the half-pel bit off, whole pels.
    r = run(f, block_search_full, 33, 30, 4, 4, 0, W - 16, 0, H - 16, 16, block.data());
    EXPECT_EQ(r.x % 2, 0);
    EXPECT_EQ(r.y % 2, 0);

    // A flat reference: every position ties. Inside the clamp rectangle the
    // centre wins; on its corner the first position in line order does.
    std::memset(f.fwd_rec.storage.data(), 77, f.fwd_rec.storage.size());
    std::memset(f.fwd.storage.data(), 77, f.fwd.storage.size());
    r = run(f, halfpel_refine_full, 40, 40, 0, 0);
    EXPECT_EQ(r.x, 80);
    EXPECT_EQ(r.y, 80);
    r = run(f, halfpel_refine_full, 40, 40, 0, 0, 40, W - 16, 40, H - 16);
    EXPECT_EQ(r.x, 80);
    EXPECT_EQ(r.y, 80);
    r = run(f, halfpel_refine_full, W - 16, H - 16, 0, 0);
    EXPECT_EQ(r.x, 2 * (W - 16) - 1);
    EXPECT_EQ(r.y, 2 * (H - 16) - 1);
}
