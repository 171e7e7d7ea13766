// The banded search: band 0 on the calling thread, bands 1 to 7 each on a
// worker created on first use; a start and a done semaphore per worker.
#include <algorithm>

#include "encoder/row_split.h"
#include "bitstream/macroblock.h"
#include "encoder/video_encoder.h"
#include "motion/mb_info.h"
#include "motion/motion_estimation.h"
#include "motion/prediction.h"
#include "platform/os.h"

namespace {

// The measure of a vector component against an f_code's range, which
// reaches one half pel further downwards.
int32_t range_measure(int32_t v) { return v >= 0 ? v : -v - 1; }

void raise(int32_t& maximum, int32_t v) { maximum = std::max(maximum, range_measure(v)); }

uint32_t band_thread_routine(void* band) { return me_band_thread(band); }

// Starts band's worker; false when the thread or a semaphore cannot be made
// (the band then runs on the calling thread).
bool start_worker(me_band* band)
{
    sem_create(&band->start, 0, 1);
    sem_create(&band->done, 0, 1);
    if (band->start && band->done) {
        band->run_flag.store(ME_BAND_WAITING);
        thread_create(&band->thread, band_thread_routine, band, nullptr);
        if (band->thread) return true;
    }
    band->run_flag.store(ME_BAND_NO_THREAD);
    sem_close(&band->start);
    sem_close(&band->done);
    return false;
}

}  // namespace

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
    video_encoder* e = band->encoder;
    const encoder_geometry& g = e->geometry;
    const picture_params& p = e->picture;
    const motion_state& m = e->motion;
    const int32_t mb_width = g.mb_width;
    const int32_t stride = g.coded_width;
    const int32_t per_mb = g.blocks_per_mb;
    const int32_t chroma_second = per_mb == 6 ? 64 : per_mb == 8 ? 128 : 256;
    const mb_function_fn decide = m.strategy.mb_function;
    mb_P_info* summaries = e->pipeline.mb_P_records;
    uint8_t* const* cur = band->current;

    for (int32_t y = band->first_line; y < band->end_line; y += 16) {
        for (int32_t c = 0; c < mb_width; ++c) {
            const int32_t x = 16 * c;
            const int32_t k = (y / 16) * mb_width + c;
            mb_info* r = &band->records[k];
            const bool given = (r->mb_flags & MB_FLAG_GIVEN) != 0;

            if (given) {
                const uint8_t dct_type = r->dct_type;
                const uint32_t activity = r->activity;
                if (!(r->macroblock_type & mb_type::intra)) analyse_mb(e, r, cur[0], cur[1], cur[2], x, y, nullptr);
                r->macroblock_type &= static_cast<uint8_t>(~mb_type::pattern);
                r->dct_type = dct_type;
                r->activity = activity;
            } else {
                analyse_mb(e, r, cur[0], cur[1], cur[2], x, y, nullptr);
                r->macroblock_type = 0;
                const mb_info* upper = y > band->first_line ? r - mb_width : nullptr;
                decide(e, band->fwd_source[0], band->bwd_source[0], band->fwd_recon[0], band->bwd_recon[0], cur[0], x,
                       y, upper, band->ranges[0], band->ranges[1], band->ranges[2], band->ranges[3], r);
            }

            if (!(r->macroblock_type & mb_type::intra)) {
                uint8_t* blocks[3];
                blocks[0] = band->prediction[0] + static_cast<int64_t>(64) * k * per_mb;
                blocks[1] = blocks[0] + 256;
                blocks[2] = blocks[1] + chroma_second;
                form_predictions(e, band->fwd_recon, band->bwd_recon, blocks, stride, x, y, p.me_coding_type,
                                 p.picture_structure, band->second_field, r);
            }

            band->intra_measure_sum += r->intra_error;
            const bool bidirectional =
                (r->macroblock_type & (mb_type::forward | mb_type::backward)) == (mb_type::forward | mb_type::backward);
            if (r->macroblock_type & mb_type::intra)
                band->intra_activity += r->activity;
            else if (bidirectional)
                band->bidir_activity += r->activity;
            else
                band->other_activity += r->activity;

            if (p.picture_coding_type == PICTURE_P)
                me_keep_p_summary(&summaries[k], r);
            else if (p.picture_coding_type == PICTURE_I)
                summaries[k].macroblock_type = 0;

            for (int s = 0; s < 2; ++s) {
                if (!(r->macroblock_type & (s == 0 ? mb_type::forward : mb_type::backward))) continue;
                raise(band->maxima[2 * s], r->PMV[0][s][0]);
                raise(band->maxima[2 * s + 1], r->PMV[0][s][1]);
                if (r->motion_type == mb_motion::field) {
                    raise(band->maxima[2 * s], r->PMV[1][s][0]);
                    raise(band->maxima[2 * s + 1], r->PMV[1][s][1]);
                }
            }
        }
    }
    return 0;
}

uint32_t me_band_thread(void* context)
{
    me_band* band = static_cast<me_band*>(context);
    if (band->run_flag.load() != ME_BAND_WAITING) return 0;
    do {
        sem_wait(&band->start, -1);
        if (band->run_flag.load() != ME_BAND_WAITING) break;
        me_band_run(band);
        sem_release(&band->done, nullptr);
    } while (band->run_flag.load() == ME_BAND_WAITING);
    return 0;
}

void me_run_bands(video_encoder* e, uint8_t* const* pred_planes, mb_info* records, int32_t fwd_h, int32_t fwd_v,
                  int32_t bwd_h, int32_t bwd_v, uint32_t second_field, uint32_t, int32_t* maxima[4])
{
    motion_state& m = e->motion;
    const int32_t height = e->geometry.coded_height;
    const int32_t n = std::clamp<int32_t>(e->pipeline.me_threads, 1, ME_MAX_BANDS);
    const int32_t rows = height / 16;

    bool on_worker[ME_MAX_BANDS] = {};
    for (int32_t i = 0; i < n; ++i) {
        me_band& b = m.bands[i];
        b.encoder = e;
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
    }
    for (int32_t i = 1; i < n; ++i) {
        me_band& b = m.bands[i];
        if (b.run_flag.load() == ME_BAND_NO_THREAD && !start_worker(&b)) continue;
        on_worker[i] = true;
        sem_release(&b.start, nullptr);
    }

    me_band_run(&m.bands[0]);
    for (int32_t i = 1; i < n; ++i)
        if (!on_worker[i]) me_band_run(&m.bands[i]);

    int32_t result[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < n; ++i) {
        me_band& b = m.bands[i];
        if (on_worker[i]) sem_wait(&b.done, -1);
        m.me_stats[ME_STAT_INTRA_MEASURE] += static_cast<int64_t>(b.intra_measure_sum);
        m.me_stats[ME_STAT_INTRA_ACTIVITY] += static_cast<int64_t>(b.intra_activity);
        m.me_stats[ME_STAT_ONE_DIRECTION_ACTIVITY] += static_cast<int64_t>(b.other_activity);
        m.me_stats[ME_STAT_BIDIRECTIONAL_ACTIVITY] += static_cast<int64_t>(b.bidir_activity);
        for (int j = 0; j < 4; ++j) result[j] = std::max(result[j], b.maxima[j]);
    }
    for (int j = 0; j < 4; ++j) *maxima[j] = result[j];
}

void me_stop_band_threads(video_encoder* e)
{
    for (me_band& b : e->motion.bands) {
        if (b.run_flag.load() == ME_BAND_NO_THREAD) continue;
        b.run_flag.store(ME_BAND_ENDING);
        sem_release(&b.start, nullptr);
        thread_join(&b.thread, -1);
        thread_close(&b.thread);
        sem_close(&b.start);
        sem_close(&b.done);
        b.run_flag.store(ME_BAND_NO_THREAD);
    }
}
