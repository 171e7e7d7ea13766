// The banded search on the context's crew. With threads to share it, the
// rows of every band run as a wavefront: a row's search follows the row
// above it in its band, and every thread takes whichever stage of a row
// (analysis, search, predictions with the coding fronts) can go on, the
// searches first and the bands' longest rows first, so that the threads
// share the work however it falls among the bands and rows, and no thread
// waits for one row while another could go on. Without threads the bands
// run one after the other. And the box means of the mean planes, in strips
// of rows.
#include <algorithm>
#include <atomic>
#include <thread>

#include "kernels/block_measures.h"
#include "kernels/kernel_table.h"
#include "motion/mb_analysis.h"
#include "motion/me_context.h"
#include "motion/motion_estimation.h"
#include "motion/prediction.h"
#include "platform/task_crew.h"
#include "records/mb_info.h"
#include "records/row_split.h"

namespace {

// The measure of a vector component against an f_code's range, which
// reaches one half pel further downwards.
int32_t range_measure(int32_t v) { return v >= 0 ? v : -v - 1; }

void raise(int32_t& maximum, int32_t v) { maximum = std::max(maximum, range_measure(v)); }

// The three stages of a row while the rows run as a wavefront. A row's
// search waits for its analysis and for the row above it; its predictions
// wait for its search.
enum class row_stage : int32_t { search, analysis, prediction };
constexpr int32_t ROW_STAGES = 3;

// Macroblocks an analysis or prediction run takes before its thread looks
// again for a search that has become ready: the searches are the long work
// that the others wait for.
constexpr int32_t SIDE_RUN_MBS = 8;

// What one run over some rows adds to its band.
struct row_results {
    uint64_t intra_measure_sum = 0;
    uint64_t intra_activity = 0;
    uint64_t bidir_activity = 0;
    uint64_t other_activity = 0;
    int32_t maxima[4] = {0, 0, 0, 0};
};

// The three parts of a macroblock's motion estimation. The analysis needs
// nothing of the other macroblocks; the search needs the macroblock's own
// analysis and the searches of its left, upper and upper-right neighbours;
// the prediction (and the coding front) only its own search.
void analyse_part(me_band* band, int32_t x, int32_t y)
{
    const me_context& c = *band->context;
    uint8_t* const* cur = band->current;
    mb_info* r = &band->records[(y / 16) * c.view.geometry->mb_width + x / 16];
    if (r->mb_flags & MB_FLAG_GIVEN) {
        const uint8_t dct_type = r->dct_type;
        const uint32_t activity = r->activity;
        if (!(r->macroblock_type & mb_type::intra))
            analyse_mb(c.view, *c.kernels, r, cur[0], cur[1], cur[2], x, y, nullptr);
        r->macroblock_type &= static_cast<uint8_t>(~mb_type::pattern);
        r->dct_type = dct_type;
        r->activity = activity;
    } else {
        analyse_mb(c.view, *c.kernels, r, cur[0], cur[1], cur[2], x, y, nullptr);
    }
}

void search_part(me_band* band, int32_t x, int32_t y, row_results* out)
{
    const me_context& c = *band->context;
    const picture_params& p = *c.view.picture;
    const int32_t mb_width = c.view.geometry->mb_width;
    const int32_t k = (y / 16) * mb_width + x / 16;
    mb_info* r = &band->records[k];

    if (!(r->mb_flags & MB_FLAG_GIVEN)) {
        r->macroblock_type = 0;
        const mb_info* upper = y > band->first_line ? r - mb_width : nullptr;
        c.motion->strategy.mb_function(&c, band->fwd_source[0], band->bwd_source[0], band->fwd_recon[0],
                                       band->bwd_recon[0], band->current[0], x, y, upper, band->ranges[0],
                                       band->ranges[1], band->ranges[2], band->ranges[3], r);
    }

    out->intra_measure_sum += r->intra_error;
    const bool bidirectional =
        (r->macroblock_type & (mb_type::forward | mb_type::backward)) == (mb_type::forward | mb_type::backward);
    if (r->macroblock_type & mb_type::intra)
        out->intra_activity += r->activity;
    else if (bidirectional)
        out->bidir_activity += r->activity;
    else
        out->other_activity += r->activity;

    mb_P_info* summaries = c.p_summaries;
    if (p.picture_coding_type == PICTURE_P)
        me_keep_p_summary(&summaries[k], r);
    else if (p.picture_coding_type == PICTURE_I)
        summaries[k].macroblock_type = 0;

    for (int s = 0; s < 2; ++s) {
        if (!(r->macroblock_type & (s == 0 ? mb_type::forward : mb_type::backward))) continue;
        raise(out->maxima[2 * s], r->PMV[0][s][0]);
        raise(out->maxima[2 * s + 1], r->PMV[0][s][1]);
        if (r->motion_type == mb_motion::field) {
            raise(out->maxima[2 * s], r->PMV[1][s][0]);
            raise(out->maxima[2 * s + 1], r->PMV[1][s][1]);
        }
    }
}

void predict_part(me_band* band, int32_t x, int32_t y, bool make_front)
{
    const me_context& c = *band->context;
    const encoder_geometry& g = *c.view.geometry;
    const picture_params& p = *c.view.picture;
    const int32_t per_mb = g.blocks_per_mb;
    const int32_t chroma_second = per_mb == 6 ? 64 : per_mb == 8 ? 128 : 256;
    const int32_t k = (y / 16) * g.mb_width + x / 16;
    const mb_info* r = &band->records[k];
    if (!(r->macroblock_type & mb_type::intra)) {
        uint8_t* blocks[3];
        blocks[0] = band->prediction[0] + static_cast<int64_t>(64) * k * per_mb;
        blocks[1] = blocks[0] + 256;
        blocks[2] = blocks[1] + chroma_second;
        form_predictions(&c, band->fwd_recon, band->bwd_recon, blocks, g.coded_width, x, y, p.me_coding_type,
                         p.picture_structure, band->second_field, r);
    }
    if (make_front) c.fronts.prepare(c.fronts.user, x / 16, y / 16);
}

// Adds a run's results to its band; rows of one band end on different threads.
void add_results(me_band* band, const row_results& r)
{
    std::atomic_ref<uint64_t>(band->intra_measure_sum).fetch_add(r.intra_measure_sum, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(band->intra_activity).fetch_add(r.intra_activity, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(band->bidir_activity).fetch_add(r.bidir_activity, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(band->other_activity).fetch_add(r.other_activity, std::memory_order_relaxed);
    for (int j = 0; j < 4; ++j) {
        std::atomic_ref<int32_t> maximum(band->maxima[j]);
        int32_t seen = maximum.load(std::memory_order_relaxed);
        while (seen < r.maxima[j] && !maximum.compare_exchange_weak(seen, r.maxima[j], std::memory_order_relaxed)) {
        }
    }
}

int32_t type_slot(const me_context& c)
{
    const int32_t type = c.view.picture->picture_coding_type;
    return type == PICTURE_P ? 1 : type == PICTURE_B ? 2 : 0;
}

// A row as the wavefront sees it: its band and its index in the band.
struct row_task {
    int16_t band;
    int16_t row;
};

// What the wavefront keeps of a row besides its band's progress words:
// which stages a thread is running, the predictions made, and the time its
// search has taken so far. Only the thread that holds the search touches
// search_ns.
struct alignas(64) row_state {
    std::atomic<uint8_t> held[ROW_STAGES];
    std::atomic<int32_t> predicted;
    int64_t search_ns;
};

// One picture's search. With the wavefront, every task runs the same loop:
// it takes whichever stage of a row can go on, runs it as far as it can and
// looks again, so that no thread waits for one row while another could go
// on. Stages that can go on are taken searches first, and rows in the order
// order_rows gives. Without the wavefront, task t is band t.
struct band_job {
    me_band* bands;
    bool wavefront;
    int32_t rows;
    int32_t mb_width;
    int32_t type_slot;
    std::atomic<int32_t> stages_left;  // row stages not yet finished
    std::atomic<int32_t> loops;        // tasks whose loop has not ended
    row_task order[ME_MAX_BANDS * ME_BAND_MAX_ROWS];
    row_state state[ME_MAX_BANDS * ME_BAND_MAX_ROWS];
};

int32_t searched_of(const me_band* band, int32_t i) { return band->rows[i].done.load(std::memory_order_acquire); }
int32_t analysed_of(const me_band* band, int32_t i)
{
    return band->analysed[i].done.load(std::memory_order_acquire);
}

// Whether the search of macroblock c of the band's row i may run: its
// analysis is done, and the row above has searched its upper-right neighbour.
bool search_ready(const me_band* band, int32_t i, int32_t c, int32_t mb_width)
{
    if (analysed_of(band, i) < c + 1) return false;
    return i == 0 || searched_of(band, i - 1) >= std::min(c + 2, mb_width);
}

// The stage's end for the row: searched, analysed or predicted macroblocks.
int32_t stage_done(const band_job& job, int32_t t, row_stage stage)
{
    const me_band* band = &job.bands[job.order[t].band];
    const int32_t i = job.order[t].row;
    switch (stage) {
    case row_stage::search: return searched_of(band, i);
    case row_stage::analysis: return analysed_of(band, i);
    case row_stage::prediction: break;
    }
    return job.state[t].predicted.load(std::memory_order_acquire);
}

// Whether the stage can go on from macroblock c.
bool stage_ready(const band_job& job, int32_t t, row_stage stage, int32_t c)
{
    const me_band* band = &job.bands[job.order[t].band];
    const int32_t i = job.order[t].row;
    switch (stage) {
    case row_stage::search: return search_ready(band, i, c, job.mb_width);
    case row_stage::analysis: return true;
    case row_stage::prediction: break;
    }
    return searched_of(band, i) > c;
}

// Runs the stage of row order[t] from macroblock c while it can go on (a
// side stage at most SIDE_RUN_MBS macroblocks); returns where it stopped.
int32_t run_stage(band_job& job, int32_t t, row_stage stage, int32_t c)
{
    me_band* band = &job.bands[job.order[t].band];
    const int32_t i = job.order[t].row;
    const int32_t y = band->first_line + 16 * i;
    const int32_t mb_width = job.mb_width;
    row_state& state = job.state[t];
    if (stage == row_stage::search) {
        const int64_t start = monotonic_ns();
        row_results results;
        for (; c < mb_width && search_ready(band, i, c, mb_width); ++c) {
            search_part(band, 16 * c, y, &results);
            band->rows[i].done.store(c + 1, std::memory_order_release);
        }
        add_results(band, results);
        state.search_ns += monotonic_ns() - start;
        if (c == mb_width) band->row_time[job.type_slot][i] = state.search_ns;
        return c;
    }
    const int32_t end = std::min(c + SIDE_RUN_MBS, mb_width);
    if (stage == row_stage::analysis) {
        for (; c < end; ++c) {
            analyse_part(band, 16 * c, y);
            band->analysed[i].done.store(c + 1, std::memory_order_release);
        }
        return c;
    }
    for (; c < end && searched_of(band, i) > c; ++c) {
        predict_part(band, 16 * c, y, band->make_fronts);
        state.predicted.store(c + 1, std::memory_order_release);
    }
    return c;
}

// Takes the stage of row order[t] if no thread holds it and it can go on,
// and runs it; whether it did.
bool try_stage(band_job& job, int32_t t, row_stage stage)
{
    int32_t c = stage_done(job, t, stage);
    if (c >= job.mb_width || !stage_ready(job, t, stage, c)) return false;
    std::atomic<uint8_t>& held = job.state[t].held[static_cast<int32_t>(stage)];
    if (held.load(std::memory_order_relaxed) || held.exchange(1, std::memory_order_acquire)) return false;
    // Looked at again under the hold: another thread may have run it meanwhile.
    c = stage_done(job, t, stage);
    const int32_t from = c;
    if (c < job.mb_width) c = run_stage(job, t, stage, c);
    if (c == job.mb_width && from < c) job.stages_left.fetch_sub(1, std::memory_order_acq_rel);
    held.store(0, std::memory_order_release);
    return c > from;
}

// Looks for a stage that can go on, searches first.
bool take_some_work(band_job& job)
{
    for (const row_stage stage : {row_stage::search, row_stage::analysis, row_stage::prediction})
        for (int32_t t = 0; t < job.rows; ++t)
            if (try_stage(job, t, stage)) return true;
    return false;
}

// How long a loop that finds nothing to do spins before it yields its
// processor between looks (the stage it waits for is a few macroblocks away).
constexpr int64_t IDLE_SPIN_NS = 20'000;

void run_wavefront_loop(band_job& job)
{
    int64_t idle_since = -1;
    while (job.stages_left.load(std::memory_order_acquire) > 0) {
        if (take_some_work(job)) {
            idle_since = -1;
            continue;
        }
        // Each row stage runs on one thread at a time: a loop beyond the
        // stages left can never be needed again in this picture.
        int32_t loops = job.loops.load(std::memory_order_relaxed);
        while (loops > job.stages_left.load(std::memory_order_acquire))
            if (job.loops.compare_exchange_weak(loops, loops - 1, std::memory_order_relaxed)) return;
        const int64_t now = monotonic_ns();
        if (idle_since < 0) idle_since = now;
        if (now - idle_since > IDLE_SPIN_NS)
            std::this_thread::yield();
        else
            for (int round = 0; round < 16; ++round) crew_relax();
    }
    job.loops.fetch_sub(1, std::memory_order_relaxed);
}

void run_band_task(void* context, int32_t t)
{
    band_job* job = static_cast<band_job*>(context);
    if (job->wavefront)
        run_wavefront_loop(*job);
    else
        me_band_run(&job->bands[t]);
}

// Orders the rows of the n bands by the longest search among them and the
// rows below them in their band, as the last picture of the type took them:
// the rows of a band run side by side, so a band takes about as long as its
// longest row, which starts first, with the rows above it. A band's rows keep
// their order (the wavefront needs it); equal times go row by row.
int32_t order_rows(const me_band* bands, int32_t n, int32_t slot, row_task* order)
{
    int64_t remaining[ME_MAX_BANDS * ME_BAND_MAX_ROWS];
    int32_t count = 0;
    for (int32_t b = 0; b < n; ++b) {
        const int32_t rows = (bands[b].end_line - bands[b].first_line) / 16;
        int64_t below = 0;
        for (int32_t i = rows - 1; i >= 0; --i) {
            below = std::max<int64_t>(below, bands[b].row_time[slot][i]);
            remaining[count + i] = below;
            order[count + i] = {int16_t(b), int16_t(i)};
        }
        count += rows;
    }
    int32_t index[ME_MAX_BANDS * ME_BAND_MAX_ROWS];
    for (int32_t k = 0; k < count; ++k) index[k] = k;
    std::sort(index, index + count, [&](int32_t a, int32_t b) {
        if (remaining[a] != remaining[b]) return remaining[a] > remaining[b];
        if (order[a].row != order[b].row) return order[a].row < order[b].row;
        return order[a].band < order[b].band;
    });
    row_task sorted[ME_MAX_BANDS * ME_BAND_MAX_ROWS];
    for (int32_t k = 0; k < count; ++k) sorted[k] = order[index[k]];
    std::copy(sorted, sorted + count, order);
    return count;
}

// Box means: rows of output per strip, the box height, and the widest plane
// whose work buffer a strip keeps on its stack.
constexpr int32_t BOX_STRIP_ROWS = 24;
constexpr int32_t BOX_HEIGHT = 8;
constexpr int32_t BOX_STACK_WIDTH = 2048;
constexpr int32_t MAX_BOX_PLANES = 4;

struct box_mean_job {
    const me_context* context;
    const box_mean_plane* planes;
    int32_t count;
    int32_t strips[MAX_BOX_PLANES];  // strips of each plane
};

// Rows of box means a plane has: one per top line that a whole box fits under.
int32_t box_rows(const box_mean_plane& plane) { return plane.height - BOX_HEIGHT + 1; }

void run_box_strip(void* context, int32_t t)
{
    const box_mean_job* job = static_cast<const box_mean_job*>(context);
    int32_t p = 0;
    while (t >= job->strips[p]) t -= job->strips[p++];
    const box_mean_plane& plane = job->planes[p];
    // Output rows [first, end) read the source rows [first, end + 7).
    const int32_t first = t * BOX_STRIP_ROWS;
    const int32_t end = std::min(first + BOX_STRIP_ROWS, box_rows(plane));
    const int64_t offset = int64_t(first) * plane.stride;
    uint16_t work[10 * BOX_STACK_WIDTH];
    const me_context& c = *job->context;
    c.kernels->box_mean_16x8(&c.memory, plane.dst + offset, plane.src + offset, plane.stride, plane.width,
                             end - first + BOX_HEIGHT - 1, plane.width <= BOX_STACK_WIDTH ? work : nullptr);
}

}  // namespace

void box_means_on_crew(const me_context& c, const box_mean_plane* planes, int32_t count)
{
    box_mean_job job{&c, planes, 0, {}};
    int32_t tasks = 0;
    // Strips read the seven source rows below them twice: only worth it
    // with threads to share them.
    const bool shared = c.crew->thread_count > 0;
    for (int32_t p = 0; p < count; ++p) {
        const bool strips = shared && p < MAX_BOX_PLANES && planes[p].width >= 16 && box_rows(planes[p]) > 0;
        if (!strips) {
            // Left to the kernel as a whole: on one thread, or a plane it
            // leaves alone.
            uint16_t work[10 * BOX_STACK_WIDTH];
            c.kernels->box_mean_16x8(&c.memory, planes[p].dst, planes[p].src, planes[p].stride, planes[p].width,
                                     planes[p].height, planes[p].width <= BOX_STACK_WIDTH ? work : nullptr);
            continue;
        }
        job.strips[p] = (box_rows(planes[p]) + BOX_STRIP_ROWS - 1) / BOX_STRIP_ROWS;
        tasks += job.strips[p];
    }
    job.planes = planes;
    job.count = std::min(count, MAX_BOX_PLANES);
    crew_run(c.crew, run_box_strip, &job, tasks);
}

void me_keep_p_summary(mb_P_info* summary, const mb_info* r)
{
    summary->macroblock_type = r->macroblock_type;
    summary->motion_type = r->motion_type;
    summary->first_vector[0] = r->PMV[0][0][0];
    summary->first_vector[1] = r->PMV[0][0][1];
    summary->second_vector[0] = r->PMV[1][0][0];
    summary->second_vector[1] = r->PMV[1][0][1];
    summary->field_selects[0] = r->motion_vertical_field_select[0][0];
    summary->field_selects[1] = r->motion_vertical_field_select[1][0];
}

uint32_t me_band_run(me_band* band)
{
    row_results results;
    for (int32_t y = band->first_line; y < band->end_line; y += 16)
        for (int32_t x = 0; x < 16 * band->context->view.geometry->mb_width; x += 16) {
            analyse_part(band, x, y);
            search_part(band, x, y, &results);
            predict_part(band, x, y, band->make_fronts);
        }
    add_results(band, results);
    return 0;
}

void me_run_bands(motion_state& m, const me_context& c, uint8_t* const* pred_planes, mb_info* records,
                  int32_t fwd_h, int32_t fwd_v, int32_t bwd_h, int32_t bwd_v, uint32_t second_field, uint32_t,
                  int32_t* maxima[4])
{
    const int32_t height = c.view.geometry->coded_height;
    const int32_t n = std::clamp<int32_t>(c.band_count, 1, ME_MAX_BANDS);
    const int32_t rows = height / 16;
    task_crew* crew = c.crew;
    // The wavefront needs every band's rows in its progress words; with no
    // thread to share them the bands simply run one after the other.
    bool wavefront = crew->thread_count > 0;
    // With threads to share them, the macroblocks' coding fronts are made
    // here, with the search, rather than in the slice groups.
    const bool fronts = c.fronts.begin && c.fronts.begin(c.fronts.user);

    for (int32_t i = 0; i < n; ++i) {
        me_band& b = m.bands[i];
        b.context = &c;
        b.records = records;
        b.ranges[0] = fwd_h, b.ranges[1] = fwd_v, b.ranges[2] = bwd_h, b.ranges[3] = bwd_v;
        b.fwd_source = m.fwd_ref.source;
        b.fwd_recon = m.fwd_ref.recon;
        b.bwd_source = m.bwd_ref.source;
        b.bwd_recon = m.bwd_ref.recon;
        b.current = m.cur_pic.source;
        b.prediction = pred_planes;
        b.second_field = second_field;
        int32_t first_row, end_row;
        split_rows(rows, n, i, &first_row, &end_row);
        b.first_line = 16 * first_row;
        b.end_line = i == n - 1 ? height : 16 * end_row;
        // Every picture's sums and maxima start from zero.
        b.intra_measure_sum = 0;
        b.intra_activity = b.bidir_activity = b.other_activity = 0;
        b.maxima[0] = b.maxima[1] = b.maxima[2] = b.maxima[3] = 0;
        const int32_t band_rows = (b.end_line - b.first_line + 15) / 16;
        if (band_rows > ME_BAND_MAX_ROWS || b.end_line != 16 * end_row) wavefront = false;
        for (int32_t r = 0; r < std::min(band_rows, ME_BAND_MAX_ROWS); ++r) {
            b.rows[r].done.store(0, std::memory_order_relaxed);
            b.analysed[r].done.store(0, std::memory_order_relaxed);
        }
    }

    band_job job;
    job.bands = m.bands;
    job.wavefront = wavefront;
    job.mb_width = c.view.geometry->mb_width;
    job.type_slot = type_slot(c);
    job.rows = wavefront ? order_rows(m.bands, n, job.type_slot, job.order) : 0;
    for (int32_t t = 0; t < job.rows; ++t) {
        row_state& state = job.state[t];
        for (std::atomic<uint8_t>& held : state.held) held.store(0, std::memory_order_relaxed);
        state.predicted.store(0, std::memory_order_relaxed);
        state.search_ns = 0;
    }
    const int32_t tasks = wavefront ? crew->thread_count + 1 : n;
    job.stages_left.store(ROW_STAGES * job.rows, std::memory_order_relaxed);
    job.loops.store(tasks, std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i) m.bands[i].make_fronts = fronts;
    crew_run(crew, run_band_task, &job, tasks);
    if (fronts) c.fronts.end(c.fronts.user);

    int32_t result[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < n; ++i) {
        const me_band& b = m.bands[i];
        m.me_stats[ME_STAT_INTRA_MEASURE] += static_cast<int64_t>(b.intra_measure_sum);
        m.me_stats[ME_STAT_INTRA_ACTIVITY] += static_cast<int64_t>(b.intra_activity);
        m.me_stats[ME_STAT_ONE_DIRECTION_ACTIVITY] += static_cast<int64_t>(b.other_activity);
        m.me_stats[ME_STAT_BIDIRECTIONAL_ACTIVITY] += static_cast<int64_t>(b.bidir_activity);
        for (int j = 0; j < 4; ++j) result[j] = std::max(result[j], b.maxima[j]);
    }
    for (int j = 0; j < 4; ++j) *maxima[j] = result[j];
}

void me_stop_band_threads(task_crew* crew)
{
    crew_stop(crew);
}
