// Picture types and GOPs: which picture is coded next and as what, where GOPs
// start and whether they are closed.
#include "records/picture_params.h"
#include "records/sequence_state.h"
#include "settings/working_settings.h"
#include "ratecontrol/rc_state.h"
#include "ratecontrol/v_content.h"

namespace {

constexpr uint32_t RAW_TYPE_MASK = 0x7;
constexpr uint32_t RAW_CLOSED_GOP = 0x10;
// Zero in these bits makes plan_next_picture start a GOP at the picture itself, as the first one
// displayed.
constexpr uint32_t RAW_TEMPORAL_REFERENCE = 0x3FF00;

bool is_anchor_type(uint32_t type) { return type == 1 || type == 2; }

// The next listed frame is 0 to minimum - 1 pictures away.
bool listed_frame_too_close(const working_settings& s, const plan_entry& p, int32_t minimum)
{
    // Without a list, or with no listed frame left, the distance is -1, which must not count as
    // close.
    const int32_t d = frame_list_distance(s.frame_list, &p, nullptr);
    return d >= 0 && d < minimum;
}

}  // namespace

int32_t plan_next_picture(rc_state& rc, const plan_input& in, plan_output* out, int32_t count, uint32_t final)
{
    v_content* vc = rc.content;
    const working_settings& s = *in.view.settings;
    const int32_t N = in.view.sequence->i_frame_distance;
    const int32_t M = in.view.sequence->p_frame_distance > 0 ? in.view.sequence->p_frame_distance : 1;
    const int32_t R = in.view.picture->b_run_length;
    int32_t spread_gop_length = in.spread_gop_length;
    bool new_display_offset = false;
    int32_t display_offset = 0;
    const int32_t minimum = s.min_gop_distance;

    int32_t index = vc->head;
    plan_entry* p = &vc->ring[index];
    const int32_t n = int32_t(p->frame - vc->gop_start_frame);
    int32_t r = -1;
    bool coded_now = false;

    // The previous picture, held as B so far, becomes the anchor coded now.
    auto switch_to_previous = [&]() {
        const int32_t before = ring_step(vc->head, -1);
        if (!is_anchor_type(vc->ring[before].type)) {
            index = before;
            p = &vc->ring[before];
            r = 1;
            count -= 1;
            return true;
        }
        vc->anchor_count = 0;
        return false;
    };

    if (p->pre_encoded) {
        const uint32_t raw_type = p->raw_flags & RAW_TYPE_MASK;
        if (raw_type == 1 || raw_type == 2) r = 0;
        if ((p->raw_flags & RAW_TEMPORAL_REFERENCE) == 0) {
            vobu_verifier_push(&vc->vobu, uint32_t(n));
            vc->gop_start_frame = p->frame;
            vc->anchor_count = 0;
        }
    } else {
        uint32_t spread_flag = 0;
        const int32_t d = frame_list_distance(s.frame_list, p, &spread_flag);
        const int32_t t = n + d;
        if (spread_flag && d >= 0 && N > 0) {
            // Avoids a short last GOP before a listed frame by making the GOPs about equal. With N
            // = 15, minimum = 4 and t = 32, the remainder 2 is too short, so the length is 32 / 3
            // rounded, 11, and the GOPs run 11, 11 and 10. Once set, the length is kept until a
            // frame-list cut resets it to -1.
            if (t % N < minimum && spread_gop_length == -1)
                spread_gop_length = int32_t(double(t) / double(t / N + 1) + 0.5);
            if (t > N && n == spread_gop_length) coded_now = switch_to_previous();
        }
        if (!coded_now) {
            if (p->cut_decision == CUT_FRAME_LIST) spread_gop_length = -1;
            bool cut = p->cut_decision == CUT_ANALYSIS || p->cut_decision == CUT_FRAME_LIST;
            // Only cuts found by analysis can be dropped here; a cut from the frame list stands.
            // With minimum = 4, n = 5 and R = 2 the cut is dropped, as 5 - 2 is below 4.
            if (p->cut_decision == CUT_ANALYSIS &&
                (vobu_verifier_query(&vc->vobu, n) == -1 || n - R < minimum ||
                 listed_frame_too_close(s, *p, minimum)))
                cut = false;
            if (cut) {
                coded_now = switch_to_previous();
                if (!coded_now) {
                    if (!(p->cut_extra & CUT_KEEP_GOP_OPEN)) {
                        vc->closed_gop = 0;
                        // A countdown of zero makes plan_start_gop close the next GOP.
                        vc->closed_countdown = 0;
                    }
                    if (p->cut_extra & CUT_START_GOP_AT_ONCE) {
                        r = 0;
                        vc->closed_countdown = 0;
                    }
                    if (p->cut_extra & CUT_NEW_DISPLAY_OFFSET) {
                        new_display_offset = true;
                        // The bits above the low eight hold the display number wanted for this
                        // frame; the offset is the difference from its own number.
                        display_offset = int32_t(p->cut_extra >> 8) - int32_t(p->frame);
                    }
                }
            }
        }
        if (!coded_now) {
            if (final == 1 || N == 1 || (vc->start_gop_at_once && vc->anchor_count == 0) ||
                (vc->first_gop && !vc->start_gop_at_once && vc->anchor_count == 0 && count == M) || count > M)
                r = 0;
            if (p->type == 2) r = 0;
        }
    }

    if (r < 0) {
        p->type = 3;  // held: it becomes a B picture
    } else {
        const bool gop_due = vc->anchor_count == 0;
        if (gop_due) vc->start_gop_at_once = (s.flags & SETTINGS_FLAG_GOP_AT_ONCE) ? 1 : 0;
        const bool pre_encoded = p->pre_encoded != 0;
        uint32_t type;
        if (pre_encoded) {
            type = p->raw_flags & RAW_TYPE_MASK;
            if (type == 1) {
                vc->anchor_count = 0;
                if (p->raw_flags & RAW_CLOSED_GOP)
                    vc->closed_countdown = 0;
                else if (vc->closed_countdown == 0)
                    vc->closed_countdown = 1;
            }
        } else {
            type = gop_due ? 1 : 2;
        }
        p->type = type;
        if (type == 1) {
            int32_t k = 0;
            while (k + 1 < count && k + 1 < PLAN_RING_SIZE && vc->ring[ring_step(index, -(k + 1))].type == 3) ++k;
            const uint32_t gop_first = p->frame - uint32_t(k);
            vobu_verifier_push(&vc->vobu, gop_first - vc->gop_start_frame);
            vc->gop_start_frame = gop_first;
            // gop_start_frame must be set by now, because plan_start_gop looks that frame up to
            // find where to write the types.
            vc->closed_gop = plan_start_gop(vc, *in.view.sequence, k);
            vc->first_gop = 0;
            if (pre_encoded) vc->closed_gop = (p->raw_flags & RAW_CLOSED_GOP) ? 1 : 0;
        }
    }
    if (p->cut_decision == CUT_FRAME_LIST) vobu_verifier_reset(&vc->vobu);
    *out = {p->type, index, spread_gop_length, new_display_offset, display_offset};
    return r;
}

uint32_t plan_start_gop(v_content* vc, const sequence_state& sequence, int32_t k)
{
    const int32_t N = sequence.i_frame_distance;
    const int32_t M = sequence.p_frame_distance > 0 ? sequence.p_frame_distance : 1;
    const uint32_t closed = (vc->closed_countdown != 0 && k != 0) ? 0 : 1;

    int32_t window = N - M + k + 1;
    if (window < 1) window = 1;
    if (window > PLAN_RING_SIZE) window = PLAN_RING_SIZE;
    // Reads the window of the previous GOP, so it must come before the new one is stored; the
    // statistics then reach back over that GOP.
    int32_t depth = k + vc->window;
    if (depth > PLAN_RING_SIZE - 1) depth = PLAN_RING_SIZE - 1;
    vc->window = window;
    vc->depth = depth;

    int32_t j = plan_find_frame(vc, vc->gop_start_frame);
    bool first_anchor = true;
    int32_t c = k + 1;
    for (int32_t i = 0; i < window; ++i, j = ring_step(j, 1)) {
        --c;
        // The last picture becomes an anchor even when the spacing is not full: N = 14, M = 3, k =
        // 2 puts anchors at 2, 5, 8, 11 and 13.
        if (c == 0 || (i == window - 1 && M != N)) {
            vc->ring[j].type = first_anchor ? 1 : 2;
            first_anchor = false;
            c = M;
        } else {
            vc->ring[j].type = 3;
        }
    }
    // Provisional types for the rest of the ring, rewritten by the next GOP start.
    first_anchor = true;
    c = M;
    for (int32_t i = window; i < PLAN_RING_SIZE; ++i, j = ring_step(j, 1)) {
        if (--c == 0) {
            vc->ring[j].type = first_anchor ? 1 : 2;
            first_anchor = false;
            c = M;
        } else {
            vc->ring[j].type = 3;
        }
    }
    return closed;
}
