// The host's allocator refusing its n-th call, for every n that a short run
// reaches: nothing crashes, nothing leaks, and the run reports the failure
// through New's null, Init's, a put's or Done's status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/interface_fixture.h"
#include "kolvane.h"
#include "support/test_host.h"

namespace {

using namespace interface_test;

// A null from New sets only the first flag; in a run that gets past New the two are opposites.
struct run_result {
    bool reported = false;  // some call returned a failure
    bool completed = false; // every call succeeded
};

// Makes one encoder and folds the statuses of Init, five puts and Done into one flag. The first
// failure ends the puts, but Done and Free still run, so the clean-up after a half-made set-up is
// exercised too.
run_result run_once(bool single, bool with_scene_analysis)
{
    run_result r;
    test_host::memory_output out;
    mpeg_v_settings s = small_settings(single);
    if (with_scene_analysis) s.flags |= SETTINGS_FLAG_SCENE_ANALYSIS_DIFF;
    video_encoder* e = vantorVideoNew(interface_test::get_resource, &s, nullptr, -1, 0, 0);
    if (!e) {
        r.reported = true;
        return r;
    }
    bool ok = vantorVideoInit(e, &out.stream, 0, nullptr) == 0;
    for (int n = 0; n < 5 && ok; ++n) {
        const std::vector<uint8_t> p = moving_i420(n);
        ok = vantorVideoPutFrame(e, p.data(), W, W, H, FOURCC_I420, 0, nullptr) == 0;
    }
    if (vantorVideoDone(e, 0) != 0) ok = false;
    vantorVideoFree(e);
    r.reported = !ok;
    r.completed = ok;
    return r;
}

class AllocationFailure : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The final 1 replaces a value already in the environment.
        setenv("KOLVANE_PROFILE", "/nonexistent/kolvane.ini", 1);
        test_host::messages().clear();
    }
};

// A first run without refusals counts the allocations, then the loop repeats the run once for each
// number. With 40 calls counted, n goes from 1 to 40 and the last repeat refuses the 40th.
TEST_P(AllocationFailure, EveryFailingCallIsReportedAndNothingLeaks)
{
    const bool single = GetParam();
    for (bool scene_analysis : {false, true}) {
        allocator().reset(0);
        const run_result clean = run_once(single, scene_analysis);
        ASSERT_TRUE(clean.completed) << "the run without a failure";
        const int64_t calls = allocator().calls.load();
        ASSERT_GT(calls, 0);
        // reset leaves the live count alone, so the checks against zero below need a zero here.
        ASSERT_EQ(allocator().live.load(), 0);
        for (int64_t n = 1; n <= calls; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(calls) +
                         (scene_analysis ? " with scene analysis" : ""));
            allocator().reset(n);
            const run_result r = run_once(single, scene_analysis);
            // Exactly one also proves that the run got as far as call n.
            EXPECT_EQ(allocator().failed.load(), 1);
            EXPECT_TRUE(r.reported) << "a refused allocation passed as a success";
            EXPECT_EQ(allocator().live.load(), 0) << "host blocks left after Free";
            EXPECT_EQ(allocator().foreign_frees.load(), 0);
            // Blocks leaked by one repeat stay in the live count and would fail the later ones as
            // well, so the first failure ends the test.
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threading, AllocationFailure, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SingleThreaded" : "Multithreaded";
                         });

}  // namespace
