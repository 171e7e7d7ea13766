// The SADs of a dense walk's positions, computed eight at a time: the walks
// that measure every position (or every other one) visit, ring by ring, the
// rectangle around their start, so a row of eight neighbouring candidates
// costs one eight-position kernel call instead of eight SADs, and the later
// rings that pass through the same row of eight read what is kept here.
// Each value is the whole SAD, so the walk decides exactly as with SADs
// taken one by one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernels/sad.h"
#include "motion/search_walk.h"

class dense_sads {
public:
    // The kept rectangle reaches this far from the start; positions beyond
    // it are measured one by one (wider walks rarely get that far).
    static constexpr int32_t REACH_X = 63;
    static constexpr int32_t REACH_Y = 47;
    static constexpr int32_t COLUMNS = 2 * REACH_X + 2;  // 16 groups of eight
    static constexpr int32_t LINES = 2 * REACH_Y + 1;

    // plane: the walk plane (offset included); the block and rows come with
    // request. An empty rectangle when the window is less than eight wide.
    dense_sads(sad_run8_fn run8, const uint8_t* plane, const sad_request* request, const search_window& w, int32_t sx,
               int32_t sy)
        : run8_(run8), plane_(plane), request_(request)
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

    bool holds(int32_t x, int32_t y) const { return x >= x0_ && x <= x1_ && y >= y0_ && y <= y1_; }

    // The SAD of (x, y), a position that holds() accepts.
    uint32_t at(int32_t x, int32_t y)
    {
        const int32_t line = y - y0_, column = x - x0_, group = column >> 3;
        if (!(measured_[line] & (1u << group))) fill(line, group);
        return sads_[line][column];
    }

    // The SADs of the n positions (x, y), (x + dx, y), ... of a line of the
    // window (dx = +-1 or +-2), into out, eight neighbouring columns per
    // kernel call, the last call moved left to end at the run's end. False,
    // with nothing measured, when the run spans fewer than eight columns.
    bool line(int32_t x, int32_t y, int32_t dx, int32_t n, uint32_t* out) const
    {
        const int32_t step = dx < 0 ? -dx : dx;
        const int32_t lo = dx > 0 ? x : x + (n - 1) * dx, hi = lo + (n - 1) * step;
        if (hi - lo < 7) return false;
        const uint8_t* row = plane_ + static_cast<int64_t>(y) * request_->stride;
        uint32_t values[8];
        for (int32_t group = lo; group <= hi; group += 8) {
            const int32_t first = std::min(group, hi - 7);
            run8_(row + first, request_, values);
            for (int32_t c = group + ((step - ((group - lo) % step)) % step); c <= std::min(first + 7, hi); c += step) {
                const int32_t index = (c - lo) / step;
                out[dx > 0 ? index : n - 1 - index] = values[c - first];
            }
        }
        return true;
    }

private:
    // Measures group (eight columns from x0_ + 8 * group) of a line; the
    // last group of a line is moved left to end at x1_, so that no block
    // beyond the window is read (its first columns get the same values).
    void fill(int32_t line, int32_t group)
    {
        int32_t first = x0_ + 8 * group;
        if (first + 7 > x1_) first = x1_ - 7;
        uint32_t values[8];
        const int32_t stride = request_->stride;
        run8_(plane_ + static_cast<int64_t>(y0_ + line) * stride + first, request_, values);
        uint16_t* out = sads_[line] + (first - x0_);
        for (int i = 0; i < 8; ++i) out[i] = static_cast<uint16_t>(values[i]);
        measured_[line] = static_cast<uint16_t>(measured_[line] | (1u << group));
    }

    sad_run8_fn run8_;
    const uint8_t* plane_;
    const sad_request* request_;
    int32_t x0_, x1_, y0_, y1_;
    uint16_t measured_[LINES];  // bit g: the line's group g is measured
    uint16_t sads_[LINES][COLUMNS];
};

static_assert(dense_sads::COLUMNS / 8 <= 16, "a line's groups fit the 16 bits of its measured mask");
