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
// smallest SAD. A line or column therefore hands on only its smallest SAD
// at its first place in walking order, which the walk keeps in a ring_low
// until the ring ends.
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
    // presets' widest ranges (their vertical ranges are about half the
    // horizontal ones); positions beyond it are measured one by one.
    static constexpr int32_t REACH_X = 127;
    static constexpr int32_t REACH_Y = 63;
    static constexpr int32_t COLUMNS = 2 * REACH_X + 2;  // 32 groups of eight
    static constexpr int32_t LINES = 2 * REACH_Y + 1;

    // plane: the walk plane (offset included); the block and rows come with
    // request. An empty rectangle when the window is less than eight wide.
    // low_first and low_last: the smallest of a run of values and its first
    // or last place (the kernels' low_u16 members).
    // block_sums (or null): the block sums of the walk plane's positions
    // (request->rows rows of 16), request->stride values a line, with bound8
    // their kernel, block_sum the request block's own sum; limit: the walk's
    // limit.
    dense_sads(sad_run8_fn run8, low_u16_fn low_first, low_u16_fn low_last, const uint8_t* plane,
               const sad_request* request, const search_window& w, int32_t sx, int32_t sy,
               const uint16_t* block_sums = nullptr, uint32_t block_sum = 0, sum_bound8_fn bound8 = nullptr,
               const int32_t* limit = nullptr)
        : run8_(run8), low_first_(low_first), low_last_(low_last), plane_(plane), request_(request),
          stride_(request->stride), pitch_(0), block_sums_(bound8 && limit ? block_sums : nullptr), bound8_(bound8),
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

    // Hands take(x, y, sad), in walking order, the smallest SADs of the n
    // positions (x, y), (x + dx, y), ... of a line of the window (dx = +-1 or
    // +-2) at their first places in walking order: once for a run inside the
    // kept rectangle, else once per kernel call of eight neighbouring
    // columns, the last call moved left to end at the run's end. False, with
    // nothing measured, when a run outside the rectangle spans fewer than
    // eight columns.
    template <class Take>
    bool line(int32_t x, int32_t y, int32_t dx, int32_t n, const ring_low& seen, Take&& take)
    {
        const int32_t step = dx < 0 ? -dx : dx;
        const int32_t lo = dx > 0 ? x : x + (n - 1) * dx, hi = lo + (n - 1) * step;
        if (step == 1 && y >= y0_ && y <= y1_ && lo >= x0_ && hi <= x1_) {
            // Inside the rectangle the run's groups are kept: their columns
            // past the run's ends are the next rings' column positions.
            const int32_t line = y - y0_;
            for (int32_t group = (lo - x0_) >> 3; group <= (hi - x0_) >> 3; ++group)
                if (!(measured_[line] & (1u << group))) fill(line, group);
            const low_at low = run_low(row_of(line) + (lo - x0_), n, dx < 0, seen.sad);
            if (low.at >= 0) take(lo + low.at, y, low.sad);
            return true;
        }
        if (hi - lo < 7) return false;
        const uint8_t* row = plane_ + static_cast<int64_t>(y) * stride_;
        uint16_t values[8];
        if (dx > 0) {
            for (int32_t group = lo; group <= hi; group += 8) {
                const int32_t first = std::min(group, hi - 7);
                run8_(row + first, request_, values);
                // group - lo is a multiple of 8, hence of step.
                const low_at low =
                    strided_low(values + (group - first), step, (first + 7 - group) / step + 1, false, seen.sad);
                if (low.at >= 0) take(group + low.at * step, y, low.sad);
            }
        } else {
            for (int32_t group = hi; group >= lo; group -= 8) {
                const int32_t first = std::max(group - 7, lo);
                run8_(row + first, request_, values);
                // Walked from group down: the first in walking order is the last from first on.
                const int32_t count = (group - first) / step + 1, start = group - (count - 1) * step;
                const low_at low = strided_low(values + (start - first), step, count, true, seen.sad);
                if (low.at >= 0) take(start + low.at * step, y, low.sad);
            }
        }
        return true;
    }

    // Hands take(x, y, sad) the smallest SAD of the positions of the n
    // positions (x, y), (x, y + dy), ... of a column of the window that lie
    // inside the kept rectangle, at its first place in walking order; the
    // positions outside it go to outside(x, y) instead, in walking order
    // before and after.
    template <class Take, class Outside>
    void column(int32_t x, int32_t y, int32_t dy, int32_t n, const ring_low& seen, Take&& take, Outside&& outside)
    {
        if (x < x0_ || x > x1_) {
            for (int32_t i = 0; i < n; ++i, y += dy) outside(x, y);
            return;
        }
        const int32_t column = x - x0_, group = column >> 3;
        const uint32_t bit = 1u << group;
        int32_t i = 0;
        for (; i < n && (y < y0_ || y > y1_); ++i, y += dy) outside(x, y);  // leading lines beyond the rectangle
        // The lines inside, counted once: a column runs straight up or down.
        const int32_t inside = i == n ? 0 : std::min(n - i, (dy > 0 ? y1_ - y : y - y0_) / (dy > 0 ? dy : -dy) + 1);
        if (inside > 0) {
            // The groups first, then the values in one pass that keeps its
            // smallest in registers.
            const int32_t near = y - y0_, far = near + (inside - 1) * dy;
            const int32_t top = std::min(near, far);
            for (int32_t line = top; line < top + inside; ++line)
                if (!(measured_[line] & bit)) fill(line, group);
            const low_at low = strided_low(row_of(top) + column, pitch_, inside, dy < 0, seen.sad);
            if (low.at >= 0) take(x, y0_ + top + low.at, low.sad);
            i += inside;
            y += inside * dy;
        }
        for (; i < n; ++i, y += dy) outside(x, y);  // trailing ones
    }

private:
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

    // Measures group (eight columns from x0_ + 8 * group) of a line; the
    // last group of a line is moved left to end at x1_, so that no block
    // beyond the window is read (its first columns get the same values).
    //
    // A group whose block-sum bound reaches the limit holds no SAD below it,
    // and the limit only falls: none of its SADs is ever offered, so they
    // are kept as SEARCH_NO_SAD, which no limit passes, without measuring.
    void fill(int32_t line, int32_t group)
    {
        const int32_t first = std::min(x0_ + 8 * group, x1_ - 7);
        const int64_t at = static_cast<int64_t>(y0_ + line) * stride_ + first;
        uint16_t* out = row_of(line) + (first - x0_);
        if (SUMS && block_sums_ && *limit_ < SEARCH_NO_SAD &&
            static_cast<int64_t>(bound8_(block_sums_ + at, block_sum_)) >= *limit_) {
            for (int32_t k = 0; k < 8; ++k) out[k] = SEARCH_NO_SAD;
        } else {
            run8_(plane_ + at, request_, out);
        }
        measured_[line] |= 1u << group;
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
    sum_bound8_fn bound8_;
    uint32_t block_sum_;
    const int32_t* limit_;
};

static_assert(dense_sads<false>::COLUMNS / 8 <= 32, "a line's groups fit the 32 bits of its measured mask");
