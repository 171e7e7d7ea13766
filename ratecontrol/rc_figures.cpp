// The VBV figures and picture reports of the rate-control record as the
// pipeline and the picture coder read and report them. Depends on nothing but
// the record, so the picture coder's tests link it alone.
#include "records/sequence_state.h"
#include "ratecontrol/rate_control.h"
#include "ratecontrol/rc_state.h"

// Moves single figures in and out of the rate-control record, with hardly any arithmetic. The
// setters store what the pipeline and picture coder report, and the getters return the record's
// current values, so a result depends on when in the picture it is read. Only the statistics and
// highest-rate getters accept a null record.
int32_t rc_target_level(const rc_state* rc, bool imx, double picture_rate)
{
    // The quotient is truncated, then its low three bits are cleared: 50000000 at 30 pictures per
    // second gives 1666666, then 1666664.
    return imx ? int32_t(int32_t(rc->vbv.current_rate / picture_rate) & ~7) : int32_t(rc->vbv.vbv_fullness);
}

uint32_t rc_current_rate(const rc_state* rc) { return rc->vbv.current_rate; }

uint32_t rc_announced_rate(const rc_state* rc, const sequence_state& sequence, bool cbr)
{
    return cbr ? rc->vbv.current_rate : sequence.max_rate;
}

int32_t rc_vbv_fullness(const rc_state* rc) { return rc->vbv.vbv_fullness; }

int32_t rc_vbv_limit(const rc_state* rc) { return rc->vbv.vbv_limit; }

uint64_t rc_bits_at_last_end(const rc_state* rc) { return rc->vbv.bits_at_last_end; }

void rc_set_vbv_fullness(rc_state* rc, int64_t fullness) { rc->vbv.vbv_fullness = int32_t(fullness); }

void rc_start_gop_surplus(rc_state* rc, bool cbr)
{
    rc->vbv.gop_surplus = cbr ? int32_t(uint32_t(rc->vbv.bit_surplus)) : 0;
}

void rc_set_target_bits(rc_state* rc, double bits) { rc->picture.target_bits = bits; }

void rc_mark_picture_start(rc_state* rc, uint64_t bit_count) { rc->picture.bits_at_picture_start = bit_count; }

void rc_set_slice_bits(rc_state* rc, int32_t slice_bits) { rc->picture.slice_bits = slice_bits; }

void rc_count_skipped_picture(rc_state* rc) { rc->stats.skipped_pictures += 1; }

rc_picture_figures rc_picture_figures_of(const rc_state* rc)
{
    const vbv_state& v = rc->vbv;
    // Filled by position: swapping two int32_t members would still compile.
    return {v.vbv_fullness,      v.picture_bits,          v.removal_bits, v.fullness_at_start,
            v.fullness_at_end,   rc->picture.picture_q_sum, rc->picture.picture_complexity};
}

const rc_statistics& rc_statistics_of(const rc_state* rc)
{
    // Static, so the returned reference stays valid after the call.
    static constexpr rc_statistics none{};
    return rc ? rc->stats : none;
}

int32_t rc_requested_skips(const rc_state* rc) { return rc->rc_requested; }

uint32_t rc_max_bitrate(const rc_state* rc) { return rc ? rc->stats.rate_max : 0; }

void rc_settle_rate_figures(rc_state* rc, uint32_t average_rate)
{
    rc->stats.rate_max = average_rate;
    // The start value still standing means no lowest rate was recorded; rate_max must already hold
    // the average here.
    if (rc->stats.rate_min == RC_RATE_MIN_START) rc->stats.rate_min = rc->stats.rate_max;
}
