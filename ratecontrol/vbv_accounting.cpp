// The VBV model after a picture: its bits leave the buffer, a period's bits
// arrive, a buffer above its limit is stuffed, and the rate statistics.
#include <algorithm>

#include "bitstream/bit_writer.h"
#include "encoder/video_encoder.h"
#include "ratecontrol/rc_state.h"
#include "ratecontrol/v_content.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"

namespace {

uint64_t bit_count(const video_encoder* e) { return e->active_writer ? e->active_writer->bit_count : 0; }

const char* type_name(int32_t type) { return type == 1 ? "I" : type == 2 ? "P" : "B"; }

int type_index(int32_t type) { return type == 2 ? 1 : type == 3 ? 2 : 0; }

bool has_motion_statistics(const video_encoder* e)
{
    const int64_t* m = e->motion.me_stats;
    return m[ME_STAT_INTRA_ACTIVITY] != 0 || m[ME_STAT_ONE_DIRECTION_ACTIVITY] != 0 ||
           m[ME_STAT_BIDIRECTIONAL_ACTIVITY] != 0;
}

void vbv_abort_if_asked(video_encoder* e)
{
    if (e->pipeline.abort_on_vbv_error) {
        e->wrn_printf("Abort.");
        e->abort_flag.store(1);
    }
}

}  // namespace

void rc_stuffing(video_encoder* e, int32_t bytes)
{
    bit_writer* w = e->active_writer;
    if (!w) return;
    vbv_state& vbv = e->rc->vbv;
    const int64_t alignment = e->settings.stuffing_alignment > 0 ? e->settings.stuffing_alignment : 1;
    bw_align(w);
    if (bytes > 0) {
        bw_put_repeat(w, bytes, 0);
        vbv.vbv_fullness -= 8 * bytes;
    }
    const int64_t misalignment = int64_t(w->bit_count >> 3) % alignment;
    if (misalignment != 0) {
        const int32_t pad = int32_t(alignment - misalignment);
        bw_put_repeat(w, pad, 0);
        vbv.vbv_fullness -= 8 * pad;
    }
}

void vbv_end_picture(video_encoder* e)
{
    const working_settings& s = e->settings;
    vbv_state& vbv = e->rc->vbv;
    rc_picture_state& rc = e->rc->picture;
    picture_params& pic = e->picture;
    const bool imx = (s.flags & SETTINGS_FLAG_IMX) != 0;

    uint64_t bits = bit_count(e);
    vbv.picture_bits = int32_t(bits - rc.bits_at_picture_start);
    vbv.removal_bits = int32_t(bits - vbv.bits_at_last_end);

    if (imx && !e->coding.imx_split_flag && vbv.removal_bits > vbv.vbv_limit)
        e->wrn_printf("V291:frame size overflow at frame %d! (%d bytes too much)", pic.display_number,
                      (vbv.removal_bits - vbv.vbv_limit) >> 3);

    for (int k : {type_index(pic.picture_coding_type), 3}) {
        type_report_entry& r = e->pipeline.type_report[k];
        r.size_count += 1;
        r.size_sum += vbv.picture_bits;
    }

    if (s.rc_mode == RC_MODE_CQT || s.rc_mode == RC_MODE_CQT_STRICT) {
        rc_stuffing(e, 0);
        vbv.bits_at_last_end = bit_count(e);
        return;
    }

    if (vbv.removal_bits > vbv.vbv_fullness && e->numbering.local_skipped.load() == -1) {
        e->err_printf("Attention: Frame %d (%s) needs more bits than allowed. Abort.", pic.display_number,
                      type_name(pic.picture_coding_type));
        e->abort_flag.store(1);
    }
    if (s.rc_mode == RC_MODE_CBR || vbv.removal_bits <= vbv.vbv_fullness)
        vbv.vbv_fullness -= vbv.removal_bits;
    else
        vbv.vbv_fullness = 0;

    if (s.rc_mode == RC_MODE_CBR) {
        vbv.vbv_frac += vbv.picture_budget_frac;
        vbv.vbv_fullness += int32_t(vbv.vbv_frac >> 16) + vbv.picture_budget;
        vbv.vbv_frac &= 0xFFFF;
        if (imx) vbv.vbv_fullness &= ~7;
        if (vbv.vbv_fullness > vbv.vbv_limit) {
            // The excess leaves as stuffing, in whole bytes rounded up.
            const int64_t excess = int64_t(vbv.vbv_fullness) - vbv.vbv_limit;
            rc_stuffing(e, int32_t((excess + 7) >> 3));
            if ((s.flags & SETTINGS_FLAG_RC_MIN_QUANT) && !has_motion_statistics(e))
                rc.q_floor = pic.q_scale_type ? 12 : 24;
        } else {
            rc_stuffing(e, 0);
        }
    } else {
        const int32_t x =
            s.min_picture_fill ? rc_trunc_i32(s.min_picture_fill * rc.target_bits / 100.0 - vbv.removal_bits) : 0;
        if (x >= 1) {
            const int32_t fill = 2 * int64_t(x) > vbv.vbv_fullness ? vbv.vbv_fullness >> 1 : x;
            rc_stuffing(e, (fill + 7) >> 3);
        } else {
            rc_stuffing(e, 0);
        }
        const double refill = rc_div(double(e->sequence.max_rate), rc_coded_picture_rate(e)) + vbv.vbv_fullness;
        vbv.vbv_fullness = std::min(rc_trunc_i32(refill), vbv.vbv_limit);
    }

    bits = bit_count(e);
    const int64_t written = int64_t(bits - vbv.bits_at_last_end);
    vbv.fullness_at_end = int32_t(vbv.fullness_at_start - written);
    vbv.bit_surplus += vbv.picture_budget - written;
    vbv.surplus_frac += vbv.picture_budget_frac;
    vbv.bit_surplus += vbv.surplus_frac >> 16;
    vbv.surplus_frac &= 0xFFFF;
    vbv.bits_at_last_end = bits;

    const double end = rc_ticks(double(bits), vbv.current_rate);
    if (vbv.decoding_time < end && !s.fixed_vbv_delay) {
        e->wrn_printf("V022:vbv_delay underflow! (decoding_time=%.1f, t_EOP=%.1f, bitcount=%.1f, frame=%d)",
                      vbv.decoding_time, end, double(bits), pic.timecode_number);
        e->rc->stats.vbv_delay_underflows += 1;
        vbv_abort_if_asked(e);
    }
}

void rc_bit_statistics(video_encoder* e)
{
    const picture_params& pic = e->picture;
    rc_statistics& st = e->rc->stats;
    if (pic.picture_structure != PICTURE_FRAME) {
        const int32_t first = pic.pic_top_field_first ? PICTURE_TOP_FIELD : PICTURE_BOTTOM_FIELD;
        if (pic.picture_structure == first) return;
    }
    const uint64_t bits = bit_count(e);
    const uint64_t x = bits - st.last_bitcount;
    st.last_bitcount = bits;
    st.picture_bits_min = uint32_t(std::min<uint64_t>(st.picture_bits_min, x));
    st.picture_bits_max = uint32_t(std::max<uint64_t>(st.picture_bits_max, std::min<uint64_t>(x, UINT32_MAX)));
    if (pic.picture_coding_type == PICTURE_I) {
        const int64_t y = int64_t(e->rc->vbv.vbv_fullness) + int64_t(bits);
        if (st.pics_per_second != 0 && st.stat_count >= st.pics_per_second) {
            const int64_t rate = std::max<int64_t>(0, (y - st.stat_start) * st.pics_per_second / st.stat_count);
            const uint32_t r = uint32_t(std::min<int64_t>(rate, UINT32_MAX));
            st.rate_min = std::min(st.rate_min, r);
            st.rate_max = std::max(st.rate_max, r);
            st.stat_count = 0;
        }
        if (st.stat_count == 0) st.stat_start = y;
    }
    st.stat_count += 1;
}
