// end_encoding: settles the measured rates, closes the main writer, prints the
// report, and frees everything the coding side holds.
#include <cmath>
#include <cstring>
#include <ctime>

#include "bitstream/bit_writer.h"
#include "bitstream/memory_stream.h"
#include "bitstream/picture_coding.h"
#include "encoder/encoder_setup.h"
#include "encoder/pre_encoded.h"
#include "encoder/raw_fifo.h"
#include "encoder/video_encoder.h"
#include "motion/motion_estimation.h"
#include "ratecontrol/rate_control.h"

namespace {

// Returns -1 when nothing was counted, so no division by zero happens. Callers scale the result
// afterwards, so an unused picture type prints d=-100.000 in the report.
double average_or_minus1(double sum, int64_t count)
{
    return count == 0 ? -1.0 : sum / double(count);
}

void free_pointer(video_encoder* e, void* pointer)
{
    if (pointer) e->free_fn(pointer);
}

void print_size(video_encoder* e, double total)
{
    if (total > 1073741824.0)
        e->inf_printf("   Total size  = %.f bytes (%.2f GB)", total, total / 1073741824.0);
    else if (total > 1048576.0)
        e->inf_printf("   Total size  = %.f bytes (%.2f MB)", total, total / 1048576.0);
    else if (total > 1024.0)
        e->inf_printf("   Total size  = %.f bytes (%.2f KB)", total, total / 1024.0);
    else
        e->inf_printf("   Total size  = %.f bytes", total);
}

// Needs at least one coded frame, since the averages divide by the frame count; end_encoding
// checks this before the call. It also reads the rate control object and the active writer, so
// both must still exist.
void print_report(video_encoder* e)
{
    const working_settings& s = e->settings;
    const rc_statistics& st = rc_statistics_of(e->rc);
    const pipeline_state& p = e->pipeline;
    const int32_t frames = e->picture.frames_coded;
    const double bits = double(e->active_writer->bit_count);
    if (st.vbv_delay_overflows) e->inf_printf("   VBV delay overflows = %d", st.vbv_delay_overflows);
    if (st.vbv_delay_underflows) e->inf_printf("   VBV delay underflows = %d", st.vbv_delay_underflows);
    e->inf_printf("   Frame width/height = %dx%d", e->geometry.coded_width, e->geometry.coded_height);
    e->inf_printf("   Frame size avg = %u bits, min = %u bits, max = %u bits", uint32_t(bits / frames),
                  st.picture_bits_min, st.picture_bits_max);
    // Pulldown changes the rate that the bits are spread over: modes 6 and 7 count as 25 pictures
    // a second, the other nonzero modes as 24/1.001, and 0 keeps the configured rate.
    const double report_rate = s.pulldown == 6 || s.pulldown == 7 ? 25.0
                               : s.pulldown != 0               ? 24.0 / 1.001
                                                               : s.picture_rate;
    const double pics_per_second = rc_pics_per_second(e->rc);
    // The smallest and largest rates are rescaled from the rate control's own pictures per second
    // to the configured picture rate. If the former is not positive, the scale is 0 and both print
    // as 0.
    const double scale = pics_per_second > 0 ? s.picture_rate / pics_per_second : 0.0;
    e->inf_printf("   Bitrate avg = %.0f bps, min = %u bps, max = %u bps", bits * report_rate / frames,
                  uint32_t(st.rate_min * scale), uint32_t(st.rate_max * scale));
    if (st.q_count != 0)
        e->inf_printf("   Mquant avg  =%6.2f, min =%3u, max = %d", st.q_sum / st.q_count, st.q_min, st.q_max);
    else
        e->inf_printf("   Mquant total=%3u, count=%d, min =%3u, max = %d", uint32_t(st.q_sum), st.q_count,
                      st.q_min, st.q_max);
    const char letters[4] = {'I', 'P', 'B', ':'};
    for (int k = 0; k < 4; ++k) {
        const type_report_entry& t = p.type_report[k];
        const double mquant = average_or_minus1(t.quantiser_sum, t.quantiser_count);
        const double x = average_or_minus1(double(t.complexity_sum), t.rc_count);
        const double d = 100.0 * average_or_minus1(t.d_sum, t.rc_count);
        // The sizes are summed in bits; the factor 0.125 turns the average into bytes.
        const double size = average_or_minus1(t.size_sum, t.size_count) * 0.125;
        e->inf_printf("   %c:mquant=%6.2f, X=%6.2f, d=%7.3f, size=%6.0f, frames: %d", letters[k], mquant, x, d,
                      size, t.quantiser_count);
    }
    if (s.display_quality > 0) {
        double psnr[3];
        // 65025 is 255 squared, the peak of an 8-bit sample. The summed errors are averaged over
        // the frames first, so an average error of 6.5025 gives 40 dB.
        for (int i = 0; i < 3; ++i) psnr[i] = 10.0 * std::log10(65025.0 / (p.mse_sums[i] / frames));
        e->inf_printf("   PSNR Y/U/V (avg.) = %f %f %f", psnr[0], psnr[1], psnr[2]);
    }
    print_size(e, bits * 0.125);
    // Whole seconds, split for the clock display: 3725 prints as 01:02:05.
    const uint32_t t = p.end_time - p.start_time;
    e->inf_printf("   Total time: %d seconds (%02d:%02d:%02d), time per frame: %.3f seconds.", t, t / 3600,
                  (t / 60) % 60, t % 60, double(t) / frames);
    if (st.skipped_pictures)
        e->inf_printf("   Skipped = %d frames, RC_requested = %d", st.skipped_pictures, rc_requested_skips(e->rc));
}

}  // namespace

// Runs in a fixed order: settle the rates, close the writer, print, then free. pipeline_finish
// flushes the source queue before this call if the queue has slots.
void end_encoding(video_encoder* e)
{
    const working_settings& s = e->settings;
    pipeline_state& p = e->pipeline;
    const int32_t frames = e->picture.frames_coded;

    p.end_time = uint32_t(std::time(nullptr));
    // With no peak rate recorded, the average of the whole stream is handed over instead: 1000000
    // bits in 50 frames at 25 pictures a second give 500000. This must precede the report, which
    // prints these statistics.
    if (rc_statistics_of(e->rc).rate_max == 0 && frames != 0) {
        const double rate = s.pulldown == 6 || s.pulldown == 7 ? 25.0 : s.pulldown != 0 ? 24.0 : s.picture_rate;
        rc_settle_rate_figures(e->rc, uint32_t(double(e->active_writer->bit_count) * rate / frames));
    }
    e->active_writer->close(e->active_writer);

    // An aborted run that coded some frames gets both this line and the report; a run without
    // frames gets this line alone.
    if (e->abort_flag.load() != 0 || frames == 0)
        e->inf_printf("encoding aborted: %d, frames encoded: %d", int(e->abort_flag.load()), frames);
    if (frames > 0) print_report(e);

    multipass_close(e->multipass_object, e->pass_mode);
    // Must follow print_report, which takes its statistics from the same rate control object.
    rc_plan_free(e->rc);

    free_pointer(e, p.mb_records);
    free_pointer(e, p.mb_P_records);
    free_pointer(e, p.sav_mb);
    free_pointer(e, p.sav_mb_P);
    // The pointers are cleared once their blocks are gone, so a later null check does not take a
    // freed block for a live one.
    p.mb_records = p.sav_mb = nullptr;
    p.mb_P_records = p.sav_mb_P = nullptr;
    me_free_mean_planes(e->motion, e->free_fn);
    me_free_walk_plans(e->motion, e->free_fn);

    raw_fifo_free(p.raw_fifo_ref);
    raw_fifo_free(p.raw_fifo_B);
    p.raw_fifo_ref = p.raw_fifo_B = nullptr;
    pre_encoded_end(e);

    // Stores that never got memory are passed over by frame_buffer_free, so a partly finished
    // set-up can end here too.
    for (frame_buffer& store : p.stores) frame_buffer_free(&store, e->free_fn);

    free_pointer(e, e->sequence_user_data.data);
    e->sequence_user_data = {};

    me_stop_band_threads(&e->pipeline.crew);
    stop_slice_threads(e->coding, e->free_fn);

    source_queue_free(&e->queue, e->free_fn);
}
