// The DVD video object unit rule.
#include <gtest/gtest.h>

#include "ratecontrol/vobu_verifier.h"

namespace {

VOBU_Verifier active(double rate)
{
    VOBU_Verifier v{};
    vobu_verifier_configure(&v, rate, VOBU_MODE_ACTIVE);
    return v;
}

}  // namespace

TEST(VobuVerifier, UnitBoundsFollowThePictureRate)
{
    VOBU_Verifier pal = active(25.0);
    EXPECT_EQ(pal.max_len, 25);
    EXPECT_EQ(pal.min_len, 10);
    VOBU_Verifier ntsc = active(30000.0 / 1001.0);
    EXPECT_EQ(ntsc.max_len, 29);
    EXPECT_EQ(ntsc.min_len, 12);
}

TEST(VobuVerifier, GroupsGopsIntoUnits)
{
    VOBU_Verifier v = active(25.0);
    EXPECT_EQ(vobu_verifier_push(&v, 12), 13);
    EXPECT_EQ(vobu_verifier_push(&v, 12), 1);
    EXPECT_EQ(v.open_sum, 24);
    // The third GOP closes the unit of 24 pictures and opens a new one.
    EXPECT_EQ(vobu_verifier_push(&v, 12), 13);
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(vobu_verifier_query(&v, 8), 0);    // fits into the open unit
    EXPECT_EQ(vobu_verifier_push(&v, 13), 25);  // 12 + 13 fill a unit exactly; the next one is empty
    EXPECT_EQ(v.count, 0);
}

TEST(VobuVerifier, QueryAnswers)
{
    VOBU_Verifier v = active(25.0);
    vobu_verifier_push(&v, 5);  // open unit of 5, below the minimum
    EXPECT_EQ(vobu_verifier_query(&v, 4), 0);
    EXPECT_EQ(vobu_verifier_query(&v, 20), 1);  // the open unit cannot close yet
    vobu_verifier_push(&v, 10);                 // open unit of 15
    EXPECT_EQ(vobu_verifier_query(&v, 9), 0);
    EXPECT_EQ(vobu_verifier_query(&v, 10), 0);
    EXPECT_EQ(vobu_verifier_query(&v, 30), 1);
    VOBU_Verifier w = active(25.0);
    vobu_verifier_push(&w, 20);
    EXPECT_EQ(vobu_verifier_query(&w, 8), -1);  // a unit of its own would be too short
}

TEST(VobuVerifier, AGopLongerThanAUnitIsReportedAndLeavesTheQueue)
{
    VOBU_Verifier v = active(25.0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vobu_verifier_push(&v, 30), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "VOBU_Verifier error\n");
    EXPECT_EQ(v.count, 0);
    // Later GOPs group normally again.
    EXPECT_EQ(vobu_verifier_push(&v, 12), 13);
}

TEST(VobuVerifier, TinyGopsNeverOverrunTheQueue)
{
    VOBU_Verifier v = active(60.0);
    for (int i = 0; i < 200; ++i) {
        vobu_verifier_push(&v, 1 + uint32_t(i % 2));
        ASSERT_LE(v.count, VOBU_QUEUE_LENGTH);
        ASSERT_LE(v.open_sum, v.max_len);
    }
}

TEST(VobuVerifier, InactiveModeKeepsNoState)
{
    VOBU_Verifier v{};
    vobu_verifier_configure(&v, 25.0, 2);
    EXPECT_EQ(vobu_verifier_push(&v, 12), 0);
    EXPECT_EQ(vobu_verifier_push(&v, 40), 0);
    EXPECT_EQ(vobu_verifier_query(&v, 3), 0);
    EXPECT_EQ(v.count, 0);
    // An empty first GOP is not a GOP.
    VOBU_Verifier w = active(25.0);
    vobu_verifier_push(&w, 0);
    EXPECT_EQ(w.count, 0);
}
