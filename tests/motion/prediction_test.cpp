// Motion-compensated prediction against predictions written from the
// MPEG-2 rules in the test, and the clamped predictors of the decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernel_table.h"
#include "motion/halfpel_pred.h"
#include "motion/motion_fixture.h"
#include "motion/prediction.h"
#include "motion/vector_range.h"

using namespace motion_test;

namespace {

// Checks whole predicted macroblocks against the MPEG-2 rules, and the parts they rest on
// (half-pel rounding, dual-prime derivation, clamping, range checks) against worked values. A
// macroblock is described by an mb_info record, which formed() turns into one flat buffer of luma,
// Cb and Cr that compares directly with reference_prediction. Clamped and plain predictors both
// run through predict_with, so they see the same arguments. The captured warning text is shared at
// file scope and is cleared before the call whose warning is checked.
constexpr int32_t W = 64, H = 64;

// Holds the format string of the latest warning, not the formatted message: capture_warning
// ignores its variable arguments, and its signature has no place for storage owned by a test.
std::string last_warning;
void capture_warning(const char* format, ...) { last_warning = format; }

// pmv is indexed by vector (first, second), direction (forward, backward) and component
// (horizontal, vertical), in half pels. backward_frame therefore puts its (9, -6) in pmv[0][1].
struct prediction_case {
    const char* name;
    int32_t chroma_format;
    int32_t me_coding_type;
    uint8_t macroblock_type;
    uint8_t motion_type;
    int16_t pmv[2][2][2];
    // Indexed by vector and direction; 1 picks the bottom reference field. {{1, 0}, {0, 0}}
    // predicts the top field from the bottom one and the bottom field from the top one.
    uint8_t select[2][2];
    int16_t dmv[2];
    int32_t top_field_first;
    int32_t x, y;
};

mb_info record_of(const prediction_case& c)
{
    mb_info r{};
    r.macroblock_type = c.macroblock_type;
    r.motion_type = c.motion_type;
    std::memcpy(r.PMV, c.pmv, sizeof r.PMV);
    std::memcpy(r.motion_vertical_field_select, c.select, sizeof r.motion_vertical_field_select);
    r.dmvector[0] = c.dmv[0];
    r.dmvector[1] = c.dmv[1];
    return r;
}

// Luma takes 256 bytes, then come Cb and Cr at 8 bytes a row: 4:2:0 gives 256 + 64 + 64 = 384 with
// Cr at 320, 4:2:2 gives 512 with Cr at 384. reference_prediction has to use the same layout.
std::vector<uint8_t> formed(fixture& f, const mb_info& r, int32_t x, int32_t y, int32_t me_coding_type,
                            int32_t top_field_first)
{
    f.e()->picture.pic_top_field_first = top_field_first;
    const int32_t chroma_rows = f.e()->settings.chroma_format == 1 ? 8 : 16;
    // 0x5A marks bytes the prediction did not write; the unknown-type and intra checks rely on
    // this value.
    std::vector<uint8_t> out(256 + 16 * chroma_rows, 0x5A);
    uint8_t* dst[3] = {out.data(), out.data() + 256, out.data() + 256 + 8 * chroma_rows};
    const me_context context = f.context();
    form_predictions(&context, f.fwd_rec.planes, f.bwd_rec.planes, dst, W, x, y, me_coding_type, PICTURE_FRAME, 0, &r);
    return out;
}

constexpr uint8_t F = mb_type::forward, B = mb_type::backward;
constexpr uint8_t FRAME = mb_motion::frame, FIELD = mb_motion::field, DUAL = mb_motion::dual_prime;

// Positions of 16 or more and small vectors keep the reads inside the 64 by 64 reference, so no
// case depends on edge handling. no_mc_p has no forward bit, which in a P picture means forward
// prediction with a zero vector.
const prediction_case cases[] = {
    // Luma at (x + 1, y - 1) with both half pels; chroma (1, 0) after the
    // truncating halving: horizontal half pel only.
    {"frame_hv_negative", 1, PICTURE_P, F, FRAME, {{{3, -1}, {0, 0}}, {{0, 0}, {0, 0}}}, {}, {}, 1, 16, 16},
    // dy = -3: chroma -1, a row above with a vertical half pel.
    {"frame_chroma_minus_one", 1, PICTURE_P, F, FRAME, {{{-5, -3}, {0, 0}}, {{0, 0}, {0, 0}}}, {}, {}, 1, 32, 16},
    {"frame_422", 2, PICTURE_P, F, FRAME, {{{-7, 5}, {0, 0}}, {{0, 0}, {0, 0}}}, {}, {}, 1, 16, 32},
    {"no_mc_p", 1, PICTURE_P, 0, FRAME, {}, {}, {}, 1, 16, 16},
    {"backward_frame", 1, PICTURE_B, B, FRAME, {{{0, 0}, {9, -6}}, {{0, 0}, {0, 0}}}, {}, {}, 1, 16, 16},
    {"bidirectional_frame", 1, PICTURE_B, F | B, FRAME, {{{-3, 7}, {5, -1}}, {{0, 0}, {0, 0}}}, {}, {}, 1, 16, 16},
    // Field verticals in frame units: -1 is -1 field half pel, 3 is +1.
    {"field_opposite_parity",
     1,
     PICTURE_P,
     F,
     FIELD,
     {{{1, -1}, {0, 0}}, {{-2, 3}, {0, 0}}},
     {{1, 0}, {0, 0}},
     {},
     1,
     16,
     16},
    {"field_same_parity_odd",
     1,
     PICTURE_P,
     F,
     FIELD,
     {{{-3, -6}, {0, 0}}, {{5, 10}, {0, 0}}},
     {{0, 0}, {1, 0}},
     {},
     1,
     32,
     32},
    {"field_422", 2, PICTURE_P, F, FIELD, {{{3, -5}, {0, 0}}, {{-1, 7}, {0, 0}}}, {{1, 0}, {0, 0}}, {}, 1, 16, 16},
    {"bidirectional_field",
     1,
     PICTURE_B,
     F | B,
     FIELD,
     {{{2, 4}, {-3, -2}}, {{1, -6}, {6, 2}}},
     {{0, 1}, {1, 0}},
     {},
     1,
     16,
     16},
    {"dual_prime_tff", 1, PICTURE_P, F, DUAL, {{{4, 4}, {0, 0}}, {{0, 0}, {0, 0}}}, {}, {1, -1}, 1, 16, 16},
    {"dual_prime_bff", 1, PICTURE_P, F, DUAL, {{{-5, -6}, {0, 0}}, {{0, 0}, {0, 0}}}, {}, {-1, 1}, 0, 32, 16},
    {"dual_prime_422", 2, PICTURE_P, F, DUAL, {{{3, 2}, {0, 0}}, {{0, 0}, {0, 0}}}, {}, {0, 1}, 1, 16, 16},
};

}  // namespace

TEST(FormPredictions, MatchesTheMpegPredictionRules)
{
    for (const prediction_case& c : cases) {
        fixture f(W, H, 2 * 16, true, 1, c.chroma_format);
        const mb_info r = record_of(c);
        EXPECT_EQ(formed(f, r, c.x, c.y, c.me_coding_type, c.top_field_first),
                  reference_prediction(f.fwd_rec, f.bwd_rec, r, c.x, c.y, c.me_coding_type, c.top_field_first,
                                       c.chroma_format))
            << c.name;
    }
}

// Vectors lie between -11 and 11 half pels and macroblocks at 16 or 32, so a frame prediction
// starts no lower than 16 - 6 = 10 and ends before 32 + 16 + 6 = 54, inside the 64-pel plane. The
// fixed seed makes a reported case number reproducible; an added draw shifts the cases after it.
TEST(FormPredictions, MatchesTheRulesForRandomVectors)
{
    std::mt19937 rng(11);
    const uint8_t modes[3] = {F, B, F | B};
    for (int32_t chroma_format : {1, 2}) {
        fixture f(W, H, 2 * 16, true, 1, chroma_format);
        for (int n = 0; n < 600; ++n) {
            mb_info r{};
            const int32_t x = 16 * int32_t(1 + rng() % 2), y = 16 * int32_t(1 + rng() % 2);
            // The cast precedes the subtraction because rng() is unsigned: a draw of 0 becomes
            // -11, 22 becomes 11.
            const auto v = [&]() { return int16_t(int32_t(rng() % 23) - 11); };
            r.motion_type = uint8_t(1 + rng() % 3);
            // MPEG-2 has dual prime in P pictures only, so it is tied to F; a backward bit would
            // make the type below PICTURE_B.
            r.macroblock_type = r.motion_type == DUAL ? F : modes[rng() % 3];
            for (auto& a : r.PMV)
                for (auto& b : a)
                    for (auto& t : b) t = v();
            for (auto& a : r.motion_vertical_field_select)
                for (auto& s : a) s = uint8_t(rng() % 2);
            r.dmvector[0] = int16_t(int32_t(rng() % 3) - 1);
            r.dmvector[1] = int16_t(int32_t(rng() % 3) - 1);
            const int32_t type = (r.macroblock_type & B) ? PICTURE_B : PICTURE_P;
            const int32_t tff = int32_t(rng() % 2);
            ASSERT_EQ(formed(f, r, x, y, type, tff),
                      reference_prediction(f.fwd_rec, f.bwd_rec, r, x, y, type, tff, chroma_format))
                << "case " << n;
        }
    }
}

TEST(FormPredictions, UnknownForwardMotionTypeWarnsAndLeavesThePrediction)
{
    fixture f(W, H, 2 * 16);
    f.e()->wrn_printf = capture_warning;
    mb_info r{};
    r.macroblock_type = F;
    r.motion_type = 0;
    last_warning.clear();
    const std::vector<uint8_t> out = formed(f, r, 16, 16, PICTURE_P, 1);
    EXPECT_EQ(last_warning, "V021:Invalid motion_type");
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x5A));
    // The record still carries motion type 0, but an intra macroblock has no prediction to form,
    // so the fill value must survive here too.
    r.macroblock_type = mb_type::intra;
    EXPECT_EQ(formed(f, r, 16, 16, PICTURE_P, 1), std::vector<uint8_t>(out.size(), 0x5A));
}

// The kernel index is a sum of three bits: 1 averages with what dst holds, 2 is a vertical half
// pel, 4 a horizontal one. Kernel 6 gives (255 + 0 + 0 + 0 + 2) >> 2 = 64, which kernel 7 then
// averages with dst. Both tables must meet the same expected values.
TEST(HalfpelPrediction, KernelsRoundAsMpegPrediction)
{
    // a = 255 and its right neighbour 0, the row below 0 0.
    const uint8_t src[2][2] = {{255, 0}, {0, 0}};
    struct {
        int index;
        // Content of dst before the call. It counts in the odd, averaging kernels; the even ones
        // must overwrite it.
        uint8_t before;
        uint8_t expected;
    } table[] = {
        {0, 0, 255}, {1, 100, 178},                             // (100 + 255 + 1) >> 1
        {2, 0, 128}, {3, 1, 65},                                // (128 + 1 + 1) >> 1
        {4, 0, 128}, {5, 0, 64},    {6, 0, 64}, {7, 255, 160},  // (64 + 255 + 1) >> 1
    };
    for (const halfpel_pred_fn* kernels : {halfpel_pred_tab, halfpel_pred_tab_sse2})
        for (const auto& t : table) {
            uint8_t dst = t.before;
            kernels[t.index](&src[0][0], &dst, 1, 1, 2, 1);
            EXPECT_EQ(dst, t.expected) << "kernel " << t.index;
            // Eight wide, the width of every caller.
            const uint8_t wide_src[2][9] = {{255, 0, 255, 0, 255, 0, 255, 0, 255}, {0, 0, 0, 0, 0, 0, 0, 0, 0}};
            // The source rows hold nine pels because the eighth output of a horizontal half pel
            // reads one pel further right.
            uint8_t wide[8];
            std::memset(wide, t.before, sizeof wide);
            kernels[t.index](&wide_src[0][0], wide, 8, 1, 9, 8);
            EXPECT_EQ(wide[0], t.expected) << "kernel " << t.index;
        }
    // Parity decides, not sign: 3 and -1 are both odd, giving 4 + 2 = 6.
    EXPECT_EQ(halfpel_pred_index(3, -1, 0), 6);
    EXPECT_EQ(halfpel_pred_index(-2, 1, 1), 3);
}

TEST(HalfpelPredictors, TheFeatureWordChoosesTheTable)
{
    EXPECT_EQ(halfpel_pred_select(KERNEL_CPU_SSE2), halfpel_pred_tab_sse2);
    EXPECT_EQ(halfpel_pred_select(KERNEL_CPU_SSE2 | KERNEL_CPU_AVX2), halfpel_pred_tab_sse2);
    EXPECT_EQ(halfpel_pred_select(0x1E0), halfpel_pred_tab);  // a processor mode without SSE2
}

// The output holds the vector for the top field, then the one for the bottom field. The field
// shown first lies one field period from its opposite-parity reference and the other field three,
// so the transmitted vector is scaled by 1/2 and 3/2.
TEST(DualPrime, DerivesTheOppositeParityVectors)
{
    fixture f(W, H, 2 * 16);
    const int16_t dmv[2] = {1, -1};
    int32_t out[4];
    // Taken once, before the field order is set. The two derivations below expect different
    // results from it, so the context must refer to the encoder's live picture and not to a copy.
    const me_context context = f.context();
    f.e()->picture.pic_top_field_first = 1;
    dmv_derive(&context, out, dmv, 4, 2);
    // Horizontal 4 scales to (4 + 1) >> 1 = 2 and (12 + 1) >> 1 = 6; the differential 1 makes 3
    // and 7. Vertical 2 scales to 1 and 3; with the differential -1 and a parity offset of -1 for
    // the top field and +1 for the bottom, that makes -1 and 3.
    EXPECT_EQ((std::vector<int32_t>(out, out + 4)), (std::vector<int32_t>{3, -1, 7, 3}));
    f.e()->picture.pic_top_field_first = 0;
    dmv_derive(&context, out, dmv, 4, 2);
    EXPECT_EQ((std::vector<int32_t>(out, out + 4)), (std::vector<int32_t>{7, 1, 3, 1}));
    // Negative vectors round toward minus infinity after the halving.
    dmv_derive_range(PICTURE_FRAME, 1, out, dmv, -3, -3);
    // Negative values get no +1 before the shift: -3 >> 1 = -2 and -9 >> 1 = -5. Horizontally that
    // gives -2 + 1 and -5 + 1, vertically -2 - 1 - 1 and -5 - 1 + 1.
    EXPECT_EQ((std::vector<int32_t>(out, out + 4)), (std::vector<int32_t>{-1, -4, -4, -5}));
}

namespace {

// For a clamped predictor, result is 0 when the vector was used or lost just its horizontal part,
// and 1 when the whole vector was replaced by zero.
struct clamped_run {
    uint32_t result;
    std::vector<uint8_t> pels;
};

clamped_run predict_with(mb_predictor_fn member, const picture& ref, int32_t base, int32_t stride, int32_t rows,
                         int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t chroma_rows)
{
    clamped_run run{0, std::vector<uint8_t>(256 + 2 * 8 * chroma_rows, 0)};
    uint8_t* dst[3] = {run.pels.data(), run.pels.data() + 256, run.pels.data() + 256 + 8 * chroma_rows};
    const uint8_t* planes[3] = {ref.planes[0], ref.planes[1], ref.planes[2]};
    run.result = member(halfpel_pred_tab, dst, 0, 16, planes, base, stride, rows, x, y, dx, dy, 0);
    return run;
}

}  // namespace

TEST(ClampedPredictors, ReplaceVectorsThatLeaveTheReference)
{
    fixture f(W, H, 2 * 16);
    const picture& ref = f.fwd_rec;
    mb_predictor_fn slot = nullptr;
    select_mb_predictor_clamped(&slot, 1);
    ASSERT_EQ(slot, mb_predict_420_clamped);

    // Inside: the same as the encoder's predictor.
    const clamped_run inside = predict_with(slot, ref, 0, W, 16, 16, 16, -7, 5, 8);
    EXPECT_EQ(inside.result, 0u);
    EXPECT_EQ(inside.pels, predict_with(mb_predict_420, ref, 0, W, 16, 16, 16, -7, 5, 8).pels);

    // 2x + dx = 2W - 31: only the horizontal part goes, nothing reported.
    const int32_t x = W - 16;
    // With x = 48, dx is 128 - 31 - 96 = 1, half a pel beyond the last position 2 * (W - 16) = 96.
    // Interpolation would need column 64, so dx becomes 0 while dy = 3 stays.
    const clamped_run right = predict_with(slot, ref, 0, W, 16, x, 16, 2 * W - 31 - 2 * x, 3, 8);
    EXPECT_EQ(right.result, 0u);
    EXPECT_EQ(right.pels, predict_with(mb_predict_420, ref, 0, W, 16, x, 16, 0, 3, 8).pels);

    // Above the plane, or running into the Cb plane below it: zero vector,
    // reported.
    for (const int32_t dy : {-3, 2 * (H - 16) + 9}) {
        // At y = 0, -3 starts above the plane, and 2 * 48 + 9 = 105 starts at row 52 and runs past
        // row 63. The horizontal 5 would fit but is zeroed as well.
        const clamped_run out = predict_with(slot, ref, 0, W, 16, 16, 0, 5, dy, 8);
        EXPECT_EQ(out.result, 1u) << dy;
        EXPECT_EQ(out.pels, predict_with(mb_predict_420, ref, 0, W, 16, 16, 0, 0, 0, 8).pels) << dy;
    }

    // 4:4:4: chroma predicted like luma, 16 wide.
    select_mb_predictor_clamped(&slot, 3);
    ASSERT_EQ(slot, mb_predict_444_clamped);
    // Two extra rows per plane leave a zero row above and below the picture, which starts one row
    // in.
    const size_t plane = size_t(W) * (H + 2);
    std::vector<uint8_t> full(3 * plane);
    // The same luma picture fills the three planes, which is why three equal predictions are
    // expected.
    for (int c = 0; c < 3; ++c) std::memcpy(full.data() + c * plane + W, ref.planes[0], size_t(W) * H);
    const uint8_t* planes[3] = {full.data() + W, full.data() + plane + W, full.data() + 2 * plane + W};
    std::vector<uint8_t> pels(3 * 256);
    uint8_t* dst[3] = {pels.data(), pels.data() + 256, pels.data() + 512};
    EXPECT_EQ(mb_predict_444_clamped(halfpel_pred_tab, dst, 0, 16, planes, 0, W, 16, 16, 16, 3, 1, 0), 0u);
    EXPECT_EQ(0, std::memcmp(pels.data(), pels.data() + 256, 256));
    EXPECT_EQ(0, std::memcmp(pels.data(), pels.data() + 512, 256));

    // Another chroma_format leaves the slot alone.
    select_mb_predictor_clamped(&slot, 4);
    EXPECT_EQ(slot, mb_predict_444_clamped);
}

namespace {

struct range_case {
    const char* name;
    uint8_t macroblock_type;
    uint8_t motion_type;
    int32_t picture_coding_type;
    int32_t x, y;
    int16_t pmv[2][2][2];
    int16_t dmv[2];
    uint32_t mask;
    int16_t pmv_after[2][2][2];
};

}  // namespace

// A frame vector fits while 2 * position + vector stays within 0 to 2 * (size - 16), here 96
// across and 64 down. At x = 48, 96 + 0 passes and 96 + 1 fails. At y = 16, 32 - 40 = -8 and 32 +
// 40 = 72 both fail, so the bidirectional case loses both verticals.
TEST(VectorRange, ZeroesTheComponentsThatLeaveThePicture)
{
    const int32_t width = 64, height = 48;
    // In backward_field_second, vertical 2 is one field half pel, and field row 16 is already the
    // last start that fits in 24 lines. In dual_prime_above the derived top-field vertical is 0 -
    // 1 - 1 = -2, hence MV_DUAL_FIRST_V, while the vector (2, 0) itself is kept.
    const range_case table[] = {
        {"left_edge", F, FRAME, PICTURE_P, 0, 16, {{{-1, 0}, {}}, {}}, {}, MV_FWD_FIRST_H, {}},
        {"right_edge_zero_passes", F, FRAME, PICTURE_P, 48, 16, {{{0, 2}, {}}, {}}, {}, 0, {{{0, 2}, {}}, {}}},
        {"right_edge_one_fails",
         F,
         FRAME,
         PICTURE_P,
         48,
         16,
         {{{1, 2}, {}}, {}},
         {},
         MV_FWD_FIRST_H,
         {{{0, 2}, {}}, {}}},
        {"p_without_forward_bit", 0, FRAME, PICTURE_P, 16, 16, {}, {}, 0, {}},
        {"bidirectional_both_verticals",
         F | B,
         FRAME,
         PICTURE_B,
         16,
         16,
         {{{3, -40}, {-2, 40}}, {}},
         {},
         MV_FWD_FIRST_V | MV_BWD_FIRST_V,
         {{{3, 0}, {-2, 0}}, {}}},
        {"field_second_vector",
         F,
         FIELD,
         PICTURE_P,
         16,
         0,
         {{{0, 0}, {}}, {{-40, -2}, {}}},
         {},
         MV_FWD_SECOND_H | MV_FWD_SECOND_V,
         {}},
        {"backward_field_second", B, FIELD, PICTURE_B, 16, 32, {{{}, {0, 0}}, {{}, {0, 2}}}, {}, MV_BWD_SECOND_V, {}},
        // The vector itself fits, its opposite-parity vector points above.
        {"dual_prime_above",
         F,
         DUAL,
         PICTURE_P,
         16,
         0,
         {{{2, 0}, {}}, {}},
         {0, -1},
         MV_DUAL_FIRST_V,
         {{{2, 0}, {}}, {}}},
        {"intra", mb_type::intra, FRAME, PICTURE_P, 0, 0, {{{-9, -9}, {}}, {}}, {}, 0, {{{-9, -9}, {}}, {}}},
        {"unknown_motion_type", F, 0, PICTURE_P, 16, 16, {}, {}, MV_INVALID_MOTION_TYPE, {}},
    };
    for (const range_case& c : table) {
        mb_info r{};
        r.macroblock_type = c.macroblock_type;
        r.motion_type = c.motion_type;
        std::memcpy(r.PMV, c.pmv, sizeof r.PMV);
        r.dmvector[0] = c.dmv[0];
        r.dmvector[1] = c.dmv[1];
        EXPECT_EQ(mv_range_check(&r, c.x, c.y, width, height, c.picture_coding_type, PICTURE_FRAME, 1), c.mask)
            << c.name;
        if (c.mask != MV_INVALID_MOTION_TYPE) {
            EXPECT_EQ(0, std::memcmp(r.PMV, c.pmv_after, sizeof r.PMV)) << c.name;
        }
    }
    // The dual-prime case also clears the differential's vertical part.
    mb_info r{};
    r.macroblock_type = F;
    r.motion_type = DUAL;
    r.PMV[0][0][0] = 2;
    r.dmvector[1] = -1;
    // Repeats dual_prime_above, because the table has no column for the differentials after the
    // call.
    mv_range_check(&r, 16, 0, width, height, PICTURE_P, PICTURE_FRAME, 1);
    EXPECT_EQ(r.dmvector[1], 0);
}
