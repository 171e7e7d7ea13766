// Fitting a two-pass plan to the VBV: pictures that would empty the buffer
// are scaled down and their bits given to the others.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "ratecontrol/two_pass.h"

namespace {

// Lowest level the buffer reaches before a picture is removed completely.
int64_t lowest_level_after(const std::vector<pass_allocation>& list, int32_t L0, int32_t limit, int32_t per)
{
    int64_t level = L0, lowest = L0;
    for (const pass_allocation& p : list) {
        level -= p.bits;
        lowest = std::min(lowest, level);
        level = std::min<int64_t>(std::max<int64_t>(level, 0) + per, limit);
    }
    return lowest;
}

int64_t total(const std::vector<pass_allocation>& list)
{
    return std::accumulate(list.begin(), list.end(), int64_t(0),
                           [](int64_t s, const pass_allocation& p) { return s + p.bits; });
}

// Cases the buffer can carry: their bits are no more than its start level
// and what arrives until the last picture.
TEST(PassFit, RunsThatWouldEmptyTheBufferGiveTheirBitsToTheOthers)
{
    constexpr int32_t limit = 1000000, per = 100000, L0 = 900000;
    struct fit_case {
        const char* name;
        std::vector<int32_t> bits;
    } cases[] = {
        {"one huge picture", {100000, 100000, 1200000, 30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000}},
        {"a run of large pictures", {300000, 300000, 300000, 300000, 300000, 20000, 20000, 20000, 20000, 20000, 20000, 20000, 20000}},
    };
    for (const fit_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pass_allocation> list;
        for (int32_t b : c.bits) list.push_back({2, b, 0, 0});
        ASSERT_LT(lowest_level_after(list, L0, limit, per), 0) << "the case must underflow before the fit";
        const int64_t before = total(list);
        pass_fit_budgets(list.data(), int32_t(list.size()), L0, limit, per);
        EXPECT_GE(lowest_level_after(list, L0, limit, per), 0);
        // The bits taken from the run go to the other pictures (less the
        // truncation of the shares).
        EXPECT_NEAR(double(total(list)), double(before), double(list.size()) * 11);
        for (const pass_allocation& p : list) EXPECT_GE(p.bits, 0);
    }
}

TEST(PassFit, DegenerateListsStayFinite)
{
    // A run at the end of the list keeps its bits: the second pass's own
    // clamp against the buffer level takes care of it.
    std::vector<pass_allocation> one = {{1, 5000000, 0, 0}};
    pass_fit_budgets(one.data(), 1, 400000, 1000000, 100000);
    EXPECT_EQ(one[0].bits, 5000000);

    std::vector<pass_allocation> empty_bits(6, {3, 0, 0, 0});
    pass_fit_budgets(empty_bits.data(), 6, 0, 1000000, 100000);
    for (const pass_allocation& p : empty_bits) EXPECT_EQ(p.bits, 0);

    pass_fit_budgets(nullptr, 0, 0, 0, 0);
}

}  // namespace
