// The classification of a coded picture's motion statistics against the
// recent average, at the edges of each rule.
#include <gtest/gtest.h>

#include "ratecontrol/rate_control.h"

// The rows sit in pairs just past and exactly on a threshold, because the comparisons are strict:
// equality must leave the flag clear.
TEST(SceneChange, ClassifiesAtTheEdgesOfEachRule)
{
    struct classify_case {
        const char* name;
        uint32_t type, average;
        double e, intra, one, bi;
        uint32_t flags;
    };
    // An intra value of 100 halves to 50, which exceeds 1.25 * 39 = 48.75 but not 1.25 * 40 = 50.
    // One direction weighs four: 4 * 1500.5 = 6002 passes 6 * 1000. In the last row it adds only
    // 400, so the intra value must count towards the activity as well.
    const classify_case cases[] = {
        {"B pictures are never classified", 3, 100, 1000, 5000, 0, 0, 0},
        {"error three times the average", 1, 100, 301, 301, 0, 0, 1},
        {"error exactly three times", 1, 100, 300, 300, 0, 0, 0},
        {"average three times the error", 1, 301, 100, 100, 0, 0, 2},
        {"average exactly three times", 1, 300, 100, 100, 0, 0, 0},
        {"an I picture has no intra or activity rule", 1, 1000, 1000, 5000, 0, 0, 0},
        {"half the intra above 1.25 times one direction", 2, 1000, 1000, 100, 39, 0, 8},
        {"half the intra at 1.25 times one direction", 2, 1000, 1000, 100, 40, 0, 0},
        {"weighted activity above six times the error", 2, 1000, 1000, 0, 1500.5, 0, 16},
        {"weighted activity at six times the error", 2, 1000, 1000, 0, 1500, 0, 0},
        {"bidirectional activity counts three times", 2, 1000, 1000, 0, 0, 2001, 16},
        {"rules combine", 2, 100, 1000, 2000, 100, 0, 1 | 8 | 16},
    };
    for (const classify_case& c : cases)
        EXPECT_EQ(scene_change_classify(c.type, c.average, c.e, c.intra, c.one, c.bi), c.flags) << c.name;
}
