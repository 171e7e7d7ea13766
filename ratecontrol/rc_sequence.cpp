// The sequence set-up of rate control: VBV size checks, the starting level,
// the per-picture budget and the statistics.
#include <algorithm>
#include <cmath>

#include "records/mb_info.h"
#include "records/sequence_state.h"
#include "settings/working_settings.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"
#include "ratecontrol/rc_state.h"

namespace {

// Turns the settings and the sequence parameters into rate control's starting numbers: the model's
// bit rate, the buffer size, the starting level and the budget per picture. rc_init_sequence does
// this in a fixed order, because the buffer checks need the final rate, and the limit and level
// need the final buffer. Blocks under first run only when no frame has been coded, so a later call
// keeps the running sums and statistics. Corrections to vbv_size and, for IMX, to the rates are
// written back into the caller's settings and sequence.
constexpr uint32_t IMX_MINIMUM_RATE = 10000000;
constexpr int64_t VBV_UNIT = 16384;

bool imx_mode(const working_settings& s) { return (s.flags & SETTINGS_FLAG_IMX) != 0; }

// Video types whose maximum delay is tested against the peak rate in VBR.
bool delay_checked_at_peak(int32_t mpeg_type)
{
    switch (mpeg_type) {
    case 1: case 3: case 4: case 13: case 14: case 15: return true;
    default: return false;
    }
}

// Pulldown decides before frame_rate_code does. Fractional rates round up, so codes 1 and 4
// (23.976 and 29.97) give 24 and 30; a code outside 1 to 8 gives 0.
uint32_t whole_pictures_per_second(const working_settings& s)
{
    static constexpr uint32_t by_code[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
    if (s.pulldown == 1 || s.pulldown == 2 || s.pulldown == 4 || s.pulldown == 5) return 24;
    if (s.pulldown == 6 || s.pulldown == 7) return 25;
    return s.frame_rate_code >= 1 && s.frame_rate_code <= 8 ? by_code[s.frame_rate_code] : 0;
}

// Minima start high and maxima at 0, so that the first measurement can replace both. The
// skipped-picture and vbv_delay counters are not touched here.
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

void rc_reset_complexity(rc_state& rc, const working_settings& settings)
{
    // A factor of 0 means none was given: d0 starts at 1, and the mark 1 lets rc_init_picture
    // estimate it from the first picture of the type. A nonzero factor is used as it stands.
    for (int t = 0; t < 3; ++t) {
        const double d = settings.d0_factor[t];
        rc.picture.model[t].d0 = d != 0.0 ? d : 1.0;
        rc.picture.model[t].d0_from_picture = d != 0.0 ? 0 : 1;
    }
}

uint32_t rc_pics_per_second(const rc_state* rc) { return rc->stats.pics_per_second; }

double rc_coded_picture_rate(const working_settings& s, const sequence_state& sequence)
{
    if (s.pulldown != 0 || s.repeatfirst == 0 || sequence.fieldpic != 0) return s.picture_rate;
    // The display duration of every picture, in frame periods.
    const double periods = s.progressive_sequence ? (s.topfirst ? 3.0 : 2.0) : 1.5;
    // Longer display means fewer coded pictures per second: at a picture_rate of 30, periods of
    // 1.5 leave 20.
    return s.picture_rate / periods;
}

void rc_init_sequence(rc_state& rc_record, const rc_sequence_context& context)
{
    working_settings& s = context.settings;
    sequence_state& sequence = context.sequence;
    rc_picture_state& rc = rc_record.picture;
    vbv_state& vbv = rc_record.vbv;
    const bool first = context.frames_coded == 0;
    const double picture_rate = rc_coded_picture_rate(s, sequence);
    const int32_t M = sequence.p_frame_distance > 0 ? sequence.p_frame_distance : 1;

    if (first) {
        rc.rate_avg_num = rc.rate_avg_den = 0.0;
        rc_reset_complexity(rc_record, s);
        rc.base_activity_factor = s.base_activity_factor;
        // The rate is raised before current_rate is taken from it below, so the buffer model and
        // the budget both see the raised value.
        if (imx_mode(s)) {
            if (sequence.bit_rate_in_use < IMX_MINIMUM_RATE) {
                context.sinks.inf_printf("V290: bit_rate (%d) is too low for IMX encoding. Used 10 MBit instead.",
                              int32_t(sequence.bit_rate_in_use));
                sequence.bit_rate_in_use = sequence.max_rate = IMX_MINIMUM_RATE;
            }
            rc.base_activity_factor = 0.001;
        }
        rc.activity_factor = rc.base_activity_factor;
        rc.type_factor = s.base_type_factor;
        if (mb_info* records = context.mb_records) {
            const uint32_t start = uint32_t(rc_trunc_i32(rc.avg_act * 256.0));
            for (int32_t i = 0; i < context.mb_count; ++i) {
                records[i].activity = start;
                records[i].intra_error = start;
                records[i].var_min = start;
            }
        }
    }

    // In CBR the rate is then rounded up: 1000100 becomes 2501 x 400 = 1000400. The upper bound in
    // that test keeps the rounding from wrapping 32 bits.
    vbv.current_rate = s.rc_mode == RC_MODE_CQT ? sequence.max_rate : sequence.bit_rate_in_use;
    // A constant rate is modelled at the rate the sequence header announces
    // (whole units of 400 bit/s), so vbv_delay agrees with what decoders read.
    if (s.rc_mode == RC_MODE_CBR && vbv.current_rate % 400 != 0 && vbv.current_rate <= 0xFFFFFFFFu - 400)
        vbv.current_rate = (vbv.current_rate / 400 + 1) * 400;
    const double rate = vbv.current_rate;

    // The buffer must hold the pictures of one anchor distance.
    int64_t V = int64_t(s.vbv_size) * VBV_UNIT;
    // With 8000000 bit/s, 25 pictures per second and M 3, need is 320000 x 4 = 1280000 bits. A
    // vbv_size of 78 holds 1277952, so V becomes 1280000 and the announced size 79.
    const double need = rc_div(rate, picture_rate) * (M + 1);
    if (double(V) < need) {
        V = rc_trunc_i64(need);
        // The announced size is rounded up, so that it is never below the
        // buffer the model uses.
        s.vbv_size = int32_t((V + VBV_UNIT - 1) / VBV_UNIT);
        context.sinks.inf_printf("vbv_buffer_size too small regarding bitrate. Will be adjusted to %d.", s.vbv_size);
    }

    // vbv_delay must stay within its 16 bits at a full buffer.
    const double period = rc_div(90000.0, picture_rate);
    const double frame_period = rc_div(90000.0, s.picture_rate);
    if (s.rc_mode == RC_MODE_CBR) {
        // Only V shrinks here; s.vbv_size keeps the announced size. At 1000000 bit/s and 25
        // pictures per second the period is 3600 ticks, so V is held to 61900 ticks of data,
        // 687777 bits.
        if (sequence.bit_rate_in_use != 0 && double(V) * 90000.0 / sequence.bit_rate_in_use + period > 65500.0) {
            V = rc_trunc_i64((65500.0 - period) * sequence.bit_rate_in_use / 90000.0);
            context.sinks.inf_printf("vbv_buffer_size(%d) is too big for given bitrate. Used %d", s.vbv_size, int32_t(V >> 14));
        }
    } else if (delay_checked_at_peak(s.mpeg_type)) {
        if (sequence.max_rate != 0 && double(V) * 90000.0 / sequence.max_rate + period > 65500.0) {
            V = rc_trunc_i64((65500.0 - period) * sequence.max_rate / 90000.0);
            context.sinks.inf_printf("vbv_buffer_size(%d) is too big for given max bitrate. Used %d", s.vbv_size,
                          int32_t(V >> 14));
        }
    }

    const double per = rc_div(rate, picture_rate);
    // One picture's bits are kept free below 15/16 of the buffer. For V 1835008 and 320000 bits
    // per picture the limit is 1720320 - 320000 = 1400320.
    vbv.vbv_limit = rc_trunc_i32(double((V * 15) >> 4) - per);

    // The starting level.
    const int32_t i = s.initial_vbv_level;
    // The top bit selects the unit: set, the low 31 bits say how many bits below the announced
    // size to start; clear, the value is a percentage below V. A level that reaches the limit is
    // placed below the limit instead, by half the requested distance. With V 1835008 and limit
    // 1400320, a value of 10 gives 1651507, which is too high, so the level becomes 95% of the
    // limit.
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
    if (imx_mode(s)) {
        // Replaces the level and limit found above with one shared value, the picture's whole
        // bytes rounded down to the alignment. The mask rounds correctly only when the alignment
        // is a power of two.
        vbv.vbv_limit = vbv.vbv_fullness = (rc_trunc_i32(per * 0.125) & ~(alignment - 1)) * 8 - 352;
    }
    vbv.vbv_initial = vbv.vbv_fullness;
    vbv.decoding_time = rc_ticks(vbv.vbv_fullness, rate) + frame_period;

    if (first) {
        if (vbv.current_rate != 0 || rc_trunc_i32(0.7 * sequence.max_rate) != 0) {
            vbv.picture_start_pos = 0;
            vbv.bits_at_last_end = 0;
            vbv.anchor_duration = sequence.fieldpic != 0 ? double(rc_trunc_i32(frame_period + 0.3)) : 0.0;
            rc.reaction = s.reaction_parameter != 0 ? s.reaction_parameter : 200;
        }
        vbv.vbv_frac = 0;
        vbv.bit_surplus = 0;
        vbv.surplus_frac = 0;
        vbv.pictures_timed = 0;
    }

    // The budget per picture in 16.16.
    const int64_t x = rc_trunc_i64(rc_div(double(sequence.bit_rate_in_use) * 65536.0, picture_rate) + 0.5);
    vbv.picture_budget = int32_t(x >> 16);
    vbv.picture_budget_frac = uint32_t(x & 0xFFFF);
    if (imx_mode(s)) {
        vbv.picture_budget = ((vbv.picture_budget / 8) & ~(alignment - 1)) * 8;
        vbv.picture_budget_frac = uint32_t((int32_t(vbv.picture_budget_frac / 8) & ~(alignment - 1)) * 8);
    }

    rc_record.stats.pics_per_second = whole_pictures_per_second(s);
    if (first) reset_bit_statistics(rc_record.stats);
}
