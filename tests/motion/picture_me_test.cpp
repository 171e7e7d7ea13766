// Motion estimation of whole pictures: the vectors of translated content,
// every level's decisions against the predictions they imply, equivalent
// levels and kernel sets, bands, copies, given decisions and the per-picture
// results.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "motion/mb_analysis.h"
#include "motion/me_strategy.h"
#include "motion/motion_estimation.h"
#include "motion/motion_fixture.h"
#include "motion/vector_range.h"
#include "platform/task_crew.h"

using namespace motion_test;

namespace {

constexpr uint8_t F = mb_type::forward, B = mb_type::backward;

// Packs the level above the half-pel bit, the form the fixture and settings.performance take:
// level 16 with half-pel gives 33. check_picture gets the level back through me_level_of.
int32_t performance_of(int32_t level, bool halfpel) { return (level << 1) | (halfpel ? 1 : 0); }

// Compares raw bytes, so every field and any padding counts, not just the fields a test names. The
// sizes are compared first because memcmp reads a.size() records from both arrays.
bool records_equal(const std::vector<mb_info>& a, const std::vector<mb_info>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(mb_info)) == 0;
}

// cur's top field from ref's top field moved by (tx, 0) full pels, its
// bottom field from ref's bottom field moved by (bx, 0).
void fill_per_field(picture& cur, const picture& ref, int32_t tx, int32_t bx)
{
    // Only luma is written; chroma keeps what the picture already held. Each line is taken from
    // the same line of ref, so parity is kept and the two fields differ only in their horizontal
    // shift.
    for (int32_t y = 0; y < cur.height; ++y)
        for (int32_t x = 0; x < cur.width; ++x) {
            // Positions beyond the left or right edge repeat the edge pel: in a 128 wide picture
            // with tx = 4, x = 126 on an even line reads column 127.
            const int32_t sx = std::clamp(x + ((y & 1) ? bx : tx), 0, cur.width - 1);
            // at() has no const form, so the cast is needed even though ref is only read.
            cur.at(0, x, y) = const_cast<picture&>(ref).at(0, sx, y);
        }
}

// cur = ref plus noise of up to +-amplitude.
void add_noise(picture& cur, const picture& ref, int32_t amplitude)
{
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    // Runs over the whole storage, spare lines and chroma included, so cur and ref must have the
    // same dimensions and chroma format. With amplitude 4 the remainder is 0 to 8 and the noise -4
    // to 4; the clamp keeps the sum from wrapping in a byte.
    for (size_t i = 0; i < cur.storage.size(); ++i)
        cur.storage[i] =
            uint8_t(std::clamp(int32_t(ref.storage[i]) + int32_t(rng() % (2 * amplitude + 1)) - amplitude, 0, 255));
}

// Checks every record of the picture just estimated: I pictures intra; the
// prediction store holds the prediction that the MPEG-2 rules give for the
// recorded vectors, which stay inside the picture; a macroblock without
// motion compensation has zero vectors; and, where the level measures
// squared errors, a lowered activity is the error of that prediction.
void check_picture(fixture& f, const std::vector<mb_info>& analysed, const std::string& what)
{
    // The fatal assertions below leave only this function, at the first bad macroblock; a caller
    // that wants to stop as well has to ask HasFatalFailure.
    const motion_records* e = f.e();
    const picture_params& p = e->picture;
    // The activity check at the end applies only if this flag is set. Levels below 4 never set it;
    // from level 6 up, P pictures with frame_pred_frame_dct 0 clear it too, except at level 17. So
    // level 16 is checked in B pictures, but in P pictures only when frame_pred_frame_dct is 1.
    const int32_t level = me_level_of(e->settings.performance);
    const bool squared_errors =
        level >= 4 && !(level >= 6 && level != 17 && p.me_coding_type == PICTURE_P && p.frame_pred_frame_dct == 0);
    for (int32_t k = 0; k < f.mb_count(); ++k) {
        const mb_info& r = f.records[k];
        // Records lie in raster order: in a 96 wide picture, six macroblocks across, k = 7 is at
        // (16, 16).
        const int32_t x = 16 * (k % f.mb_width()), y = 16 * (k / f.mb_width());
        const std::string at = what + " mb " + std::to_string(k);
        if (p.me_coding_type == PICTURE_I) {
            ASSERT_EQ(r.macroblock_type, mb_type::intra) << at;
            ASSERT_EQ(f.p_records[k].macroblock_type, 0) << at;
            continue;
        }
        // An intra macroblock in a P or B picture has no prediction to compare.
        if (r.macroblock_type & mb_type::intra) continue;
        // A P picture has no backward reference. Type 0 means a prediction without motion
        // compensation, which must be the zero vector; the prediction itself is still compared
        // below.
        if (p.me_coding_type == PICTURE_P) {
            ASSERT_EQ(r.macroblock_type & B, 0) << at;
            if (r.macroblock_type == 0) {
                for (const auto& v : r.PMV[0][0]) ASSERT_EQ(v, 0) << at;
            }
        } else {
            // Intra records have already been skipped, so a B macroblock must use at least one
            // direction; with only the backward reference, the type must be exactly backward.
            ASSERT_NE(r.macroblock_type & (F | B), 0) << at;
            if (p.me_coding_type == PICTURE_B_BACKWARD_ONLY) {
                ASSERT_EQ(r.macroblock_type, B) << at;
            }
        }
        ASSERT_TRUE(r.motion_type == mb_motion::frame || r.motion_type == mb_motion::field) << at;
        // mv_range_check takes a pointer to a record it may write, and r is const, so it works on
        // a copy.
        mb_info copy = r;
        ASSERT_EQ(mv_range_check(&copy, x, y, f.cur.width, f.cur.height, p.picture_coding_type, PICTURE_FRAME, 1), 0u)
            << at;
        // Prediction is checked against the reconstructed references, not their sources, since a
        // decoder has only the former.
        const std::vector<uint8_t> expected =
            reference_prediction(f.fwd_rec, f.bwd_rec, r, x, y, p.me_coding_type, 1, 1);
        // Compares luma, Cb and Cr at once: 256 + 64 + 64 = 384 bytes in 4:2:0.
        ASSERT_EQ(0, std::memcmp(f.prediction_of(k), expected.data(), expected.size())) << at;
        if (squared_errors) {
            // The activity starts as the analysis value and may only go down to the prediction's
            // error. If the analysis gave 5000, an error of 3200 must leave 3200, while an error
            // of 7000 must leave 5000.
            const int64_t error = luma_sse(f.prediction_of(k), f.cur, x, y);
            ASSERT_EQ(int64_t(r.activity), std::min<int64_t>(analysed[k].activity, error)) << at;
        }
    }
}

// What analyse_mb gives every macroblock of the current picture.
std::vector<mb_info> analysed_records(fixture& f)
{
    // The results go into fresh records and not into f.records, so they remain available after the
    // search has changed the fixture's own. The current picture must be filled before this is
    // called.
    std::vector<mb_info> out(f.records.size());
    for (int32_t k = 0; k < f.mb_count(); ++k)
        analyse_mb(coding_view_of(f.e()), f.e()->kernels, &out[k], f.cur.planes[0], f.cur.planes[1], f.cur.planes[2], 16 * (k % f.mb_width()),
                   16 * (k / f.mb_width()), nullptr);
    return out;
}

}  // namespace

TEST(PictureMotionEstimation, TranslatedContentGetsItsVectorsAndFCodes)
{
    // Odd shifts appear only with half-pel search on, since a whole-pel search cannot reach them.
    // The pair 16 and -16 probes the asymmetric range of f_code 1, -16 to 15: 16 needs f_code 2,
    // but -16 still fits in 1.
    struct {
        int32_t dx, dy;  // half pels
        bool halfpel;
        int32_t f_h, f_v;  // what the vector itself needs
    } shifts[] = {{6, -4, false, 1, 1}, {-10, 6, false, 1, 1}, {3, -5, true, 1, 1},
                  {-7, 1, true, 1, 1},  {16, -6, false, 2, 1}, {-16, 15, true, 1, 1}};
    for (const int32_t level : {8, 11, 16, 17})
        for (const auto& s : shifts) {
            // The predictive search follows motion its neighbours have
            // found; from the first row it reaches only short distances.
            if (level == 17 && std::abs(s.dx) > 10) continue;
            fixture f(128, 96, performance_of(level, s.halfpel));
            // The content is moved from fwd_rec, the picture that predictions are made from, so
            // the right vector can give an exact match wherever the block does not touch clamped
            // edges.
            fill_translated(f.cur, f.fwd_rec, s.dx, s.dy);
            f.set_picture(PICTURE_P, 1);
            ASSERT_EQ(f.estimate(15, 15), 1);
            const std::string what =
                "level " + std::to_string(level) + " shift " + std::to_string(s.dx) + "," + std::to_string(s.dy);
            // Only the inner macroblocks of the 8 by 6 grid are checked. At the border the
            // translated content repeats edge pels, so another vector may match as well or better.
            for (int32_t row = 1; row < 5; ++row)
                for (int32_t col = 1; col < 7; ++col) {
                    const mb_info& r = f.records[row * 8 + col];
                    EXPECT_EQ(r.macroblock_type, F) << what << " mb " << col << "," << row;
                    EXPECT_EQ(r.PMV[0][0][0], s.dx) << what << " mb " << col << "," << row;
                    EXPECT_EQ(r.PMV[0][0][1], s.dy) << what << " mb " << col << "," << row;
                }
            // The f_codes are the smallest whose range, -8 << f to
            // (8 << f) - 1 half pels, holds every vector found.
            int32_t need[2] = {1, 1};
            // Component 0 is horizontal and 1 vertical, and records without forward prediction do
            // not count. A vector of 16 lies outside -16 to 15, so need goes from 1 to 2, whose
            // range is -32 to 31.
            for (const mb_info& r : f.records)
                for (int t = 0; t < 2 && (r.macroblock_type & F); ++t)
                    while (r.PMV[0][0][t] < -(8 << need[t]) || r.PMV[0][0][t] > (8 << need[t]) - 1) ++need[t];
            // At least, not equal: a border macroblock may have picked a longer vector than the
            // shift. The picture's f_codes must then match need exactly.
            EXPECT_GE(need[0], s.f_h) << what;
            EXPECT_GE(need[1], s.f_v) << what;
            EXPECT_EQ(f.e()->picture.picture_f_codes[0], need[0]) << what;
            EXPECT_EQ(f.e()->picture.picture_f_codes[1], need[1]) << what;
        }

    // MPEG-1 has one forward f_code: the larger of the two.
    fixture mpeg1(128, 96, performance_of(16, false));
    mpeg1.e()->mpeg2_flag = 0;
    // The vertical shift of 16 half pels needs f_code 2 while the horizontal shift of 2 needs only
    // 1. Equal codes of at least 2 therefore show that the larger was used for both.
    fill_translated(mpeg1.cur, mpeg1.fwd_rec, 2, 16);
    mpeg1.set_picture(PICTURE_P, 1);
    mpeg1.estimate(15, 15);
    EXPECT_EQ(mpeg1.e()->picture.picture_f_codes[0], mpeg1.e()->picture.picture_f_codes[1]);
    EXPECT_GE(mpeg1.e()->picture.picture_f_codes[0], 2);
}

TEST(PictureMotionEstimation, FieldsMovingApartGetFieldVectors)
{
    for (const int32_t level : {11, 16}) {
        fixture f(128, 96, performance_of(level, false));
        // The shifts are in full pels and the vectors in half pels, so 4 and -4 must come back as
        // 8 for the top field and -8 for the bottom field.
        fill_per_field(f.cur, f.fwd_rec, 4, -4);
        // frame_pred_frame_dct must be 0 here, because 1 allows frame prediction only.
        f.set_picture(PICTURE_P, 0);
        f.estimate(15, 15);
        for (int32_t row = 1; row < 5; ++row)
            for (int32_t col = 1; col < 7; ++col) {
                const mb_info& r = f.records[row * 8 + col];
                const std::string at = "level " + std::to_string(level) + " mb " + std::to_string(row * 8 + col);
                EXPECT_EQ(r.macroblock_type, F) << at;
                EXPECT_EQ(r.motion_type, mb_motion::field) << at;
                EXPECT_EQ(r.PMV[0][0][0], 8) << at;
                EXPECT_EQ(r.PMV[1][0][0], -8) << at;
                EXPECT_EQ(r.PMV[0][0][1], 0) << at;
                EXPECT_EQ(r.PMV[1][0][1], 0) << at;
                // Each field moved within its own parity, so the top field must select the
                // reference's top field (0) and the bottom field its bottom field (1).
                EXPECT_EQ(r.motion_vertical_field_select[0][0], 0) << at;
                EXPECT_EQ(r.motion_vertical_field_select[1][0], 1) << at;
            }
    }
}

TEST(PictureMotionEstimation, EveryLevelDecidesWhatItsPredictionsShow)
{
    enum content { moving, fields_apart, half_pel_with_noise };
    for (int32_t level = 0; level < 32; ++level)
        for (const bool halfpel : {false, true})
            for (const content kind : {moving, fields_apart, half_pel_with_noise}) {
                fixture f(96, 64, performance_of(level, halfpel), true, 2);
                // Progressive content moves as a whole, interlaced content
                // per field; content moved by half a pel, with noise, leaves
                // whole-pel vectors hardly better than the zero vector.
                const int32_t frame_pred = kind == fields_apart ? 0 : level & 1;
                if (kind == moving)
                    fill_translated(f.cur, f.fwd_rec, 5, -3);
                else if (kind == fields_apart)
                    fill_per_field(f.cur, f.fwd_rec, 3, -2);
                else {
                    // The half-pel shift goes into a picture of its own, because add_noise reads a
                    // finished picture and writes cur from it.
                    picture moved(96, 64, 1);
                    fill_translated(moved, f.fwd_rec, 1, 1);
                    add_noise(f.cur, moved, 4);
                }
                // One analysis serves all four picture types, since the current picture does not
                // change between them.
                const std::vector<mb_info> analysed = analysed_records(f);
                const std::string what = "level " + std::to_string(level) + (halfpel ? " half-pel" : "") + " content " +
                                         std::to_string(kind);
                for (const int32_t type : {PICTURE_I, PICTURE_P, PICTURE_B, PICTURE_B_BACKWARD_ONLY}) {
                    f.set_picture(type, frame_pred, 2);
                    f.e()->picture.b_run_index = 1;
                    ASSERT_EQ(f.estimate(7, 7, 7, 7), 1);
                    check_picture(f, analysed, what + " type " + std::to_string(type));
                    // An assertion in check_picture ends only that call. Without this return, one
                    // fault would be reported again for many of the following levels and contents.
                    if (HasFatalFailure()) return;
                }
            }
}

TEST(PictureMotionEstimation, EquivalentLevelsAndKernelSetsGiveIdenticalRecords)
{
    const auto run = [](int32_t level, bool halfpel, int32_t frame_pred, bool sse2) {
        // Each run builds its own fixture, so two runs differ only in their arguments and nothing
        // is carried over from an earlier level or kernel set.
        fixture f(96, 64, performance_of(level, halfpel), sse2, 2);
        fill_translated(f.cur, f.fwd_rec, -3, 5);
        std::vector<mb_info> all;
        for (const int32_t type : {PICTURE_P, PICTURE_B}) {
            f.set_picture(type, frame_pred, 2);
            f.estimate(7, 7, 7, 7);
            // The records are copied out after each picture because the B picture's search
            // overwrites those of the P picture.
            all.insert(all.end(), f.records.begin(), f.records.end());
        }
        return all;
    };
    // Each inner list holds levels that must give identical records. Level 17, the predictive
    // search, and levels 4 to 9 belong to no list; only the comparison of kernel sets below covers
    // them here.
    const std::vector<std::vector<int32_t>> classes = {
        {0, 1}, {2, 3}, {10, 11}, {12, 13}, {14, 15}, {16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}};
    for (const bool halfpel : {false, true})
        for (const int32_t frame_pred : {1, 0}) {
            for (const auto& levels : classes) {
                // The first level of a class stands for all of it: if each other level equals it,
                // they all equal each other.
                const std::vector<mb_info> first = run(levels[0], halfpel, frame_pred, true);
                for (size_t i = 1; i < levels.size(); ++i)
                    EXPECT_TRUE(records_equal(first, run(levels[i], halfpel, frame_pred, true)))
                        << "levels " << levels[0] << " and " << levels[i];
            }
            // Covers every level, so a kernel used by just one of them is still compared with its
            // portable counterpart.
            for (int32_t level = 0; level < 32; ++level)
                EXPECT_TRUE(
                    records_equal(run(level, halfpel, frame_pred, true), run(level, halfpel, frame_pred, false)))
                    << "portable and SSE2 kernels at level " << level;
        }
}

TEST(PictureMotionEstimation, BandsSplitTheRows)
{
    // Two macroblock rows on eight threads: bands 0 and 1 take a row each and
    // the others are empty, so the result is that of two bands.
    const auto run = [](int32_t threads) {
        fixture f(96, 32, performance_of(11, true), true, threads);
        fill_translated(f.cur, f.fwd_rec, 4, 2);
        f.set_picture(PICTURE_P, 0);
        f.estimate(7, 7);
        if (threads == 8) {
            EXPECT_EQ(f.e()->motion.bands[0].end_line, 16);
            EXPECT_EQ(f.e()->motion.bands[1].first_line, 16);
            EXPECT_EQ(f.e()->motion.bands[1].end_line, 32);
            for (int i = 2; i < 8; ++i) EXPECT_EQ(f.e()->motion.bands[i].first_line, 32);
        }
        return f.records;
    };
    EXPECT_TRUE(records_equal(run(2), run(8)));

    // Workers persist between pictures and give the same records again.
    fixture f(96, 96, performance_of(16, true), true, 3);
    fill_translated(f.cur, f.fwd_rec, -4, 6);
    f.set_picture(PICTURE_P, 1);
    f.estimate(7, 7);
    // A copy, because the second estimate writes into the same records. The band checks below
    // follow from 96 lines over three bands: 32 lines each, or two macroblock rows.
    const std::vector<mb_info> first = f.records;
    EXPECT_EQ(f.e()->motion.bands[1].first_line, 32);
    EXPECT_EQ(f.e()->motion.bands[2].end_line, 96);
    f.estimate(7, 7);
    EXPECT_TRUE(records_equal(first, f.records));
}

// With crew threads the rows of the bands run as a wavefront whose stages any
// thread may take: the records, predictions, P summaries, sums and f_codes
// are those of the bands one after the other, whatever the crew's size. The
// picture's cost is uneven (busy motion above, a flat still part below), so
// that the threads take the rows in a different order from picture to
// picture; level 17 reads the upper-right neighbour's search.
TEST(PictureMotionEstimation, TheWavefrontGivesWhatTheBandsGiveInTurn)
{
    struct outcome {
        std::vector<mb_info> records;
        std::vector<uint8_t> prediction;
        // The P summaries are kept as raw bytes, so a vector comparison covers each of their
        // fields.
        std::vector<uint8_t> summaries;
        std::vector<int64_t> stats;
        std::vector<int32_t> f_codes;
        bool operator==(const outcome& o) const
        {
            return records_equal(records, o.records) && prediction == o.prediction && summaries == o.summaries &&
                   stats == o.stats && f_codes == o.f_codes;
        }
    };
    const auto run = [](int32_t level, int32_t crew_threads) {
        // 320 by 288 is 20 by 18 macroblocks. Eighteen rows do not divide evenly among four bands,
        // so bands of unequal height are exercised too.
        fixture f(320, 288, performance_of(level, true), true, 4);
        // With 0 the crew is never started, which gives the reference result of the bands run in
        // turn.
        if (crew_threads > 0) {
            EXPECT_EQ(crew_start(&f.e()->pipeline.crew, crew_threads), crew_threads);
        }
        fill_translated(f.cur, f.fwd_rec, 9, -5);
        for (int32_t y = 200; y < f.cur.height; ++y)
            for (int32_t x = 0; x < f.cur.width; ++x) f.cur.at(0, x, y) = uint8_t(90 + (x / 64) * 8);
        outcome o;
        for (const int32_t type : {PICTURE_P, PICTURE_B, PICTURE_B}) {
            // The P picture uses frame prediction only and the B pictures allow field prediction,
            // so both ways run under the wavefront. Two B pictures in a row also show anything
            // left over from the picture before.
            f.set_picture(type, type == PICTURE_P ? 1 : 0);
            f.estimate(15, 15, 15, 15);
            o.records.insert(o.records.end(), f.records.begin(), f.records.end());
            o.prediction.insert(o.prediction.end(), f.prediction.begin(), f.prediction.end());
            const auto* summaries = reinterpret_cast<const uint8_t*>(f.p_records.data());
            o.summaries.insert(o.summaries.end(), summaries, summaries + f.p_records.size() * sizeof(mb_P_info));
            o.stats.insert(o.stats.end(), f.e()->motion.me_stats, std::end(f.e()->motion.me_stats));
            o.f_codes.insert(o.f_codes.end(), f.e()->picture.picture_f_codes, f.e()->picture.picture_f_codes + 4);
        }
        return o;
    };
    for (const int32_t level : {16, 17}) {
        const outcome alone = run(level, 0);
        // The crew sizes lie below and above the four bands, with 1 as the smallest crew that is
        // started at all.
        for (const int32_t threads : {1, 3, 9}) EXPECT_TRUE(run(level, threads) == alone) << level << ", " << threads;
    }
}

TEST(PictureMotionEstimation, PerPictureResultsStartFromZero)
{
    fixture f(128, 96, performance_of(16, false), true, 2);
    fill_translated(f.cur, f.fwd_rec, 16, 0);
    f.set_picture(PICTURE_P, 1);
    f.estimate(15, 15);
    // Copied out because the next estimate writes the same array. Sums that were not cleared first
    // would come out larger the second time.
    const std::vector<int64_t> stats(f.e()->motion.me_stats, f.e()->motion.me_stats + 4);
    EXPECT_EQ(f.e()->picture.picture_f_codes[0], 2);
    f.estimate(15, 15);
    EXPECT_EQ(stats, std::vector<int64_t>(f.e()->motion.me_stats, f.e()->motion.me_stats + 4));

    // A later picture with small motion gets small f_codes again.
    fill_translated(f.cur, f.fwd_rec, 2, 0);
    f.set_picture(PICTURE_P, 1);
    f.estimate(15, 15);
    EXPECT_EQ(f.e()->picture.picture_f_codes[0], 1);
    // In a P picture each macroblock is either intra or predicted from one direction, so the two
    // sums together must account for every record's activity exactly once.
    int64_t activity = 0;
    for (const mb_info& r : f.records) activity += r.activity;
    EXPECT_EQ(f.e()->motion.me_stats[ME_STAT_ONE_DIRECTION_ACTIVITY] + f.e()->motion.me_stats[ME_STAT_INTRA_ACTIVITY],
              activity);
}

// What the coding-front hooks saw of one picture: the calls, and each
// macroblock's prediction entry as it stood when its front was asked for.
struct front_log {
    bool accept = true;
    int32_t drops = 0, begins = 0, ends = 0;
    int32_t entry_bytes = 0;
    const fixture* f = nullptr;
    // Both vectors must be sized to the macroblock count before the hooks run, since prepare
    // indexes them without a check.
    std::vector<int32_t> prepared;             // per macroblock
    std::vector<std::vector<uint8_t>> entries;  // per macroblock, at its prepare
};

front_log& log_of(void* user) { return *static_cast<front_log*>(user); }

// The hooks keep a pointer to log, so it must stay in place for as long as they may be called. The
// functions capture nothing and reach the log only through user.
me_front_hooks hooks_logging_into(front_log& log)
{
    me_front_hooks h{};
    h.begin = [](void* user) {
        ++log_of(user).begins;
        return log_of(user).accept;
    };
    h.prepare = [](void* user, int32_t column, int32_t row) {
        front_log& log = log_of(user);
        const int32_t k = row * log.f->mb_width() + column;
        ++log.prepared[k];
        const uint8_t* entry = log.f->prediction_of(k);
        // Takes a copy at the time of the call. Comparing it later with the finished store shows
        // whether the prediction was already complete when the front was asked for.
        log.entries[k].assign(entry, entry + log.entry_bytes);
    };
    h.end = [](void* user) { ++log_of(user).ends; };
    h.drop = [](void* user) { ++log_of(user).drops; };
    h.user = &log;
    return h;
}

// The fronts the driver installs: every picture drops the records' old
// fronts; a searched picture whose begin accepts has each macroblock
// prepared once, after its prediction is in the store, then ends; a refused
// begin and a copy prepare nothing.
TEST(PictureMotionEstimation, CodingFrontHooksFollowEachMacroblock)
{
    // The last number is the copy direction, 0 for a searched picture. The cases cover one band,
    // several bands, a begin that returns false, and a copy.
    const struct {
        const char* what;
        bool accept;
        int32_t bands;
        int32_t copy_direction;
    } cases[] = {{"one band", true, 1, 0}, {"three bands", true, 3, 0}, {"refused", false, 2, 0}, {"copy", true, 2, 1}};
    for (const auto& c : cases) {
        fixture f(128, 96, performance_of(16, true), true, c.bands);
        fill_translated(f.cur, f.fwd_rec, 5, -3);
        f.set_picture(PICTURE_P, 1);
        f.e()->numbering.copy_direction = c.copy_direction;
        front_log log;
        log.accept = c.accept;
        log.f = &f;
        log.entry_bytes = f.e()->geometry.blocks_per_mb * 64;
        log.prepared.assign(size_t(f.mb_count()), 0);
        log.entries.assign(size_t(f.mb_count()), {});
        // The fixture's context has no fronts and estimate() offers no way to add them, so this
        // test installs the hooks and calls motion_estimate_picture itself.
        me_context context = f.context();
        context.fronts = hooks_logging_into(log);
        // A known pattern in the store exposes a prepare that comes too early: its copy would
        // still hold 0x5A where the finished entry holds the prediction.
        std::fill(f.prediction.begin(), f.prediction.end(), uint8_t(0x5A));
        ASSERT_EQ(motion_estimate_picture(f.e()->motion, context, f.e()->picture.picture_f_codes, f.pred_planes,
                                          f.records.data(), 15, 15, 1, 1, 0, 0),
                  1)
            << c.what;

        const bool searched = c.copy_direction == 0;
        const bool made = searched && c.accept;
        EXPECT_EQ(log.drops, 1) << c.what;
        EXPECT_EQ(log.begins, searched ? 1 : 0) << c.what;
        EXPECT_EQ(log.ends, made ? 1 : 0) << c.what;
        for (int32_t k = 0; k < f.mb_count(); ++k) {
            // Checked before the entries, because a macroblock that was never prepared has an
            // empty copy.
            ASSERT_EQ(log.prepared[k], made ? 1 : 0) << c.what << " mb " << k;
            if (!made) continue;
            const uint8_t* entry = f.prediction_of(k);
            EXPECT_EQ(log.entries[k], std::vector<uint8_t>(entry, entry + log.entry_bytes)) << c.what << " mb " << k;
        }
    }
}

TEST(PictureMotionEstimation, CopyPicturesPredictTheirOwnVectors)
{
    for (const int32_t frame_pred : {0, 1})
        for (const int32_t direction : {1, 2}) {
            fixture f(96, 64, performance_of(11, true));
            f.set_picture(direction == 1 ? PICTURE_P : PICTURE_B, frame_pred);
            f.e()->numbering.copy_direction = direction;
            ASSERT_EQ(f.estimate(7, 7, 7, 7), 1);
            // A forward copy has only the two forward f_codes to check; a backward copy is checked
            // in all four, the unused forward pair included.
            for (int i = 0; i < (direction == 1 ? 2 : 4); ++i) EXPECT_EQ(f.e()->picture.picture_f_codes[i], 1);
            for (int32_t k = 0; k < f.mb_count(); ++k) {
                const mb_info& r = f.records[k];
                const int32_t row = k / f.mb_width();
                EXPECT_EQ(r.macroblock_type, direction == 1 ? F : B);
                if (frame_pred) {
                    EXPECT_EQ(r.motion_type, mb_motion::frame);
                    continue;
                }
                // topfirst set: the forward copy repeats the reference's
                // bottom field, the backward copy its top field.
                EXPECT_EQ(r.motion_type, mb_motion::field);
                // The second index of PMV and of the field select is the direction: 0 forward, 1
                // backward.
                const int s = direction == 1 ? 0 : 1;
                if (direction == 1) {
                    EXPECT_EQ(r.motion_vertical_field_select[0][s], 1);
                    EXPECT_EQ(r.motion_vertical_field_select[1][s], 1);
                    // The small vertical offset makes up for taking a field from the other parity.
                    // The top row has 0 because a vector pointing up would leave the picture; in
                    // the backward copy the same holds for row 3, the last of the four, with
                    // vectors pointing down.
                    EXPECT_EQ(r.PMV[0][s][1], row == 0 ? 0 : -1);
                } else {
                    EXPECT_EQ(r.motion_vertical_field_select[0][s], 0);
                    EXPECT_EQ(r.PMV[1][s][1], row == 3 ? 0 : 3);
                }
            }
            if (direction != 1) continue;
            // The P copy's reconstruction is the prediction of its vectors,
            // as every decoder forms it, and it is the newest P summary.
            picture recon(96, 64, 1);
            // Copies the store's entries into the planes of a new picture, so the comparison below
            // covers both the predictions and where each entry is placed.
            me_copy_predictions(f.e()->geometry, f.pred_planes, recon.planes);
            for (int32_t k = 0; k < f.mb_count(); ++k) {
                const int32_t x = 16 * (k % f.mb_width()), y = 16 * (k / f.mb_width());
                const std::vector<uint8_t> p =
                    reference_prediction(f.fwd_rec, f.bwd_rec, f.records[k], x, y, PICTURE_P, 1, 1);
                // An entry holds 16 luma lines of 16 bytes, then Cb from byte 256 and Cr from byte
                // 320, each 8 lines of 8.
                for (int32_t j = 0; j < 16; ++j)
                    ASSERT_EQ(0, std::memcmp(&recon.at(0, x, y + j), p.data() + 16 * j, 16)) << k;
                for (int32_t j = 0; j < 8; ++j) {
                    ASSERT_EQ(0, std::memcmp(&recon.at(1, x / 2, y / 2 + j), p.data() + 256 + 8 * j, 8)) << k;
                    ASSERT_EQ(0, std::memcmp(&recon.at(2, x / 2, y / 2 + j), p.data() + 320 + 8 * j, 8)) << k;
                }
                EXPECT_EQ(f.p_records[k].macroblock_type, F);
                EXPECT_EQ(f.p_records[k].motion_type, f.records[k].motion_type);
            }
        }
}

TEST(PictureMotionEstimation, GivenDecisionsAreKept)
{
    fixture f(96, 64, performance_of(16, true));
    fill_translated(f.cur, f.fwd_rec, 4, 4);
    for (mb_info& r : f.records) {
        r = mb_info{};
        r.mb_flags = MB_FLAG_GIVEN;
        // The pattern bit is set on purpose: the estimate must keep the given prediction but clear
        // this bit, as the check for plain F below shows.
        r.macroblock_type = F | mb_type::pattern;
        r.motion_type = mb_motion::frame;
        // The given vector (-2, 2) differs from the content's real motion (4, 4), so a search that
        // ran anyway would replace it and be noticed.
        r.PMV[0][0][0] = -2;
        r.PMV[0][0][1] = 2;
        r.dct_type = 1;
        // An arbitrary value that must survive unchanged; here it is neither analysed again nor
        // lowered to the prediction's error.
        r.activity = 12345;
    }
    f.records[3].macroblock_type = mb_type::intra;
    // frame_pred_frame_dct has to be 0, because MPEG-2 allows the given dct_type 1 only then.
    f.set_picture(PICTURE_P, 0);
    f.estimate(7, 7);
    for (int32_t k = 0; k < f.mb_count(); ++k) {
        const mb_info& r = f.records[k];
        EXPECT_EQ(r.macroblock_type, k == 3 ? mb_type::intra : F);
        EXPECT_EQ(r.activity, 12345u);
        EXPECT_EQ(r.dct_type, 1);
        if (k == 3) continue;
        EXPECT_EQ(r.PMV[0][0][0], -2);
        EXPECT_EQ(r.PMV[0][0][1], 2);
        const int32_t x = 16 * (k % f.mb_width()), y = 16 * (k / f.mb_width());
        // Keeping the decisions does not skip the prediction: the store must still be filled,
        // using the given vector and not the best one.
        const std::vector<uint8_t> p = reference_prediction(f.fwd_rec, f.bwd_rec, r, x, y, PICTURE_P, 1, 1);
        EXPECT_EQ(0, std::memcmp(f.prediction_of(k), p.data(), p.size()));
    }
    EXPECT_EQ(f.e()->picture.picture_f_codes[0], 1);
}

TEST(PictureMotionEstimation, HugeThresholdsMakeEveryMacroblockFlat)
{
    for (const int32_t level : {0, 5, 9, 16, 17}) {
        fixture f(96, 64, performance_of(level, true));
        // The largest threshold makes every macroblock count as flat. None may then become intra,
        // and the predictions chosen must still pass check_picture.
        f.e()->settings.search_thresholds[0] = INT32_MAX;
        fill_translated(f.cur, f.fwd_rec, 4, 4);
        const std::vector<mb_info> analysed = analysed_records(f);
        for (const int32_t type : {PICTURE_P, PICTURE_B}) {
            f.set_picture(type, 0);
            f.estimate(7, 7, 7, 7);
            check_picture(f, analysed, "level " + std::to_string(level));
            for (const mb_info& r : f.records) EXPECT_NE(r.macroblock_type, mb_type::intra);
        }
    }
}

TEST(PictureMotionEstimation, FieldPicturesAreNotSearched)
{
    fixture f(96, 64, performance_of(11, true));
    f.set_picture(PICTURE_P, 0, 3);
    f.e()->picture.picture_structure = PICTURE_TOP_FIELD;
    // A marker value in every record, so that any write to the type by the estimate would show.
    for (mb_info& r : f.records) r.macroblock_type = 0xEE;
    // The capture has to start before the estimate. The call still returns 1 and sets the f_codes
    // to 1, so only the printed text tells that no search took place.
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.estimate(7, 7), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FIELD_PICTURE : UNSUPPORTED");
    for (const mb_info& r : f.records) EXPECT_EQ(r.macroblock_type, 0xEE);
    EXPECT_EQ(f.e()->picture.picture_f_codes[0], 1);
}

TEST(MotionEstimationParts, FCodesFieldScalesAndHalfSums)
{
    // Pairs on both sides of a limit: code f reaches up to (8 << f) - 1, so 15 still gives 1 and
    // 16 gives 2, while 1023, 2047 and 4095 are the last values of codes 7, 8 and 9.
    const int32_t thresholds[][2] = {{0, 1}, {15, 1}, {16, 2}, {31, 2}, {32, 3}, {1023, 7}, {2047, 8}, {4095, 9}};
    for (const auto& t : thresholds) EXPECT_EQ(f_code_from_range(t[0]), t[1]) << t[0];

    fixture f(96, 64, performance_of(11, true));
    f.set_picture(PICTURE_P, 0);
    f.e()->picture.b_run_length = 0;
    // A P picture has no backward reference, so the backward entries, at 2, 3, 6 and 7, must be 0.
    me_field_scales(f.e()->motion, coding_view_of(f.e()));
    EXPECT_EQ((std::vector<int32_t>(f.e()->motion.field_scale, f.e()->motion.field_scale + 8)),
              (std::vector<int32_t>{512, 171, 0, 0, 128, 384, 0, 0}));
    f.set_picture(PICTURE_B, 0);
    f.e()->picture.b_run_length = 2;
    f.e()->picture.b_run_index = 1;
    f.e()->settings.topfirst = 0;
    // The expected values are ratios in 256ths, rounded. From D = 4 come 205 (4/5), 341 (4/3), 320
    // (5/4) and 192 (3/4); from E = 2 come 512 (2/1), 171 (2/3), 128 (1/2) and 384 (3/2).
    me_field_scales(f.e()->motion, coding_view_of(f.e()));
    // D = 4, E = 2, bottom field first.
    EXPECT_EQ((std::vector<int32_t>(f.e()->motion.field_scale, f.e()->motion.field_scale + 8)),
              (std::vector<int32_t>{205, 341, 512, 171, 320, 192, 128, 384}));

    uint8_t block[16 * 16];
    for (int j = 0; j < 16; ++j) std::memset(block + 16 * j, j & 1 ? 10 : 1, 16);
    uint16_t upper, lower;
    mb_half_sums(block, 16, true, &upper, &lower);
    EXPECT_EQ(upper, 128);
    EXPECT_EQ(lower, 1280);
    mb_half_sums(block, 16, false, &upper, &lower);
    EXPECT_EQ(upper, 8 * 88);
    EXPECT_EQ(lower, 8 * 88);
    EXPECT_TRUE(mb_half_sums_are_fields(0, PICTURE_FRAME));
    EXPECT_FALSE(mb_half_sums_are_fields(1, PICTURE_FRAME));
}
