// The SADs of a dense walk's positions, computed eight at a time: the walks
// that measure every position (or every other one) visit, ring by ring, the
// rectangle around their start, so a row of eight neighbouring candidates
// costs one eight-position kernel call instead of eight SADs. The groups of
// eight of the rectangle's lines are kept: a line's run measures the groups
// it crosses, whose columns past its ends are the next rings' column
// positions there, and a column's positions read the groups, measuring the
// ones no run or column has measured yet. Each value is the whole SAD, so
// the walk decides exactly as with SADs taken one by one.
//
// Within a ring the walk's limit only falls through its offers, so the SADs
// offered one by one in walking order leave the state of the ring's first
// smallest SAD below the limit. A line or column therefore hands on only its
// smallest SAD, where it lies below the limit, at its first place in walking
// order, which the walk keeps in a ring_low until the ring ends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernels/sad.h"
#include "motion/search_walk.h"

// The smallest SAD seen so far in a ring and its first place in walking
// order: a later position replaces it only with a smaller SAD.
struct ring_low {
    uint32_t sad = UINT32_MAX;  // UINT32_MAX: nothing seen
    int32_t x = 0, y = 0;

    void merge(uint32_t s, int32_t px, int32_t py)
    {
        if (s < sad) {
            sad = s;
            x = px;
            y = py;
        }
    }
};

// SUMS: the walk may pass over groups by their block sums (16-row blocks);
// without, it measures every group it needs.
template <bool SUMS>
class dense_sads {
public:
    // The kept rectangle reaches this far from the start, as far as the
    // presets' widest ranges (127 across, up to 111 lines at HD); positions
    // beyond it are measured one by one.
    static constexpr int32_t REACH_X = 127;
    static constexpr int32_t REACH_Y = 127;
    static constexpr int32_t COLUMNS = 2 * REACH_X + 2;  // 32 groups of eight
    static constexpr int32_t LINES = 2 * REACH_Y + 1;

    // plane: the walk plane (offset included); the block and rows come with
    // request. An empty rectangle when the window is less than eight wide.
    // low_first and low_last: the smallest of a run of values and its first
    // or last place (the kernels' low_u16 members).
    // limit: the walk's limit. block_sums (or null): the block sums of the
    // walk plane's positions (request->rows rows of 16), request->stride
    // values a line, with bounds their kernel, block_sum the request block's
    // own sum.
    dense_sads(sad_run8_fn run8, low_u16_fn low_first, low_u16_fn low_last, const uint8_t* plane,
               const sad_request* request, const search_window& w, int32_t sx, int32_t sy, const int32_t* limit,
               const uint16_t* block_sums = nullptr, uint32_t block_sum = 0, sum_bounds_below_fn bounds = nullptr)
        : run8_(run8), low_first_(low_first), low_last_(low_last), plane_(plane), request_(request),
          stride_(request->stride), pitch_(0), block_sums_(bounds ? block_sums : nullptr), bounds_(bounds),
          block_sum_(block_sum), limit_(limit)
    {
        x0_ = std::max(w.xlo, sx - REACH_X);
        x1_ = std::min(w.xhi, sx + REACH_X);
        y0_ = std::max(w.ylo, sy - REACH_Y);
        y1_ = std::min(w.yhi, sy + REACH_Y);
        if (x1_ - x0_ < 7 || y1_ < y0_) {
            x1_ = x0_ - 1;  // nothing kept
            return;
        }
        pitch_ = (x1_ - x0_ + 8) & ~7;
        std::memset(measured_, 0, sizeof(uint32_t) * static_cast<size_t>(y1_ - y0_ + 1));
    }

    // Hands take(x, y, sad), in walking order, the smallest SADs below the
    // limit (see below_bound) of the n positions (x, y), (x + dx, y), ... of
    // a line of the window (dx = +-1 or +-2) at their first places in walking
    // order: once for a run inside the kept rectangle, else once per kernel
    // call of eight neighbouring columns, the last call moved left to end at
    // the run's end. False, with nothing measured, when a run outside the
    // rectangle spans fewer than eight columns.
    template <class Take>
    bool line(int32_t x, int32_t y, int32_t dx, int32_t n, const ring_low& seen, Take&& take)
    {
        const int32_t step = dx < 0 ? -dx : dx;
        const int32_t lo = dx > 0 ? x : x + (n - 1) * dx, hi = lo + (n - 1) * step;
        if (step == 1 && y >= y0_ && y <= y1_ && lo >= x0_ && hi <= x1_) {
            // Inside the rectangle the run's groups are kept: their columns
            // past the run's ends are the next rings' column positions.
            const int32_t line = y - y0_;
            fill_groups(line, (lo - x0_) >> 3, (hi - x0_) >> 3);
            const low_at low = run_low(row_of(line) + (lo - x0_), n, dx < 0, below_bound(seen));
            if (low.at >= 0) take(lo + low.at, y, low.sad);
            return true;
        }
        if (hi - lo < 7) return false;
        const uint8_t* row = plane_ + static_cast<int64_t>(y) * stride_;
        uint16_t values[8];
        if (dx > 0) {
            for (int32_t group = lo; group <= hi; group += 8) {
                const int32_t first = std::min(group, hi - 7);
                run8_(row + first, request_, walk_limit(), values);
                // group - lo is a multiple of 8, hence of step.
                const low_at low =
                    strided_low(values + (group - first), step, (first + 7 - group) / step + 1, false, below_bound(seen));
                if (low.at >= 0) take(group + low.at * step, y, low.sad);
            }
        } else {
            for (int32_t group = hi; group >= lo; group -= 8) {
                const int32_t first = std::max(group - 7, lo);
                run8_(row + first, request_, walk_limit(), values);
                // Walked from group down: the first in walking order is the last from first on.
                const int32_t count = (group - first) / step + 1, start = group - (count - 1) * step;
                const low_at low = strided_low(values + (start - first), step, count, true, below_bound(seen));
                if (low.at >= 0) take(start + low.at * step, y, low.sad);
            }
        }
        return true;
    }

    // Hands take(x, y, sad) the smallest SAD, where it lies below the limit,
    // of the n positions (x, y), (x, y + dy), ... (dy = +-1: the dense walks
    // measure every position) of a column of the window that lie inside the
    // kept rectangle, at its first place in walking order; the positions
    // outside it go to outside(x, y) instead, in walking order before and
    // after.
    template <class Take, class Outside>
    void column(int32_t x, int32_t y, int32_t dy, int32_t n, const ring_low& seen, Take&& take, Outside&& outside)
    {
        if (x < x0_ || x > x1_) {
            for (int32_t i = 0; i < n; ++i, y += dy) outside(x, y);
            return;
        }
        const int32_t column = x - x0_;
        int32_t i = 0;
        for (; i < n && (y < y0_ || y > y1_); ++i, y += dy) outside(x, y);  // leading lines beyond the rectangle
        // The lines inside, counted once: a column runs straight up or down.
        const int32_t inside = i == n ? 0 : std::min(n - i, (dy > 0 ? y1_ - y : y - y0_) + 1);
        if (inside > 0) {
            const int32_t near = y - y0_, far = near + (inside - 1) * dy;
            const int32_t top = std::min(near, far), bottom = std::max(near, far);
            // Only a SAD below the limit is ever offered (see below_bound),
            // so the column's smallest is located only when it lies below.
            const uint32_t bound = below_bound(seen);
            const uint32_t low = column_low(column, top, bottom, dy < 0 ? 1 : 0);
            if (low < bound) {
                // Its first place in walking order.
                const uint16_t* v = row_of(near) + column;
                const int64_t step = dy > 0 ? pitch_ : -static_cast<int64_t>(pitch_);
                int32_t at = 0;
                while (v[at * step] != low) ++at;
                take(x, y0_ + near + at * dy, low);
            }
            i += inside;
            y += inside * dy;
        }
        for (; i < n; ++i, y += dy) outside(x, y);  // trailing ones
    }

private:
    // The eight columns of a group from its first measured column on (the
    // last group's start moved left).
    struct column_lows {
        int32_t group = -1;  // -1: none kept
        int32_t first = 0;   // the column of low[0]
        int32_t top = 0, bottom = -1;
        uint16_t low[8];
    };

    struct low_at {
        uint32_t sad;
        int32_t at;  // index of the value, -1: none
    };

    // The first of the n values v[0], v[step], ... below bound that is
    // below all before it, and its index (-1: none below bound), walked from
    // the end when backwards. bound is the ring's smallest SAD so far, so
    // the test rarely passes: the walk's branch stays predictable.
    static low_at strided_low(const uint16_t* v, int64_t step, int32_t n, bool backwards, uint32_t bound)
    {
        uint32_t best = bound;
        int32_t at = -1;
        if (backwards) {
            for (int32_t i = n - 1; i >= 0; --i)
                if (v[i * step] < best) {
                    best = v[i * step];
                    at = i;
                }
        } else {
            for (int32_t i = 0; i < n; ++i)
                if (v[i * step] < best) {
                    best = v[i * step];
                    at = i;
                }
        }
        return {best, at};
    }

    // The same for a contiguous run: long ones through the kernel.
    low_at run_low(const uint16_t* v, int32_t n, bool backwards, uint32_t bound) const
    {
        if (n < 16) return strided_low(v, 1, n, backwards, bound);
        const uint32_t packed = (backwards ? low_last_ : low_first_)(v, n);
        return {packed >> 16, static_cast<int32_t>(packed & 0xffff)};
    }

    uint16_t* row_of(int32_t line) { return sads_ + static_cast<int64_t>(line) * pitch_; }

    // A ring's smallest SAD matters only below the walk's limit: the ring
    // end offers it only there, and within a ring the limit stays. So a
    // line or column hands on nothing at or above the limit either, and a
    // SAD below it has the same first place among the ring's smallest.
    uint32_t walk_limit() const { return static_cast<uint32_t>(std::max(*limit_, 0)); }
    uint32_t below_bound(const ring_low& seen) const { return std::min(seen.sad, walk_limit()); }

    // The smallest value of a column over lines top to bottom, its groups
    // measured first. The right and left columns of successive rings (side
    // 0 and 1) are neighbouring columns over lines that grow by one at each
    // end: each side keeps, for the eight columns of its last group, the
    // smallest values over the lines seen so far, and adds only the new
    // lines. A stored value never changes below the limit (a group passed
    // over by its sums holds no SAD below the limit of its measuring, and
    // the limit only falls), so the kept smallest are exact wherever they
    // lie below the limit, the only place they are read.
    uint32_t column_low(int32_t column, int32_t top, int32_t bottom, int32_t side)
    {
        const int32_t group = column >> 3;
        if (bottom - top < 7) {  // the first rings, and single positions of short lines
            fill_lines(group, top, bottom);
            uint32_t low = SEARCH_NO_SAD;
            for (int32_t line = top; line <= bottom; ++line) low = std::min<uint32_t>(low, row_of(line)[column]);
            return low;
        }
        column_lows& kept = sides_[side];
        if (kept.group != group || top > kept.top || bottom < kept.bottom) {
            kept.first = first_of(group) - x0_;
            kept.group = group;
            kept.top = top;
            kept.bottom = top - 1;
            for (uint16_t& v : kept.low) v = SEARCH_NO_SAD;
        }
        add_lines(kept, top, kept.top - 1);
        add_lines(kept, kept.bottom + 1, bottom);
        kept.top = top;
        kept.bottom = bottom;
        return kept.low[column - kept.first];
    }

    void add_lines(column_lows& kept, int32_t first, int32_t last)
    {
        const int32_t group = kept.group;
        fill_lines(group, first, last);
        // Then the values in a pass of their own, which vectorizes: the
        // smaller of two as the first less their saturated difference.
        uint16_t low[8];
        std::memcpy(low, kept.low, sizeof low);
        for (int32_t line = first; line <= last; ++line) {
            const uint16_t* v = row_of(line) + kept.first;
            for (int32_t k = 0; k < 8; ++k) low[k] = static_cast<uint16_t>(low[k] - (low[k] > v[k] ? low[k] - v[k] : 0));
        }
        std::memcpy(kept.low, low, sizeof low);
    }

    // A group holds the eight columns from x0_ + 8 * group; the last group of
    // a line is measured from eight columns before x1_, so that no block
    // beyond the window is read (its first columns get the same values).
    int32_t first_of(int32_t group) const { return std::min(x0_ + 8 * group, x1_ - 7); }

    // Measures the groups g0 to g1 of a line that are not measured yet.
    void fill_groups(int32_t line, int32_t g0, int32_t g1)
    {
        const uint32_t span = (g1 == 31 ? ~0u : (2u << g1) - 1) & ~((1u << g0) - 1);
        const uint32_t wanted = span & ~measured_[line];
        if (!wanted) return;
        g0 = __builtin_ctz(wanted);
        g1 = 31 - __builtin_clz(wanted);
        const int64_t line_at = static_cast<int64_t>(y0_ + line) * stride_;
        uint64_t below = ~uint64_t{0};
        if (SUMS && block_sums_) {
            // The groups stand eight columns apart, but for a last group
            // moved left.
            const bool moved = first_of(g1) != x0_ + 8 * g1;
            const int32_t last = moved ? g1 - 1 : g1;
            below = 0;
            if (last >= g0) below = bounds_below(line_at + x0_ + 8 * g0, 8, last - g0 + 1) << g0;
            if (moved) below |= bounds_below(line_at + first_of(g1), 8, 1) << g1;
        }
        uint16_t* row = row_of(line);
        for (uint32_t left = wanted; left; left &= left - 1) {
            const int32_t group = __builtin_ctz(left);
            const int32_t first = first_of(group);
            measure(line_at + first, row + (first - x0_), (below >> group) & 1);
        }
        measured_[line] |= wanted;
    }

    // Measures a group on the lines l0 to l1 where it is not measured yet.
    void fill_lines(int32_t group, int32_t l0, int32_t l1)
    {
        const uint32_t bit = 1u << group;
        while (l0 <= l1 && (measured_[l0] & bit)) ++l0;
        while (l1 >= l0 && (measured_[l1] & bit)) --l1;
        const int32_t first = first_of(group);
        for (; l0 <= l1; l0 += 64) {
            const int32_t count = std::min(64, l1 - l0 + 1);
            const int64_t at = static_cast<int64_t>(y0_ + l0) * stride_ + first;
            const uint64_t below = SUMS && block_sums_ ? bounds_below(at, stride_, count) : ~uint64_t{0};
            uint16_t* out = row_of(l0) + (first - x0_);
            for (int32_t i = 0; i < count; ++i, out += pitch_) {
                if (measured_[l0 + i] & bit) continue;
                measure(at + i * static_cast<int64_t>(stride_), out, (below >> i) & 1);
                measured_[l0 + i] |= bit;
            }
        }
    }

    // The groups of count whose block sums stand at plane offsets at, at +
    // step, ... that may hold a SAD below the limit (see measure).
    uint64_t bounds_below(int64_t at, int64_t step, int32_t count) const
    {
        return bounds_(block_sums_ + at, step, count, block_sum_, walk_limit());
    }

    // Measures the group of a line whose first block is at plane offset at
    // into out, unless its block-sum bound (may_be_below false) reaches the
    // limit.
    //
    // A group whose block-sum bound reaches the limit holds no SAD below it,
    // and the limit only falls: none of its SADs is ever offered, so they
    // are kept as SEARCH_NO_SAD, which no limit passes, without measuring.
    // The kernel stops the same way where its first rows' sums reach the
    // limit.
    void measure(int64_t at, uint16_t* out, bool may_be_below)
    {
        if (may_be_below) {
            run8_(plane_ + at, request_, walk_limit(), out);
        } else {
            for (int32_t k = 0; k < 8; ++k) out[k] = SEARCH_NO_SAD;
        }
    }

    sad_run8_fn run8_;
    low_u16_fn low_first_, low_last_;
    const uint8_t* plane_;
    const sad_request* request_;
    int32_t stride_;
    int32_t x0_, x1_, y0_, y1_;
    uint32_t measured_[LINES];  // bit g: the line's group g is measured
    // The kept lines pitch_ values apart, as many as the rectangle is wide
    // (rounded up to groups of eight): a column's values stay close.
    int32_t pitch_;
    uint16_t sads_[LINES * COLUMNS];
    const uint16_t* block_sums_;
    sum_bounds_below_fn bounds_;
    uint32_t block_sum_;
    const int32_t* limit_;
    column_lows sides_[2];
};

static_assert(SAD_RUN8_NONE_BELOW == SEARCH_NO_SAD, "a group the kernel stops on is one no limit passes");
static_assert(dense_sads<false>::COLUMNS / 8 <= 32, "a line's groups fit the 32 bits of its measured mask");
