// The spiral walk shared by the full-pel block searches: rings of four legs
// around the start, clipped to the search window, with the lattice that
// decides which positions a leg measures, and the ring-end stop rules.
#pragma once

#include <algorithm>
#include <cstdint>

inline constexpr int32_t SEARCH_NO_SAD = 65535;

struct search_window {
    int32_t xlo, xhi, ylo, yhi;

    bool contains(int32_t x, int32_t y) const { return x >= xlo && x <= xhi && y >= ylo && y <= yhi; }
};

// The start's window: within (rx, ry) of it and inside the clamp rectangle.
inline search_window make_search_window(int32_t sx, int32_t sy, int32_t rx, int32_t ry, int32_t xmin, int32_t xmax,
                                        int32_t ymin, int32_t ymax)
{
    return {std::max(sx - rx, xmin), std::min(sx + rx, xmax), std::max(sy - ry, ymin), std::min(sy + ry, ymax)};
}

// Positions a walk measures, anchored at position (0, 0) of the plane.
enum class lattice_kind {
    quincunx4,     // x, y multiples of 4 with x - y a multiple of 8: 1 in 32
    quincunx2,     // x, y even with x - y a multiple of 4: 1 in 8
    checkerboard,  // x + y even
    every,
};

template <lattice_kind LATTICE>
constexpr bool lattice_has(int32_t x, int32_t y)
{
    if constexpr (LATTICE == lattice_kind::quincunx4)
        return ((x ^ y) & 7) == 0;
    else if constexpr (LATTICE == lattice_kind::quincunx2)
        return ((x ^ y) & 3) == 0;
    else if constexpr (LATTICE == lattice_kind::checkerboard)
        return ((x + y) & 1) == 0;
    else
        return true;
}

// A leg on a line (or column) that holds no lattice position is walked
// without visiting.
template <lattice_kind LATTICE>
constexpr bool lattice_leg_empty(int32_t fixed)
{
    if constexpr (LATTICE == lattice_kind::quincunx4)
        return (fixed & 3) != 0;
    else if constexpr (LATTICE == lattice_kind::quincunx2)
        return (fixed & 1) != 0;
    else
        return false;
}

// Period of the lattice along a line or column: a position is on the
// lattice when x - y is a multiple of it.
template <lattice_kind LATTICE>
constexpr int32_t lattice_period()
{
    if constexpr (LATTICE == lattice_kind::quincunx4)
        return 8;
    else if constexpr (LATTICE == lattice_kind::quincunx2)
        return 4;
    else if constexpr (LATTICE == lattice_kind::checkerboard)
        return 2;
    else
        return 1;
}

template <lattice_kind LATTICE>
constexpr bool period_describes_lattice()
{
    for (int32_t y = -16; y < 16; ++y)
        for (int32_t x = -16; x < 16; ++x)
            if (lattice_has<LATTICE>(x, y) != (((x - y) & (lattice_period<LATTICE>() - 1)) == 0)) return false;
    return true;
}
static_assert(period_describes_lattice<lattice_kind::quincunx4>());
static_assert(period_describes_lattice<lattice_kind::quincunx2>());
static_assert(period_describes_lattice<lattice_kind::checkerboard>());
static_assert(period_describes_lattice<lattice_kind::every>());

// Hands visit, in walking order, the lattice positions inside the window
// of the leg of count positions from start in direction step (+1 or -1)
// along line fixed (horizontal) or column fixed: the positions that testing
// each one of the leg with lattice_has and contains would visit, found
// directly, as visit.run(x, y, dx, dy, n): n positions from (x, y) on,
// (dx, dy) apart.
template <lattice_kind LATTICE, bool HORIZONTAL, class Visit>
void visit_leg(const search_window& w, int32_t fixed, int32_t start, int32_t count, int32_t step, Visit& visit)
{
    constexpr int32_t period = lattice_period<LATTICE>();
    if (count <= 0) return;
    if (HORIZONTAL ? (fixed < w.ylo || fixed > w.yhi) : (fixed < w.xlo || fixed > w.xhi)) return;
    const int32_t low = HORIZONTAL ? w.xlo : w.ylo;
    const int32_t high = HORIZONTAL ? w.xhi : w.yhi;
    int32_t p, n, d;
    if (step > 0) {
        const int32_t first = std::max(start, low), last = std::min(start + count - 1, high);
        p = first + ((fixed - first) & (period - 1));
        n = p <= last ? (last - p) / period + 1 : 0;
        d = period;
    } else {
        const int32_t first = std::min(start, high), last = std::max(start - count + 1, low);
        p = first - ((first - fixed) & (period - 1));
        n = p >= last ? (p - last) / period + 1 : 0;
        d = -period;
    }
    if (n <= 0) return;
    if constexpr (HORIZONTAL)
        visit.run(p, fixed, d, 0, n);
    else
        visit.run(fixed, p, 0, d, n);
}

// The walk's running state: the acceptance limit L, the best position and
// the SAD it was accepted with, and the count of rings without acceptance.
struct walk_state {
    int32_t limit;
    int32_t best_x, best_y;
    int32_t best_sad;  // SEARCH_NO_SAD while nothing was accepted
    int32_t idle;

    // A measured SAD below the limit becomes the new limit and best.
    void offer(int32_t x, int32_t y, int32_t sad)
    {
        if (sad < limit) {
            limit = sad;
            best_x = x;
            best_y = y;
            best_sad = sad;
            idle = 0;
        }
    }
};

// The stop rules after ring `ring` of `rings` has ended: whether the walk
// stops there (its rings used up, idle_bound passed, or the limit below
// stop_bound), else the limit falls by penalty.
inline bool ring_stops(walk_state& state, int32_t ring, int32_t rings, int32_t penalty, int64_t stop_bound,
                       int32_t idle_bound)
{
    if (ring >= rings) return true;
    if (state.idle > idle_bound) return true;
    state.idle += 1;
    if (state.limit < stop_bound) return true;
    state.limit -= penalty;
    return false;
}

// Walks rings around (sx, sy) until ring_stops says so. visit.run (see
// visit_leg) takes the lattice positions of a leg inside the window, and
// visit.ring_end() then measures what the ring's legs kept and offers their
// SADs to state, in walking order. done: the rings walked already, each
// inside the window (ring k spans columns sx - k to sx + k and lines sy - k
// + 1 to sy + k), their stop rules passed.
template <lattice_kind LATTICE, class Visit>
void spiral_walk(const search_window& w, int32_t sx, int32_t sy, int32_t rings, int32_t penalty, int64_t stop_bound,
                 int32_t idle_bound, walk_state& state, Visit&& visit, int32_t done = 0)
{
    // After ring k without clipping the walk stands at (sx - k, sy - k),
    // its next legs 2k + 1 long.
    int32_t x = sx - done, y = sy - done;
    int32_t a = 2 * done + 1, b = 2 * done + 1;
    int32_t ring = done;
    for (;;) {
        // Right leg on line y.
        if (y < w.ylo) {
            x += a;
            y += 1;
            b -= 1;
        } else {
            if (!lattice_leg_empty<LATTICE>(y)) visit_leg<LATTICE, true>(w, y, x, a, +1, visit);
            x += a;
        }
        a += 1;
        // Down leg on column x.
        if (x > w.xhi) {
            x -= 1;
            y += b;
            a -= 1;
        } else {
            if (!lattice_leg_empty<LATTICE>(x)) visit_leg<LATTICE, false>(w, x, y, b, +1, visit);
            y += b;
        }
        b += 1;
        // Left leg on line y.
        if (y > w.yhi) {
            y -= 1;
            x -= a;
            b -= 1;
        } else {
            if (!lattice_leg_empty<LATTICE>(y)) visit_leg<LATTICE, true>(w, y, x, a, -1, visit);
            x -= a;
        }
        a += 1;
        // Up leg on column x.
        if (x < w.xlo) {
            x += 1;
            y -= b;
            a -= 1;
        } else {
            if (!lattice_leg_empty<LATTICE>(x)) visit_leg<LATTICE, false>(w, x, y, b, -1, visit);
            y -= b;
        }
        b += 1;
        // Ring end.
        visit.ring_end();
        if (ring_stops(state, ++ring, rings, penalty, stop_bound, idle_bound)) return;
    }
}
