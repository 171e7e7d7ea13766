// The VBV model after a picture: its bits leave the buffer, a period's bits
// arrive, a buffer above its limit is stuffed, and the rate statistics.
#include <algorithm>

#include "records/mb_info.h"
#include "records/picture_params.h"
#include "records/sequence_state.h"
#include "settings/working_settings.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_numeric.h"
#include "ratecontrol/rc_state.h"

namespace {

const char* type_name(int32_t type) { return type == 1 ? "I" : type == 2 ? "P" : "B"; }

// True as soon as one of the three activity sums is nonzero; the CBR branch of vbv_end_picture
// raises the quantiser floor only when all are zero.
bool has_motion_statistics(const rc_motion_sums& m)
{
    return m.intra_activity != 0 || m.one_direction_activity != 0 || m.bidirectional_activity != 0;
}

void vbv_abort_if_asked(const rc_picture_end_input& in, rc_picture_end& out)
{
    if (in.abort_on_vbv_error) {
        in.view.sinks.wrn_printf("Abort.");
        out.abort = true;
    }
}

}  // namespace

// Charges stuffing and padding to vbv_fullness, but not the up to 7 bits that complete the last
// byte. With bit_count 1001, bytes 3 and an alignment of 4, the count rounds up to 126 bytes, 129
// with stuffing, so 3 bytes of padding follow and the level drops by 48 bits. A negative byte
// request counts as zero.
rc_stuffing_bytes rc_stuffing(rc_state& rc, const working_settings& s, uint64_t bit_count, int32_t bytes)
{
    vbv_state& vbv = rc.vbv;
    rc_stuffing_bytes out{bytes > 0 ? bytes : 0, 0};
    const int64_t alignment = s.stuffing_alignment > 0 ? s.stuffing_alignment : 1;
    const uint64_t aligned = (bit_count + 7) & ~uint64_t(7);
    vbv.vbv_fullness -= 8 * out.stuffing;
    const int64_t misalignment = int64_t((aligned >> 3) + uint64_t(out.stuffing)) % alignment;
    if (misalignment != 0) {
        out.padding = int32_t(alignment - misalignment);
        vbv.vbv_fullness -= 8 * out.padding;
    }
    return out;
}

rc_picture_end vbv_end_picture(rc_state& rc_record, const rc_picture_end_input& in)
{
    const coding_view& v = in.view;
    const working_settings& s = *v.settings;
    vbv_state& vbv = rc_record.vbv;
    rc_picture_state& rc = rc_record.picture;
    const picture_params& pic = *v.picture;
    const bool imx = (s.flags & SETTINGS_FLAG_IMX) != 0;
    rc_picture_end out{};
    // The stuffing the writer gets after the picture, aligned to a byte first;
    // the bits counted from there on include it.
    auto stuff = [&](int32_t bytes) {
        // Without a writer, stuffed stays false, so the level is not lowered and bit_count keeps
        // returning the caller's count.
        if (!in.writer_present) return;
        out.stuffing = rc_stuffing(rc_record, s, in.bit_count, bytes);
        out.stuffed = true;
    };
    auto bit_count = [&]() {
        if (!out.stuffed) return in.bit_count;
        return ((in.bit_count + 7) & ~uint64_t(7)) + 8 * uint64_t(out.stuffing.stuffing + out.stuffing.padding);
    };

    uint64_t bits = bit_count();
    vbv.picture_bits = int32_t(bits - rc.bits_at_picture_start);
    // Measured from the end of the previous picture, so bits written between the two pictures also
    // leave the buffer.
    vbv.removal_bits = int32_t(bits - vbv.bits_at_last_end);
    out.picture_bits = vbv.picture_bits;

    if (imx && !in.imx_split && vbv.removal_bits > vbv.vbv_limit)
        v.sinks.wrn_printf("V291:frame size overflow at frame %d! (%d bytes too much)", pic.display_number,
                           (vbv.removal_bits - vbv.vbv_limit) >> 3);

    // The constant-quantiser modes leave before the level, refill and surplus are updated, but
    // bits_at_last_end must still move on or the next removal_bits would span two pictures.
    if (s.rc_mode == RC_MODE_CQT || s.rc_mode == RC_MODE_CQT_STRICT) {
        stuff(0);
        vbv.bits_at_last_end = bit_count();
        return out;
    }

    if (vbv.removal_bits > vbv.vbv_fullness && v.numbering->local_skipped.load() == -1) {
        v.sinks.err_printf("Attention: Frame %d (%s) needs more bits than allowed. Abort.", pic.display_number,
                           type_name(pic.picture_coding_type));
        out.abort = true;
    }
    // CBR lets the level go negative, so the shortfall carries into later pictures; the other
    // modes stop at zero.
    if (s.rc_mode == RC_MODE_CBR || vbv.removal_bits <= vbv.vbv_fullness)
        vbv.vbv_fullness -= vbv.removal_bits;
    else
        vbv.vbv_fullness = 0;

    if (s.rc_mode == RC_MODE_CBR) {
        // The budget's fraction is in 1/65536 bit: 0x9000 + 0x9000 gives 0x12000, so one whole bit
        // is carried into the level and 0x2000 is kept.
        vbv.vbv_frac += vbv.picture_budget_frac;
        vbv.vbv_fullness += int32_t(vbv.vbv_frac >> 16) + vbv.picture_budget;
        vbv.vbv_frac &= 0xFFFF;
        if (imx) vbv.vbv_fullness &= ~7;
        if (vbv.vbv_fullness > vbv.vbv_limit) {
            // The excess leaves as stuffing, in whole bytes rounded up.
            const int64_t excess = int64_t(vbv.vbv_fullness) - vbv.vbv_limit;
            // An excess of 17 bits becomes 3 bytes, which leaves the level 7 bits below the limit
            // before any alignment padding.
            stuff(int32_t((excess + 7) >> 3));
            if ((s.flags & SETTINGS_FLAG_RC_MIN_QUANT) && !has_motion_statistics(in.motion))
                rc.q_floor = pic.q_scale_type ? 12 : 24;
        } else {
            stuff(0);
        }
    } else {
        const int32_t x =
            s.min_picture_fill ? rc_trunc_i32(s.min_picture_fill * rc.target_bits / 100.0 - vbv.removal_bits) : 0;
        if (x >= 1) {
            // Filling may not drain more than about half of what is left: with 50000 bits wanted
            // and a level of 80000, 40000 bits are used, or 5000 bytes.
            const int32_t fill = 2 * int64_t(x) > vbv.vbv_fullness ? vbv.vbv_fullness >> 1 : x;
            stuff((fill + 7) >> 3);
        } else {
            stuff(0);
        }
        // Computed after stuff() because that lowers the level; arrivals above the limit are
        // dropped here, not stuffed as in CBR.
        const double refill = rc_div(double(v.sequence->max_rate), rc_coded_picture_rate(*v.settings, *v.sequence)) + vbv.vbv_fullness;
        vbv.vbv_fullness = std::min(rc_trunc_i32(refill), vbv.vbv_limit);
    }

    // Counted again because stuffing may have been added since the first count, and the surplus
    // must pay for it.
    bits = bit_count();
    const int64_t written = int64_t(bits - vbv.bits_at_last_end);
    vbv.fullness_at_end = int32_t(vbv.fullness_at_start - written);
    vbv.bit_surplus += vbv.picture_budget - written;
    vbv.surplus_frac += vbv.picture_budget_frac;
    vbv.bit_surplus += vbv.surplus_frac >> 16;
    vbv.surplus_frac &= 0xFFFF;
    vbv.bits_at_last_end = bits;

    const double end = rc_ticks(double(bits), vbv.current_rate);
    if (vbv.decoding_time < end && !s.fixed_vbv_delay) {
        v.sinks.wrn_printf("V022:vbv_delay underflow! (decoding_time=%.1f, t_EOP=%.1f, bitcount=%.1f, frame=%d)",
                           vbv.decoding_time, end, double(bits), pic.timecode_number);
        rc_record.stats.vbv_delay_underflows += 1;
        vbv_abort_if_asked(in, out);
    }
    return out;
}

void rc_bit_statistics(rc_state& rc, const picture_params& pic, uint64_t bits)
{
    rc_statistics& st = rc.stats;
    // The first field returns before last_bitcount moves, so the second field's difference covers
    // the whole frame.
    if (pic.picture_structure != PICTURE_FRAME) {
        const int32_t first = pic.pic_top_field_first ? PICTURE_TOP_FIELD : PICTURE_BOTTOM_FIELD;
        if (pic.picture_structure == first) return;
    }
    const uint64_t x = bits - st.last_bitcount;
    st.last_bitcount = bits;
    st.picture_bits_min = uint32_t(std::min<uint64_t>(st.picture_bits_min, x));
    st.picture_bits_max = uint32_t(std::max<uint64_t>(st.picture_bits_max, std::min<uint64_t>(x, UINT32_MAX)));
    if (pic.picture_coding_type == PICTURE_I) {
        const int64_t y = int64_t(rc.vbv.vbv_fullness) + int64_t(bits);
        // GOPs shorter than a second are joined until enough pictures have been counted.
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
