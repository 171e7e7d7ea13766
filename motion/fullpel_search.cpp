// The nine full-pel block search members: the spiral walk on their lattice
// and walk plane, with the flat test and pre-screen where they have them,
// then their local refinement or a final measure on the reconstructed plane.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "motion/block_search.h"
#include "motion/dense_sads.h"
#include "motion/me_context.h"
#include "motion/search_lattices.h"
#include "motion/search_walk.h"
#include "motion/walk_plan.h"

namespace {

enum class bound0_rule { narrow, wide };  // ((3D + 7) >> 3) + 1 or ((3D + 3) >> 2) + 1
enum class after_walk { measure_best, diagonal_axial2_box, axial2_box, axial2_full_box, axial1 };

struct member_traits {
    lattice_kind lattice;
    bool walks_source;  // else the walk measures the reconstructed plane
    bool prescreen;     // flat test and mean-plane pre-screen
    bound0_rule bound0;
    int32_t penalty;     // P
    int32_t idle_scale;  // B = ((idle_scale * R + 7) >> 3) + idle_add
    int32_t idle_add;
    after_walk finish;
    // The walk measures its positions eight neighbours at a time where the
    // processor has a kernel for it: the walks of every position without a
    // pre-screen (the pre-screen passes over most of a group of eight, and
    // the checkerboard leaves out half, so one SAD at a time costs less
    // there).
    bool dense;
};

constexpr member_traits lvl0_4{lattice_kind::quincunx4,        false, false, bound0_rule::narrow, 96, 1, 4,
                               after_walk::diagonal_axial2_box, false};
constexpr member_traits lvl5_6{lattice_kind::quincunx2, false, true, bound0_rule::narrow, 48, 3, 2,
                               after_walk::axial2_box, false};
constexpr member_traits lvl7{lattice_kind::quincunx2, true, true, bound0_rule::narrow, 48, 3, 2,
                             after_walk::axial2_box, false};
constexpr member_traits lvl8{lattice_kind::quincunx2,    true, true, bound0_rule::wide, 48, 3, 2,
                             after_walk::axial2_full_box, false};
constexpr member_traits lvl9{lattice_kind::checkerboard, false, true, bound0_rule::wide, 31, 3, 1,
                             after_walk::axial1, false};
constexpr member_traits lvl10_11{lattice_kind::checkerboard, true, true, bound0_rule::wide, 31, 3, 1,
                                 after_walk::axial1, false};
constexpr member_traits lvl12_13{lattice_kind::every,     true, true, bound0_rule::wide, 31, 3, 1,
                                 after_walk::measure_best, false};
constexpr member_traits lvl14_15{lattice_kind::every,     true, false, bound0_rule::wide, 31, 3, 1,
                                 after_walk::measure_best, true};
constexpr member_traits full{lattice_kind::every, true, false, bound0_rule::wide, 48, 3, 1,
                             after_walk::measure_best, true};

// The dense walks measure every visited position, so none of them screens.
static_assert(!lvl14_15.prescreen && !full.prescreen && !lvl12_13.dense && !lvl10_11.dense && !lvl9.dense);

int32_t measure(sad_fn sad, sad_request& request, const uint8_t* plane, int32_t stride, int32_t x, int32_t y,
                int32_t limit)
{
    request.limit = limit;
    return static_cast<int32_t>(sad(plane + static_cast<int64_t>(y) * stride + x, &request));
}

// What the spiral walk does with a leg's positions: the pre-screen keeps the
// ones it passes, and each ring end measures them in one batch and offers
// them in walking order, each against the limit of its moment.
template <bool SIXTEEN, bool DENSE>
struct walk_visitor {
    static constexpr int32_t CAPACITY = 512;
    // A planned ring of the lattice of one position in eight keeps at most
    // 3 (k / 2 + 1) positions.
    static_assert(3 * (WALK_PLAN_RINGS / 2 + 1) <= CAPACITY);

    bool screened;
    const uint8_t* mean_plane;
    int32_t stride;
    int32_t mean_key, bound0, bound;
    sad_batch_fn walk_sads;
    sad_batch_low_fn walk_low;
    const sad_request* request;
    const uint8_t* walk_plane;
    walk_state* state;
    dense_sads<SIXTEEN>* dense;  // null: every ring's positions go to walk_sads
    bool at_once;       // dense: measured as visited, settled at each ring end
    ring_low dense_low;  // dense: the ring's smallest SAD so far
    int32_t window_left;  // xlo of the search window
    // 16-row walks on frame lines of the source plane, whose box means the
    // pre-screen reads: a SAD is at least the difference of the block's and
    // the candidate's pixel sums, which the mean values bound (see
    // sum_bounded).
    bool sum_bound;
    int32_t kept;
    // A kept position is its offset y * stride + x alone: the window is
    // narrower than the stride, so the one place a ring end needs follows
    // from it (see place_of).
    int64_t offsets[CAPACITY];

    walk_visitor(bool screened_, const uint8_t* mean_plane_, int32_t stride_, int32_t mean_key_, int32_t bound0_,
                 int32_t bound_, sad_batch_fn walk_sads_, sad_batch_low_fn walk_low_, const sad_request* request_,
                 const uint8_t* walk_plane_,
                 walk_state* state_, dense_sads<SIXTEEN>* dense_, int32_t window_left_)
        : screened(screened_), mean_plane(mean_plane_), stride(stride_), mean_key(mean_key_), bound0(bound0_),
          bound(bound_), walk_sads(walk_sads_), walk_low(walk_low_), request(request_), walk_plane(walk_plane_), state(state_),
          dense(dense_), at_once(false), window_left(window_left_), sum_bound(false), kept(0)
    {
    }

    void run(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t n)
    {
        if (DENSE && at_once) {
            measure_at_once(x, y, dx, dy, n);
            return;
        }
        if (kept + n <= CAPACITY) {  // the legs but the longest rings' last
            keep_run(x, y, dx, dy, n);
            return;
        }
        while (n > 0) {
            if (kept == CAPACITY) ring_end();
            const int32_t part = std::min(n, CAPACITY - kept);
            keep_run(x, y, dx, dy, part);
            x += part * dx;
            y += part * dy;
            n -= part;
        }
    }

    // A dense walk without pre-screen measures every position as it is
    // visited, through the kept groups of eight, and keeps the ring's
    // smallest SAD at its first place in walking order for the ring end.
    void measure_at_once(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t n)
    {
        ring_low& low = dense_low;
        const auto take = [&low](int32_t px, int32_t py, uint32_t sad) { low.merge(sad, px, py); };
        if (dy == 0) {
            if (dense->line(x, y, dx, n, low, take)) return;
            for (int32_t i = 0; i < n; ++i, x += dx) dense->column(x, y, 1, 1, low, take, [&](int32_t px, int32_t py) {
                take(px, py, measure_alone(px, py));
            });
            return;
        }
        dense->column(x, y, dy, n, low, take, [&](int32_t px, int32_t py) { take(px, py, measure_alone(px, py)); });
    }

    uint32_t measure_alone(int32_t x, int32_t y) const
    {
        const int64_t at = static_cast<int64_t>(y) * stride + x;
        uint32_t sad;
        walk_sads(walk_plane, &at, 1, request, &sad);
        return sad;
    }

    // Offered one by one in walking order, a ring's SADs would leave the
    // state of the first of its smallest SADs, where that lies below the
    // limit: the limit only falls through the offers within a ring.
    void settle_dense_ring()
    {
        if (static_cast<int64_t>(dense_low.sad) < state->limit)
            state->offer(dense_low.x, dense_low.y, static_cast<int32_t>(dense_low.sad));
        dense_low = ring_low{};
    }

    void use_dense(dense_sads<SIXTEEN>* d)
    {
        dense = d;
        at_once = d != nullptr;
        dense_low = ring_low{};
    }

    void keep_run(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t n)
    {
        if (screened)
            keep<true>(x, y, dx, dy, n);
        else
            keep<false>(x, y, dx, dy, n);
    }

    // The distance d of a position's mean value (two box values) from the
    // block's key in the pre-screen bounds the distance of the pixel sums:
    // a box value is (box sum + 63) >> 7, so 128 times it lies within 64 of
    // its sum, and so does the key's, and the two sums differ by at least
    // 128 d - 192. The limit only falls (within a ring only where a full
    // batch is measured), so a position whose bound reaches the limit at its
    // keeping is never offered: it is kept only while d stays below the
    // returned value. (The 8-row field walks keep their positions as they
    // are: the bound rules out too few of theirs to pay for itself.)
    int32_t sum_bounded() const
    {
        if (!SIXTEEN || !sum_bound) return INT32_MAX;
        return static_cast<int32_t>((state->limit + 192 + 127) >> 7);
    }

    // The pre-screen's values for a run of positions, held in locals that
    // the stores of the run cannot reach: read from the record, the floor of
    // the bound would be loaded again after every store, and the compiler
    // then branches on the pass to load it only there.
    struct screen_rule {
        const uint8_t* mean_plane;
        int64_t below;
        int32_t floor, key, sums_apart;

        // Whether the position at offset `at` is kept, r the running bound:
        // prescreen_passes without its branch, the bound in a register. The
        // bound never falls below the floor (it starts at 511 or 255, above
        // every floor), so the bound a pass leaves, max(d, floor), is
        // max(floor, min(r, d)), and that is r itself where d does not pass:
        // one compare serves the pass and the minimum.
        template <bool SCREENED>
        int32_t keeps(int64_t at, int32_t& r) const
        {
            if constexpr (!SCREENED) {
                return 1;
            } else {
                const uint8_t* m = mean_plane + at;
                const int32_t d = std::abs((SIXTEEN ? m[0] + m[below] : m[0]) - key);
                int32_t pass = d < r;
                const int32_t lower = pass ? d : r;
                r = lower < floor ? floor : lower;
                // The running bound follows the pre-screen alone.
                if constexpr (SIXTEEN) pass &= static_cast<int32_t>(d < sums_apart);
                return pass;
            }
        }

        // Once the running bound stands at the floor it stays there: a
        // position then passes where d lies below the floor (and, for 16
        // rows, below sums_apart), with no bound to carry from one to the
        // next. |v - key| < t, v the position's box value (or the two's
        // sum), is one unsigned compare: v - (key - t + 1) < 2t - 1 (none
        // for t <= 0).
        struct band {
            int32_t low;
            uint32_t width;
        };

        band band_at_floor() const
        {
            const int32_t t = SIXTEEN ? std::min(floor, sums_apart) : floor;
            return t > 0 ? band{key - t + 1, static_cast<uint32_t>(2 * t - 1)} : band{0, 0};
        }

        int32_t keeps_within(int64_t at, band b) const
        {
            const uint8_t* m = mean_plane + at;
            const int32_t v = SIXTEEN ? m[0] + m[below] : m[0];
            return static_cast<int32_t>(static_cast<uint32_t>(v - b.low) < b.width);
        }
    };

    template <bool SCREENED>
    screen_rule rule() const
    {
        return {mean_plane, stride, bound0, mean_key, SCREENED && SIXTEEN ? sum_bounded() : 0};
    }

    // Keeps the positions that each(keep_one) hands keep_one in walking
    // order (at most CAPACITY - kept of them) where the pre-screen passes
    // them (and their mean values leave room for a SAD below the limit): at
    // the floor by its fixed band, else with the running bound.
    template <bool SCREENED, class Each>
    void keep_each(Each&& each)
    {
        int64_t* out = offsets + kept;  // a pointer: no index to widen per position
        int32_t r = bound;
        const screen_rule screen = rule<SCREENED>();
        if (SCREENED && r <= screen.floor) {
            const auto band = screen.band_at_floor();
            each([&](int64_t at) {
                *out = at;
                out += screen.keeps_within(at, band);
            });
        } else {
            each([&](int64_t at) {
                *out = at;
                out += screen.template keeps<SCREENED>(at, r);
            });
            bound = r;
        }
        kept = static_cast<int32_t>(out - offsets);
    }

    // keep_each for the n positions of a leg. Not inlined into the walk, its
    // loop keeps every value in a register.
    template <bool SCREENED>
    [[gnu::noinline]] void keep(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t n)
    {
        const int64_t first = static_cast<int64_t>(y) * stride + x;
        const int64_t step = static_cast<int64_t>(dy) * stride + dx;
        keep_each<SCREENED>([&](auto&& keep_one) {
            // The loop runs on the offset alone, without a count beside it.
            for (int64_t at = first, end = first + n * step; at != end; at += step) keep_one(at);
        });
    }

    // keep_each for the n positions of a planned ring, at start + plan[i].
    template <bool SCREENED>
    [[gnu::noinline]] void keep_planned(int64_t start, const int32_t* plan, int32_t n)
    {
        keep_each<SCREENED>([&](auto&& keep_one) {
            for (const int32_t *p = plan, *end = plan + n; p != end; ++p) keep_one(start + *p);
        });
    }

    // The rings 1 to `rings` of a walk from (sx, sy), each inside the window,
    // by the plan: a ring's positions kept in one pass, then its end and the
    // stop rules as the spiral has them. False where the walk stopped.
    bool walk_planned(const walk_plan& plan, int32_t sx, int32_t sy, int32_t rings, int32_t all_rings,
                      int32_t penalty, int64_t stop_bound, int32_t idle_bound)
    {
        const int32_t phase = walk_plan_phase(sx, sy);
        const int32_t* positions = plan.offsets[phase];
        const int32_t* ends = plan.ring_ends[phase];
        const int64_t start = static_cast<int64_t>(sy) * stride + sx;
        for (int32_t k = 1; k <= rings; ++k) {
            const int32_t n = ends[k] - ends[k - 1];
            if (screened)
                keep_planned<true>(start, positions + ends[k - 1], n);
            else
                keep_planned<false>(start, positions + ends[k - 1], n);
            ring_end();
            if (ring_stops(*state, k, all_rings, penalty, stop_bound, idle_bound)) return false;
        }
        return true;
    }

    // The position of offset y * stride + x, x in [window_left, window_left
    // + stride): the line is the floor of (offset - window_left) / stride.
    void place_of(int64_t offset, int32_t& x, int32_t& y) const
    {
        const int64_t from_left = offset - window_left;
        const int64_t line = from_left >= 0 ? from_left / stride : -((stride - 1 - from_left) / stride);
        y = static_cast<int32_t>(line);
        x = static_cast<int32_t>(offset - line * stride);
    }

    void ring_end()
    {
        if (DENSE && at_once) return settle_dense_ring();
        if (kept == 0) return;  // a third of the rings keep nothing
        // Offered one by one in walking order, the SADs below the limit that
        // are accepted are the running minima, each strictly below the one
        // before: the last accepted is the first of the ring's smallest SADs.
        // So the batch's smallest SAD at its first place leaves the same
        // state as the offers would.
        const uint32_t found = walk_low(walk_plane, offsets, kept, request);
        const int32_t low = static_cast<int32_t>(found >> 16);
        if (low < state->limit) {
            int32_t x, y;
            place_of(offsets[found & 0xffff], x, y);
            state->offer(x, y, low);
        }
        kept = 0;
    }
};

// One member for blocks of 16 rows (SIXTEEN) or of another row count.
template <const member_traits& T, bool SIXTEEN>
int32_t search_rows(const me_context* context, const plane_set* reference, int32_t line_offset,
                    const uint8_t* current, int32_t stride, int32_t rows, int32_t block_sum, int32_t sx, int32_t sy,
                    int32_t rx, int32_t ry, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, int32_t* out_x,
                    int32_t* out_y)
{
    const kernel_table& kernels = *context->kernels;
    const sad_fn sad = SIXTEEN ? context->motion->strategy.sad_16x16 : context->motion->strategy.sads.search_sad_8;
    // Callers start inside the clamp rectangle; holding them to it keeps
    // every measured block inside the reference.
    sx = std::clamp(sx, xmin, xmax);
    sy = std::clamp(sy, ymin, ymax);
    const int64_t t = me_search_threshold(context);
    const search_window window = make_search_window(sx, sy, rx, ry, xmin, xmax, ymin, ymax);
    const int32_t R = std::max(rx, ry);
    const uint8_t* recon = reference->recon[0] + line_offset;
    const uint8_t* walk_plane = T.walks_source ? reference->source[0] + line_offset : recon;
    sad_request request{current, stride, rows, SEARCH_NO_SAD};

    mean_prescreen screen{};
    bool screened = false;
    if constexpr (T.prescreen) {
        const block_deviation dev = measure_block_deviation(kernels, current, stride, rows, block_sum);
        if (t > dev.largest) {
            // A flat block cannot tell positions apart: keep the start.
            *out_x = 2 * sx;
            *out_y = 2 * sy;
            return measure(sad, request, recon, stride, sx, sy, SEARCH_NO_SAD);
        }
        int32_t bound0 =
            T.bound0 == bound0_rule::narrow ? ((3 * dev.measure + 7) >> 3) + 1 : ((3 * dev.measure + 3) >> 2) + 1;
        if (!SIXTEEN) bound0 = (bound0 + 1) >> 1;
        screen = {reference->mean ? reference->mean + line_offset : nullptr,
                  stride,
                  rows,
                  dev.mean_key,
                  bound0,
                  SIXTEEN ? 511 : 255};
        screened = screen.mean != nullptr;
    }

    walk_state state{SEARCH_NO_SAD, sx, sy, SEARCH_NO_SAD, 0};
    const int64_t stop_bound = 16 * int64_t(rows) * t + T.penalty;
    const int32_t idle_bound = ((T.idle_scale * R + 7) >> 3) + T.idle_add;
    // The pre-screen's running bound never depends on what a SAD gives, so
    // the walk screens a ring's positions first, without a branch, and then
    // measures the ones that passed in the same order. The bound stays in a
    // local of its own (nothing the kernels could reach) and goes to the
    // stages after.
    const me_strategy& strategy = context->motion->strategy;
    walk_visitor<SIXTEEN, T.dense> visitor(screened, screen.mean, stride, screen.mean_key, screen.bound0, screen.bound,
                                  SIXTEEN ? strategy.sads.walk_sads_16 : strategy.sads.walk_sads_8,
                                  SIXTEEN ? strategy.sads.walk_low_16 : strategy.sads.walk_low_8, &request, walk_plane, &state,
                                  nullptr, window.xlo);
    // The box means are the source's: they bound SADs on the source alone,
    // and the two box values cover a 16-row block's lines only where they
    // are frame lines (in a field picture they are two overlapping boxes of
    // one field).
    visitor.sum_bound = SIXTEEN && T.walks_source && strategy.walks_bound_sums &&
                        stride == context->view.geometry->coded_width;
    const sad_run8_fn run8 = SIXTEEN ? strategy.sads.dense_run8_16 : strategy.sads.dense_run8_8;
    if constexpr (T.dense) {
        if (run8) {
            // The walk plane is the source: its 16x16 block sums are the
            // reference's prefilter plane at these levels. (Field blocks
            // have none: their sums rule out too few groups to pay.)
            static_assert(T.walks_source);
            static_assert(T.lattice == lattice_kind::every, "the kept columns take steps of one line");
            // The first ring through the batch where it lies inside the
            // window: half the walks stop after it, and its eight SADs
            // cost less one by one than setting up the kept groups. The
            // rest resume from it as the spiral would.
            int32_t done = 0;
            bool stopped = false;
            if (rings_inside(sx, sy, window.xlo, window.xhi, window.ylo, window.yhi) >= 1) {
                spiral_walk<T.lattice>(window, sx, sy, 1, T.penalty, stop_bound, idle_bound, state, visitor);
                stopped = ring_stops(state, 1, R + 1, T.penalty, stop_bound, idle_bound);
                done = 1;
            }
            if (!stopped) {
                const uint16_t* block_sums = SIXTEEN ? block_sum_plane(*context, *reference) : nullptr;
                dense_sads<SIXTEEN> dense(run8, strategy.sads.dense_low_first, strategy.sads.dense_low_last, walk_plane,
                                          &request, window, sx, sy, &state.limit,
                                          block_sums ? block_sums + line_offset : nullptr,
                                          static_cast<uint32_t>(block_sum), strategy.sads.dense_sum_bounds);
                visitor.use_dense(&dense);
                spiral_walk<T.lattice>(window, sx, sy, R + 1, T.penalty, stop_bound, idle_bound, state, visitor, done);
                visitor.use_dense(nullptr);
            }
        } else {
            spiral_walk<T.lattice>(window, sx, sy, R + 1, T.penalty, stop_bound, idle_bound, state, visitor);
        }
    } else if constexpr (T.lattice == lattice_kind::quincunx2) {
        // The rings that lie inside the window by the plan, the rest leg by
        // leg from where they end.
        const walk_plan* plan = walk_plan_at(strategy.plans, stride);
        const int32_t planned = plan ? std::min({R + 1, WALK_PLAN_RINGS, rings_inside(sx, sy, window.xlo, window.xhi,
                                                                                      window.ylo, window.yhi)})
                                     : 0;
        if (planned == 0 ||
            visitor.walk_planned(*plan, sx, sy, planned, R + 1, T.penalty, stop_bound, idle_bound))
            spiral_walk<T.lattice>(window, sx, sy, R + 1, T.penalty, stop_bound, idle_bound, state, visitor, planned);
    } else {
        spiral_walk<T.lattice>(window, sx, sy, R + 1, T.penalty, stop_bound, idle_bound, state, visitor);
    }
    screen.bound = visitor.bound;

    if constexpr (T.finish == after_walk::measure_best) {
        *out_x = 2 * state.best_x;
        *out_y = 2 * state.best_y;
        return measure(sad, request, recon, stride, state.best_x, state.best_y, SEARCH_NO_SAD);
    } else {
        stage_context s{sad,          &request,     recon,         stride, window, screened ? &screen : nullptr,
                        state.best_x, state.best_y, state.best_sad,
                        SIXTEEN ? strategy.sads.walk_sads_16 : strategy.sads.walk_sads_8};
        if constexpr (T.walks_source)
            s.best_sad = measure(sad, request, recon, stride, state.best_x, state.best_y, SEARCH_NO_SAD);
        if constexpr (T.finish == after_walk::diagonal_axial2_box) stage_diagonal(s);
        if constexpr (T.finish == after_walk::axial1) {
            stage_axial(s, 1);
        } else {
            const int32_t cx = s.best_x, cy = s.best_y;
            stage_axial(s, 2);
            stage_box(s, cx, cy, T.finish == after_walk::axial2_full_box);
        }
        *out_x = 2 * s.best_x;
        *out_y = 2 * s.best_y;
        return s.best_sad;
    }
}

template <const member_traits& T>
int32_t search_member(const me_context* context, const plane_set* reference, int32_t line_offset,
                      const uint8_t* current, int32_t stride, int32_t rows, int32_t block_sum, int32_t sx, int32_t sy,
                      int32_t rx, int32_t ry, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, int32_t* out_x,
                      int32_t* out_y)
{
    const auto member = rows == 16 ? search_rows<T, true> : search_rows<T, false>;
    return member(context, reference, line_offset, current, stride, rows, block_sum, sx, sy, rx, ry, xmin, xmax, ymin,
                  ymax, out_x, out_y);
}

}  // namespace

const block_search_fn block_search_lvl0_4 = search_member<lvl0_4>;
const block_search_fn block_search_lvl5_6 = search_member<lvl5_6>;
const block_search_fn block_search_lvl7 = search_member<lvl7>;
const block_search_fn block_search_lvl8 = search_member<lvl8>;
const block_search_fn block_search_lvl9 = search_member<lvl9>;
const block_search_fn block_search_lvl10_11 = search_member<lvl10_11>;
const block_search_fn block_search_lvl12_13 = search_member<lvl12_13>;
const block_search_fn block_search_lvl14_15 = search_member<lvl14_15>;
const block_search_fn block_search_full = search_member<full>;
