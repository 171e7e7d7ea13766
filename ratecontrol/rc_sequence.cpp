// The sequence set-up of rate control: VBV size checks, the starting level,
// the per-picture budget and the statistics.
#include <algorithm>
#include <cmath>

#include "encoder/video_encoder.h"
#include "ratecontrol/rc_state.h"
#include "ratecontrol/v_content.h"
#include "records/mb_info.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"

namespace {

constexpr uint32_t IMX_MINIMUM_RATE = 10000000;
constexpr int64_t VBV_UNIT = 16384;

bool first_call(const video_encoder* e) { return e->picture.frames_coded == 0; }

bool imx_mode(const video_encoder* e) { return (e->settings.flags & SETTINGS_FLAG_IMX) != 0; }

// Video types whose maximum delay is tested against the peak rate in VBR.
bool delay_checked_at_peak(int32_t mpeg_type)
{
    switch (mpeg_type) {
    case 1: case 3: case 4: case 13: case 14: case 15: return true;
    default: return false;
    }
}

uint32_t whole_pictures_per_second(const working_settings& s)
{
    static constexpr uint32_t by_code[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
    if (s.pulldown == 1 || s.pulldown == 2 || s.pulldown == 4 || s.pulldown == 5) return 24;
    if (s.pulldown == 6 || s.pulldown == 7) return 25;
    return s.frame_rate_code >= 1 && s.frame_rate_code <= 8 ? by_code[s.frame_rate_code] : 0;
}

void reset_bit_statistics(rc_statistics& st)
{
    st.q_count = 0;
    st.q_sum = 0.0;
    st.q_min = RC_Q_MIN_START;
    st.q_max = 0;
    st.picture_bits_min = RC_PICTURE_BITS_MIN_START;
    st.picture_bits_max = 0;
    st.rate_min = RC_RATE_MIN_START;
    st.rate_max = 0;
    st.stat_count = 0;
    st.stat_start = 0;
    st.last_bitcount = 0;
}

}  // namespace

void rc_reset_complexity(video_encoder* e)
{
    for (int t = 0; t < 3; ++t) {
        const double d = e->settings.d0_factor[t];
        e->rc->picture.model[t].d0 = d != 0.0 ? d : 1.0;
        e->rc->picture.model[t].d0_from_picture = d != 0.0 ? 0 : 1;
    }
}

uint32_t rc_pics_per_second(const video_encoder* e) { return e->rc->stats.pics_per_second; }

double rc_coded_picture_rate(const coding_view& v)
{
    const working_settings& s = *v.settings;
    if (s.pulldown != 0 || s.repeatfirst == 0 || v.sequence->fieldpic != 0) return s.picture_rate;
    // The display duration of every picture, in frame periods.
    const double periods = s.progressive_sequence ? (s.topfirst ? 3.0 : 2.0) : 1.5;
    return s.picture_rate / periods;
}

void rc_init_sequence(video_encoder* e)
{
    working_settings& s = e->settings;
    rc_picture_state& rc = e->rc->picture;
    vbv_state& vbv = e->rc->vbv;
    const bool first = first_call(e);
    const double picture_rate = rc_coded_picture_rate(coding_view_of(e));
    const int32_t M = e->sequence.p_frame_distance > 0 ? e->sequence.p_frame_distance : 1;

    if (first) {
        rc.rate_avg_num = rc.rate_avg_den = 0.0;
        rc_reset_complexity(e);
        rc.base_activity_factor = s.base_activity_factor;
        if (imx_mode(e)) {
            if (e->sequence.bit_rate_in_use < IMX_MINIMUM_RATE) {
                e->inf_printf("V290: bit_rate (%d) is too low for IMX encoding. Used 10 MBit instead.",
                              int32_t(e->sequence.bit_rate_in_use));
                e->sequence.bit_rate_in_use = e->sequence.max_rate = IMX_MINIMUM_RATE;
            }
            rc.base_activity_factor = 0.001;
        }
        rc.activity_factor = rc.base_activity_factor;
        rc.type_factor = s.base_type_factor;
        if (mb_info* records = e->pipeline.mb_records) {
            const uint32_t start = uint32_t(rc_trunc_i32(rc.avg_act * 256.0));
            for (int32_t i = 0; i < e->geometry.mb_count; ++i) {
                records[i].activity = start;
                records[i].intra_error = start;
                records[i].var_min = start;
            }
        }
    }

    vbv.current_rate = s.rc_mode == RC_MODE_CQT ? e->sequence.max_rate : e->sequence.bit_rate_in_use;
    // A constant rate is modelled at the rate the sequence header announces
    // (whole units of 400 bit/s), so vbv_delay agrees with what decoders read.
    if (s.rc_mode == RC_MODE_CBR && vbv.current_rate % 400 != 0 && vbv.current_rate <= 0xFFFFFFFFu - 400)
        vbv.current_rate = (vbv.current_rate / 400 + 1) * 400;
    const double rate = vbv.current_rate;

    // The buffer must hold the pictures of one anchor distance.
    int64_t V = int64_t(s.vbv_size) * VBV_UNIT;
    const double need = rc_div(rate, picture_rate) * (M + 1);
    if (double(V) < need) {
        V = rc_trunc_i64(need);
        // The announced size is rounded up, so that it is never below the
        // buffer the model uses.
        s.vbv_size = int32_t((V + VBV_UNIT - 1) / VBV_UNIT);
        e->inf_printf("vbv_buffer_size too small regarding bitrate. Will be adjusted to %d.", s.vbv_size);
    }

    // vbv_delay must stay within its 16 bits at a full buffer.
    const double period = rc_div(90000.0, picture_rate);
    const double frame_period = rc_div(90000.0, s.picture_rate);
    if (s.rc_mode == RC_MODE_CBR) {
        if (e->sequence.bit_rate_in_use != 0 && double(V) * 90000.0 / e->sequence.bit_rate_in_use + period > 65500.0) {
            V = rc_trunc_i64((65500.0 - period) * e->sequence.bit_rate_in_use / 90000.0);
            e->inf_printf("vbv_buffer_size(%d) is too big for given bitrate. Used %d", s.vbv_size, int32_t(V >> 14));
        }
    } else if (delay_checked_at_peak(s.mpeg_type)) {
        if (e->sequence.max_rate != 0 && double(V) * 90000.0 / e->sequence.max_rate + period > 65500.0) {
            V = rc_trunc_i64((65500.0 - period) * e->sequence.max_rate / 90000.0);
            e->inf_printf("vbv_buffer_size(%d) is too big for given max bitrate. Used %d", s.vbv_size,
                          int32_t(V >> 14));
        }
    }

    const double per = rc_div(rate, picture_rate);
    vbv.vbv_limit = rc_trunc_i32(double((V * 15) >> 4) - per);

    // The starting level.
    const int32_t i = s.initial_vbv_level;
    if (uint32_t(i) & 0x80000000u) {
        const int32_t below = int32_t(uint32_t(i) & 0x7FFFFFFFu);
        vbv.vbv_fullness = rc_trunc_i32(double(int64_t(s.vbv_size) * VBV_UNIT - below));
        if (vbv.vbv_fullness >= vbv.vbv_limit) vbv.vbv_fullness = vbv.vbv_limit - below / 2;
    } else {
        vbv.vbv_fullness = rc_trunc_i32((100.0 - i) / 100.0 * double(V));
        if (vbv.vbv_fullness >= vbv.vbv_limit) vbv.vbv_fullness = rc_trunc_i32((100.0 - i / 2) / 100.0 * vbv.vbv_limit);
    }
    // The checks bound the level; a buffer shrunk for the rate still starts
    // within itself, so that the model's sums stay in range.
    vbv.vbv_fullness = std::clamp(vbv.vbv_fullness, 0, std::max(vbv.vbv_limit, 0));
    const int32_t alignment = s.stuffing_alignment > 0 ? s.stuffing_alignment : 1;
    if (imx_mode(e)) {
        vbv.vbv_limit = vbv.vbv_fullness = (rc_trunc_i32(per * 0.125) & ~(alignment - 1)) * 8 - 352;
    }
    vbv.vbv_initial = vbv.vbv_fullness;
    vbv.decoding_time = rc_ticks(vbv.vbv_fullness, rate) + frame_period;

    if (first) {
        if (vbv.current_rate != 0 || rc_trunc_i32(0.7 * e->sequence.max_rate) != 0) {
            vbv.picture_start_pos = 0;
            vbv.bits_at_last_end = 0;
            vbv.anchor_duration = e->sequence.fieldpic != 0 ? double(rc_trunc_i32(frame_period + 0.3)) : 0.0;
            rc.reaction = s.reaction_parameter != 0 ? s.reaction_parameter : 200;
        }
        vbv.vbv_frac = 0;
        vbv.bit_surplus = 0;
        vbv.surplus_frac = 0;
        vbv.pictures_timed = 0;
    }

    // The budget per picture in 16.16.
    const int64_t x = rc_trunc_i64(rc_div(double(e->sequence.bit_rate_in_use) * 65536.0, picture_rate) + 0.5);
    vbv.picture_budget = int32_t(x >> 16);
    vbv.picture_budget_frac = uint32_t(x & 0xFFFF);
    if (imx_mode(e)) {
        vbv.picture_budget = ((vbv.picture_budget / 8) & ~(alignment - 1)) * 8;
        vbv.picture_budget_frac = uint32_t((int32_t(vbv.picture_budget_frac / 8) & ~(alignment - 1)) * 8);
    }

    e->rc->stats.pics_per_second = whole_pictures_per_second(s);
    if (first) reset_bit_statistics(e->rc->stats);
}
