// The scene-cut methods on small source slots: the difference method's
// scores, its ring with the flash rule and the two-picture delay, the
// histogram method with pictures that bring no content of their own, and
// the host's hints and callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "encoder/scene_cut.h"
#include "encoder/source_queue.h"

namespace {

constexpr uint32_t UNDECIDED = 0xEE;

void* test_alloc(uint64_t n) { return std::malloc(n); }
void test_free(void* p) { std::free(p); }

// A picture of 16 x 16 blocks of one value each, plus grain.
struct block_picture {
    int width, height;
    std::vector<uint8_t> luma;
    block_picture(int w, int h, int low, int high, uint32_t seed, int grain = 2) : width(w), height(h), luma(size_t(w) * h)
    {
        std::mt19937 random(seed);
        std::vector<int> blocks(size_t(w / 16) * (h / 16));
        for (int& b : blocks) b = low + int(random() % uint32_t(high - low + 1));
        std::mt19937 noise(seed * 7 + 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = blocks[size_t(y / 16) * (w / 16) + x / 16] + int(noise() % uint32_t(2 * grain + 1)) - grain;
                luma[size_t(y) * w + x] = uint8_t(std::clamp(v, 0, 255));
            }
    }
};

// A source slot over a picture's luma, its results marked undecided.
struct test_slot {
    std::vector<uint8_t> luma;
    std::unique_ptr<src_buffer> slot = std::make_unique<src_buffer>();
    explicit test_slot(const block_picture& p) : luma(p.luma)
    {
        slot->picture.y = {luma.data(), uint32_t(p.width), uint32_t(p.width), uint32_t(p.height)};
        slot->scene_cut_decision = slot->scene_cut_value = slot->scene_cut_extra = UNDECIDED;
    }
};

constexpr int W = 160, H = 128;  // 10 x 8 blocks

block_picture scene_a() { return block_picture(W, H, 40, 80, 11, 2); }
block_picture scene_b() { return block_picture(W, H, 160, 220, 23, 2); }
block_picture white() { return block_picture(W, H, 235, 235, 5, 0); }

}  // namespace

TEST(SceneCutScores, CompareAndConfidence)
{
    std::vector<uint8_t> a(10 * 8), b(10 * 8), small(4 * 8, 50);
    scene_cut_downsample(a.data(), 10, scene_a().luma.data(), W, W, H);
    scene_cut_downsample(b.data(), 10, scene_b().luma.data(), W, W, H);
    EXPECT_EQ(scene_cut_diff_compare(a.data(), a.data(), 10, 10, 8, 5), 0) << "identical pictures";
    EXPECT_EQ(scene_cut_diff_compare(a.data(), b.data(), 10, 10, 8, 5), 255) << "no block within 10 of another";
    EXPECT_EQ(scene_cut_diff_compare(small.data(), small.data(), 4, 4, 8, 5), 0) << "fewer than 5 block columns";
    // A block of 16 x 16 pixels 0..255 rounds its mean: (32640 + 128) >> 8.
    std::vector<uint8_t> ramp(16 * 16);
    for (int i = 0; i < 256; ++i) ramp[size_t(i)] = uint8_t(i);
    uint8_t mean = 0;
    scene_cut_downsample(&mean, 1, ramp.data(), 16, 16, 16);
    EXPECT_EQ(mean, 128);

    struct confidence_case {
        int32_t score, expected;
    };
    for (const confidence_case c : {confidence_case{255, 255}, {0, 255}, {128, 1}, {130, 5}, {100, 57}})
        EXPECT_EQ(scene_cut_confidence(c.score, 128), c.expected) << c.score;
}

namespace {

struct diff_run {
    std::vector<test_slot> slots;
    std::vector<uint32_t> decisions, values;
};

// Puts the pictures through the difference method (has_picture 0 where the
// picture is a repeat without content of its own) and flushes.
diff_run run_diff(const std::vector<block_picture>& pictures, const std::vector<bool>& repeats = {},
                  host_analysis* host = nullptr)
{
    diff_run run;
    for (const block_picture& p : pictures) run.slots.emplace_back(p);
    void* ctx = scene_cut_diff_create(W, H, test_alloc, test_free);
    EXPECT_NE(ctx, nullptr);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const bool repeat = i < repeats.size() && repeats[i];
        scene_cut_diff(ctx, host, run.slots[i].slot.get(), W, H, repeat ? 0 : 1);
        // A picture is decided when the second picture after it arrives.
        for (size_t k = 0; k <= i; ++k)
            EXPECT_EQ(run.slots[k].slot->scene_cut_decision == UNDECIDED, k + 2 > i) << "picture " << k << " after " << i;
    }
    scene_cut_diff(ctx, nullptr, nullptr, W, H, 0);
    scene_cut_diff(ctx, nullptr, nullptr, W, H, 0);
    scene_cut_diff_free(ctx);
    for (const test_slot& s : run.slots) {
        run.decisions.push_back(s.slot->scene_cut_decision);
        run.values.push_back(s.slot->scene_cut_value);
    }
    return run;
}

}  // namespace

TEST(SceneCutDifference, CutsFlashesAndRepeats)
{
    const block_picture a = scene_a(), b = scene_b();
    {
        const diff_run run = run_diff({a, a, a, b, b, b});
        EXPECT_EQ(run.decisions, (std::vector<uint32_t>{0, 0, 0, 2, 0, 0}));
        EXPECT_EQ(run.values, (std::vector<uint32_t>{0, 0, 0, 1, 0, 0}));
    }
    {
        // The flash is unlike its neighbours, which are alike: no cut at the
        // flash nor after it.
        const diff_run run = run_diff({a, a, a, white(), a, a});
        EXPECT_EQ(run.decisions, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(run.values, (std::vector<uint32_t>{0, 0, 0, 2, 0, 0}));
    }
    {
        // A repeat slot that still holds an old picture of the other scene
        // repeats the last picture seen.
        const diff_run run = run_diff({a, a, b, a, a}, {false, false, true, false, false});
        EXPECT_EQ(run.decisions, (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    }
    {
        // The last picture is a cut, decided by the flush.
        const diff_run run = run_diff({a, a, a, b});
        EXPECT_EQ(run.decisions, (std::vector<uint32_t>{0, 0, 0, 2}));
    }
}

namespace {

struct seen_record {
    std::vector<host_analysis> copies;
    std::vector<const void*> addresses, pictures;
    uint32_t veto_at = ~0u;  // the callback turns the decision of this call into 0
};
seen_record* seen = nullptr;

void record_callback(host_analysis* record, void* picture)
{
    if (seen->copies.size() == seen->veto_at) record->decision = 0;
    seen->copies.push_back(*record);
    seen->addresses.push_back(record);
    seen->pictures.push_back(picture);
}

}  // namespace

TEST(SceneCutDifference, TheHostsRecordIsCopiedAndItsCallbackSeesTheResults)
{
    seen_record calls;
    seen = &calls;
    host_analysis host{};
    host.callback = record_callback;
    host.host_value48 = 0x31;
    host.host_value16 = 0x1122334455667788ull;
    const block_picture a = scene_a(), b = scene_b();
    const diff_run run = run_diff({a, a, a, b, b}, {}, &host);
    ASSERT_EQ(calls.copies.size(), 5u) << "once per picture, the last ones at the flush (without a record)";
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(calls.addresses[i], &host) << "the library's copy";
        EXPECT_EQ(calls.pictures[i], nullptr);
        EXPECT_EQ(uint64_t(calls.copies[i].host_value16), uint64_t(host.host_value16));
    }
    EXPECT_EQ(uint32_t(calls.copies[3].value), 1u);
    EXPECT_EQ(uint32_t(calls.copies[3].decision), 2u) << "set before the callback";
    EXPECT_EQ(uint32_t(calls.copies[3].host_value56), 255u) << "confidence of a score of 255";
    EXPECT_EQ(uint32_t(calls.copies[2].host_value56), 255u) << "confidence of a score of 0";
    EXPECT_EQ(run.decisions[3], 2u);
    EXPECT_EQ(run.slots[3].slot->scene_cut_extra, 0x31u) << "the host's word at 48 is the cut's extra word";
    EXPECT_EQ(uint32_t(host.decision), 0u) << "the host's own record is left alone";

    // The callback may overrule the analysis.
    seen_record vetoed;
    vetoed.veto_at = 3;
    seen = &vetoed;
    EXPECT_EQ(run_diff({a, a, a, b, b}, {}, &host).decisions[3], 0u);
    seen = nullptr;
}

namespace {

void* make_hist(int w, int h) { return scene_cut_hist_create(uint32_t(w), uint32_t(h), test_alloc, test_free); }

}  // namespace

TEST(SceneCutHistogram, FirstPictureCutsAndPicturesWithoutContentAreNotJudged)
{
    {
        // Compared with an empty histogram and the start averages, a first
        // picture mostly inside the counted bins is a cut.
        void* ctx = make_hist(720, 576);
        test_slot first(block_picture(720, 576, 60, 200, 3));
        scene_cut_hist(ctx, first.slot.get(), 720, 576, 1);
        EXPECT_EQ(first.slot->scene_cut_decision, 2u);
        scene_cut_hist_free(ctx);
    }
    void* ctx = make_hist(W, H);
    std::vector<test_slot> slots;
    for (uint32_t i = 0; i < 8; ++i) slots.emplace_back(block_picture(W, H, 40, 80, 11 + i, 3));
    slots.emplace_back(scene_b());
    for (test_slot& s : slots) scene_cut_hist(ctx, s.slot.get(), W, H, 1);
    for (size_t i = 1; i < 8; ++i) EXPECT_EQ(slots[i].slot->scene_cut_decision, 0u) << i;
    EXPECT_EQ(slots[8].slot->scene_cut_decision, 2u) << "the hard cut";

    // Fed again at the end of encoding, the held pictures keep their verdicts.
    for (size_t i = 7; i < 9; ++i) scene_cut_hist(ctx, slots[i].slot.get(), W, H, 0);
    EXPECT_EQ(slots[8].slot->scene_cut_decision, 2u);
    scene_cut_hist_free(ctx);

    // A repeat slot holding an old picture of another scene is not judged and
    // leaves the histograms alone: the next picture like the last one is no cut.
    ctx = make_hist(W, H);
    std::vector<test_slot> run;
    for (uint32_t i = 0; i < 8; ++i) run.emplace_back(block_picture(W, H, 40, 80, 11 + i, 3));
    run.emplace_back(scene_b());
    run.emplace_back(block_picture(W, H, 40, 80, 40, 3));
    for (size_t i = 0; i < run.size(); ++i) {
        run[i].slot->scene_cut_decision = 0;
        scene_cut_hist(ctx, run[i].slot.get(), W, H, i == 8 ? 0 : 1);
    }
    EXPECT_EQ(run[8].slot->scene_cut_decision, 0u);
    EXPECT_EQ(run[9].slot->scene_cut_decision, 0u);
    scene_cut_hist_free(ctx);
}

namespace {

std::vector<std::pair<host_analysis*, void*>> host_calls;
uint32_t host_callback_decision = 0;

void host_callback(host_analysis* record, void* picture)
{
    host_calls.emplace_back(record, picture);
    record->decision = host_callback_decision;
    record->value |= 0x100;
}

}  // namespace

TEST(SceneCutHost, TheHintCutsAndTheCallbackHasTheLastWord)
{
    struct host_case {
        const char* name;
        uint32_t hint, decision;
        bool callback;
        uint32_t callback_decision;
        uint32_t want_decision, want_value;
    };
    const host_case cases[] = {
        {"hint alone", 0x5, 0, false, 0, 2, 0x5},
        {"no hint", 0x4, 0, false, 0, 0, 0x4},
        {"the host's own decision", 0x0, 7, false, 0, 7, 0x0},
        {"callback keeps the cut", 0x1, 0, true, 2, 2, 0x101},
        {"callback overrules the hint", 0x1, 0, true, 0, 0, 0x101},
        {"callback alone cuts", 0x0, 0, true, 2, 2, 0x100},
    };
    for (const host_case& c : cases) {
        SCOPED_TRACE(c.name);
        host_calls.clear();
        host_callback_decision = c.callback_decision;
        host_analysis record{};
        record.hint = c.hint;
        record.decision = c.decision;
        record.callback = c.callback ? host_callback : nullptr;
        test_slot slot(scene_a());
        scene_cut_host(&record, slot.slot.get());
        EXPECT_EQ(slot.slot->scene_cut_decision, c.want_decision);
        EXPECT_EQ(slot.slot->scene_cut_value, c.want_value);
        if (c.callback) {
            ASSERT_EQ(host_calls.size(), 1u);
            EXPECT_EQ(host_calls[0].first, &record);
            EXPECT_EQ(host_calls[0].second, slot.slot.get());
        }
    }
}
