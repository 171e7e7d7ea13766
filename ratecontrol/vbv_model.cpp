// The decoder buffer before a picture: the decoding-time step, the vbv_delay
// that the picture header carries, and the decoder-side level reported to the
// host.
#include <algorithm>
#include <cmath>

#include "records/picture_params.h"
#include "records/sequence_state.h"
#include "settings/working_settings.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"
#include "ratecontrol/rc_state.h"

namespace {

bool field_picture(const coding_view& v) { return v.picture->picture_structure != PICTURE_FRAME; }

// A frame picture matches neither field value, so this is true only for the field that is
// displayed first.
bool first_field(const coding_view& v)
{
    const int32_t first = v.picture->pic_top_field_first ? PICTURE_TOP_FIELD : PICTURE_BOTTOM_FIELD;
    return v.picture->picture_structure == first;
}

bool pulldown_repeats(int32_t pulldown) { return pulldown == 1 || pulldown == 2 || pulldown == 4 || pulldown == 5; }

// Display duration of the current picture in 90 kHz ticks. The pulldown modes
// keep their own table: its durations belong to the neighbouring picture and
// are swapped besides, and the two cancel in the decoding times. Everywhere
// else the duration is that of the display process: a progressive frame
// lasts 1, 2 or 3 frame periods, an interlaced frame 2 or 3 fields.
double display_duration(const coding_view& v, double f)
{
    const working_settings& s = *v.settings;
    const picture_params& pic = *v.picture;
    const int32_t p = s.pulldown;
    const bool twice = p == 6 || p == 7;
    const bool rff = pic.pic_repeat_first_field != 0, tff = pic.pic_top_field_first != 0;
    // One field period: 1800 ticks at 25 frames per second.
    if (field_picture(v)) return 90000.0 / (2.0 * f);
    if (p == 0) {
        if (s.progressive_sequence) return (1 + (rff ? 1 : 0) + (rff && tff ? 1 : 0)) * 90000.0 / f;
        return (2 + (rff ? 1 : 0)) * 90000.0 / (2.0 * f);
    }
    if (s.progressive_sequence) {
        if (!rff) return 90000.0 / f;
        if (tff) return 180000.0 / f;
        return twice ? 180000.0 / f : 270000.0 / f;
    }
    if (twice) return 180000.0 / (2.0 * f);
    // The swap: a picture that repeats its first field gets two fields here, one that does not
    // gets three.
    return rff ? 180000.0 / (2.0 * f) : 270000.0 / (2.0 * f);
}

}  // namespace

// Returns the ticks between the previous picture's decoding and this one's. A reference picture
// moves anchor_duration on, so call this exactly once per picture, in coding order.
double vbv_time_step(rc_state& rc, const coding_view& v)
{
    const working_settings& s = *v.settings;
    vbv_state& vbv = rc.vbv;
    double f = s.picture_rate;
    // Written as a negated test so that a NaN rate is turned away too, before the divisions by f.
    if (!(f > 0.0)) return 0.0;
    // From coded to displayed rate: 24 pictures per second become 30 with the factor 1.25 and 60
    // with 2.5.
    if (s.pulldown != 0) f *= (s.pulldown == 6 || s.pulldown == 7) ? 2.0 : s.progressive_sequence ? 2.5 : 1.25;
    const double D = display_duration(v, f);
    // B pictures are shown as they are decoded, so their own duration counts and the stored anchor
    // stays untouched.
    if (v.picture->picture_coding_type == PICTURE_B) return D;
    if (!field_picture(v)) {
        // A reference picture is shown only when the next one is decoded, so its step is the
        // previous anchor's duration; its own is kept for the next.
        const double step = vbv.anchor_duration;
        vbv.anchor_duration = D;
        return step;
    }
    // Fields of a reference frame: the frame as a whole lasts two fields.
    const double field = 90000.0 / (2.0 * f);
    if (first_field(v)) return field;
    // The two field steps together make up the previous anchor's duration: after 5400 ticks at 25
    // frames per second, 1800 and then 3600.
    const double step = vbv.anchor_duration - field;
    vbv.anchor_duration = 2.0 * field;
    return step;
}

rc_vbv_delay calc_vbv_delay(rc_state& rc, const rc_vbv_input& in)
{
    const coding_view& v = in.view;
    const working_settings& s = *v.settings;
    vbv_state& vbv = rc.vbv;
    rc_vbv_delay pic{v.picture->vbv_delay, false};
    rc_statistics& st = rc.stats;
    const int32_t timecode_number = v.picture->timecode_number;
    const double rate = vbv.current_rate;
    const uint64_t bits = in.bit_count;
    // Widened before the product, which would overflow 32 bits from a vbv_size of 131072.
    const double buffer_time = rc_ticks(double(int64_t(s.vbv_size) * 16384), rate);
    const double now = rc_ticks(double(bits), rate);

    const double step = vbv_time_step(rc, v);
    vbv.last_time_step = step;
    vbv.decoding_time += step;
    // Picture start codes are byte aligned, so 1001 bits count as 1008.
    const uint64_t start = (bits + 7) & ~uint64_t(7);
    const double gap = double(start) - double(vbv.picture_start_pos);

    if (v.intra_only_flag)
        pic.vbv_delay = s.picture_rate == 25.0 ? 3600.0 : 3003.0;
    else if (vbv.pictures_timed == 0)
        pic.vbv_delay = vbv.decoding_time;
    else
        pic.vbv_delay = pic.vbv_delay + step - rc_ticks(gap, rate);
    vbv.pictures_timed += 1;
    vbv.picture_start_pos = start;

    const bool fixed = s.fixed_vbv_delay != 0;
    // This check only reports; the delay itself is bounded further down.
    if (!fixed && !v.intra_only_flag && vbv.decoding_time - now > buffer_time) {
        v.sinks.wrn_printf("V024:vbv_delay overflow! (decoding_time=%.1f, cur_time=%.0f, bit_rate=%.0f, "
                      "vbv_buffer_size=%d, bitcount=%.0f, frame=%d)",
                      vbv.decoding_time, now, rate, s.vbv_size, double(bits), timecode_number);
        st.vbv_delay_overflows += 1;
    }
    // Below zero, the picture would be due before its data begins to arrive. A fixed delay
    // silences the message and the abort, but not the clamp.
    if (pic.vbv_delay < 0.0) {
        if (!fixed) {
            v.sinks.wrn_printf("V025:vbv_delay underflow=%d, bitcount=%.0f, frame=%d", rc_trunc_i32(pic.vbv_delay),
                          double(bits), timecode_number);
            st.vbv_delay_underflows += 1;
            if (in.abort_on_vbv_error) {
                v.sinks.wrn_printf("Abort.");
                pic.abort = true;
            }
        }
        pic.vbv_delay = 0.0;
    }
    // The header field has 16 bits.
    if (pic.vbv_delay > 65535.0) {
        if (!fixed) {
            v.sinks.wrn_printf("V026:vbv_delay overflow=%d, bitcount=%.0f, frame=%d", rc_trunc_i32(pic.vbv_delay),
                          double(bits), timecode_number);
            st.vbv_delay_overflows += 1;
        }
        pic.vbv_delay = 65535.0;
    }
    // NaN fails both comparisons above, so it is caught here.
    if (!std::isfinite(pic.vbv_delay)) pic.vbv_delay = 0.0;
    return pic;
}

void vbv_target(rc_state& rc, const coding_view& v, uint64_t bit_count)
{
    const working_settings& s = *v.settings;
    vbv_state& vbv = rc.vbv;
    const picture_params& pic = *v.picture;
    const int64_t B = int64_t(s.vbv_size) * 16384;
    const bool cbr = s.rc_mode == RC_MODE_CBR;
    if (pic.display_number <= 0) {
        if (cbr) {
            // For the first picture the delay is turned back into bits: 18000 ticks at 9 Mbit/s
            // are 1,800,000, capped at the buffer size.
            const double arrived = pic.vbv_delay / 90000.0 * v.sequence->bit_rate_in_use +
                                   double((bit_count + 7) & ~uint64_t(7));
            vbv.fullness_at_start = rc_trunc_i32(std::min(arrived, double(B)));
        } else {
            vbv.fullness_at_start = int32_t(B);
        }
        return;
    }
    const int64_t per =
        rc_trunc_i32(rc_div(cbr ? double(v.sequence->bit_rate_in_use) : double(v.sequence->max_rate), rc_coded_picture_rate(*v.settings, *v.sequence)));
    int64_t arrival = per;
    if (s.progressive_sequence && pulldown_repeats(s.pulldown)) {
        // The bits of the picture's decoding interval, in tenths of a period.
        const int64_t tenths = std::llround(10.0 * vbv.last_time_step * s.picture_rate / 90000.0);
        arrival = per * tenths / 10;
    } else if (pulldown_repeats(s.pulldown)) {
        // Three or two fields against an average of 2.5: 400,000 bits become 480,000 or 320,000.
        arrival = pic.pic_repeat_first_field ? per * 6 / 5 : per * 4 / 5;
    }
    int64_t level = int64_t(vbv.fullness_at_end) + arrival;
    // Outside constant rate, delivery pauses while the buffer is full; at constant rate the level
    // may pass B.
    if (!cbr) level = std::min(level, B);
    vbv.fullness_at_start = int32_t(std::clamp<int64_t>(level, INT32_MIN, INT32_MAX));
}
