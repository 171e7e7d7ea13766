// The SADs of a dense walk's positions, computed eight at a time: the walks
// that measure every position (or every other one) visit, ring by ring, the
// rectangle around their start, so a row of eight neighbouring candidates
// costs one eight-position kernel call instead of eight SADs. A line's run
// is measured eight neighbours per call as it comes; a column's positions
// come from groups of eight kept here, which the next rings' columns (one
// further out) read again. Each value is the whole SAD, so the walk decides
// exactly as with SADs taken one by one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernels/sad.h"
#include "motion/search_walk.h"

class dense_sads {
public:
    // The kept rectangle reaches this far from the start; columns beyond it
    // are measured one by one (wider walks rarely get that far).
    static constexpr int32_t REACH_X = 63;
    static constexpr int32_t REACH_Y = 47;
    static constexpr int32_t COLUMNS = 2 * REACH_X + 2;  // 16 groups of eight
    static constexpr int32_t LINES = 2 * REACH_Y + 1;

    // plane: the walk plane (offset included); the block and rows come with
    // request. An empty rectangle when the window is less than eight wide.
    dense_sads(sad_run8_fn run8, const uint8_t* plane, const sad_request* request, const search_window& w, int32_t sx,
               int32_t sy)
        : run8_(run8), plane_(plane), request_(request), stride_(request->stride)
    {
        x0_ = std::max(w.xlo, sx - REACH_X);
        x1_ = std::min(w.xhi, sx + REACH_X);
        y0_ = std::max(w.ylo, sy - REACH_Y);
        y1_ = std::min(w.yhi, sy + REACH_Y);
        if (x1_ - x0_ < 7 || y1_ < y0_) {
            x1_ = x0_ - 1;  // nothing kept
            return;
        }
        std::memset(measured_, 0, sizeof(uint16_t) * static_cast<size_t>(y1_ - y0_ + 1));
    }

    // Hands the SADs of the n positions (x, y), (x + dx, y), ... of a line
    // of the window (dx = +-1 or +-2) to take(x, y, sad) in this order,
    // eight neighbouring columns per kernel call, the last call moved left
    // to end at the run's end. False, with nothing measured, when the run
    // spans fewer than eight columns.
    template <class Take>
    bool line(int32_t x, int32_t y, int32_t dx, int32_t n, Take&& take) const
    {
        const int32_t step = dx < 0 ? -dx : dx;
        const int32_t lo = dx > 0 ? x : x + (n - 1) * dx, hi = lo + (n - 1) * step;
        if (hi - lo < 7) return false;
        const uint8_t* row = plane_ + static_cast<int64_t>(y) * stride_;
        uint16_t values[8];
        if (dx > 0) {
            for (int32_t group = lo; group <= hi; group += 8) {
                const int32_t first = std::min(group, hi - 7);
                run8_(row + first, request_, values);
                // group - lo is a multiple of 8, hence of step.
                for (int32_t c = group; c <= first + 7; c += step) take(c, y, values[c - first]);
            }
        } else {
            for (int32_t group = hi; group >= lo; group -= 8) {
                const int32_t first = std::max(group - 7, lo);
                run8_(row + first, request_, values);
                for (int32_t c = group; c >= first; c -= step) take(c, y, values[c - first]);
            }
        }
        return true;
    }

    // Hands the SADs of the n positions (x, y), (x, y + dy), ... of a column
    // of the window to take(x, y, sad) in this order; positions outside the
    // kept rectangle go to outside(x, y) instead.
    template <class Take, class Outside>
    void column(int32_t x, int32_t y, int32_t dy, int32_t n, Take&& take, Outside&& outside)
    {
        if (x < x0_ || x > x1_) {
            for (int32_t i = 0; i < n; ++i, y += dy) outside(x, y);
            return;
        }
        const int32_t column = x - x0_, group = column >> 3;
        const uint16_t bit = static_cast<uint16_t>(1u << group);
        int32_t i = 0;
        for (; i < n && (y < y0_ || y > y1_); ++i, y += dy) outside(x, y);  // leading lines beyond the rectangle
        // The lines inside, counted once: a column runs straight up or down.
        const int32_t inside = i == n ? 0 : std::min(n - i, (dy > 0 ? y1_ - y : y - y0_) / (dy > 0 ? dy : -dy) + 1);
        for (const int32_t end = i + inside; i < end; ++i, y += dy) {
            const int32_t line = y - y0_;
            if (!(measured_[line] & bit)) fill(line, group);
            take(x, y, sads_[line][column]);
        }
        for (; i < n; ++i, y += dy) outside(x, y);  // trailing ones
    }

private:
    // Measures group (eight columns from x0_ + 8 * group) of a line; the
    // last group of a line is moved left to end at x1_, so that no block
    // beyond the window is read (its first columns get the same values).
    void fill(int32_t line, int32_t group)
    {
        const int32_t first = std::min(x0_ + 8 * group, x1_ - 7);
        run8_(plane_ + static_cast<int64_t>(y0_ + line) * stride_ + first, request_, sads_[line] + (first - x0_));
        measured_[line] = static_cast<uint16_t>(measured_[line] | (1u << group));
    }

    sad_run8_fn run8_;
    const uint8_t* plane_;
    const sad_request* request_;
    int32_t stride_;
    int32_t x0_, x1_, y0_, y1_;
    uint16_t measured_[LINES];  // bit g: the line's group g is measured
    uint16_t sads_[LINES][COLUMNS];
};

static_assert(dense_sads::COLUMNS / 8 <= 16, "a line's groups fit the 16 bits of its measured mask");
