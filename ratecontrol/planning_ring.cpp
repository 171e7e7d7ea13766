// The planning ring: the record, frame lookup, announcement of new frames with
// their analysis results, the statistics windows and the end of a picture.
#include <algorithm>
#include <cstring>

#include "records/picture_params.h"
#include "records/sequence_state.h"
#include "settings/working_settings.h"
#include "ratecontrol/rc_state.h"
#include "ratecontrol/v_content.h"

namespace {

// Frame lists carry no length; each walk stops at this frame number.
constexpr uint32_t FRAME_LIST_END = 0xFFFFFFFFu;

int32_t anchor_distance(const sequence_state& sequence)
{
    return sequence.p_frame_distance > 0 ? sequence.p_frame_distance : 1;
}

// Rounds to nearest, so a sum of 7 over 2 gives 4. n must not be zero; callers test it first.
uint32_t rounded_average(uint64_t sum, uint32_t n) { return uint32_t((sum + n / 2) / n); }

// Only the top eight bits of the state mark an entry as used; flags below them do not count.
bool in_use(const plan_entry& p) { return p.state > 0xFFFFFF; }

}  // namespace

// Allocates the record with the host's function and returns null if that fails. All fields start
// at zero, which leaves each ring entry free, and the record keeps free_fn so that v_content_free
// needs nothing else.
v_content* v_content_new(host_malloc_fn malloc_fn, host_free_fn free_fn)
{
    auto* content = static_cast<v_content*>(malloc_fn(sizeof(v_content)));
    if (!content) return nullptr;
    std::memset(content, 0, sizeof(v_content));
    content->malloc_fn = malloc_fn;
    content->free_fn = free_fn;
    return content;
}

void v_content_free(v_content* content)
{
    if (content) content->free_fn(content);
}

// Searches from the head backwards over depth + 1 entries, at least one and at most the whole
// ring. An unknown frame yields the head, so the index can always be used but may belong to
// another frame; entries planned ahead of the head are not searched.
int32_t plan_find_frame(const v_content* vc, uint32_t frame)
{
    const int32_t looks = vc->depth < 1 ? 1 : (vc->depth + 1 < PLAN_RING_SIZE ? vc->depth + 1 : PLAN_RING_SIZE);
    for (int32_t i = 0; i < looks; ++i) {
        const int32_t j = ring_step(vc->head, -i);
        if (vc->ring[j].frame == frame) return j;
    }
    return vc->head;
}

uint32_t plan_cut_decision(v_content* vc, uint32_t frame)
{
    return vc->ring[plan_find_frame(vc, frame)].cut_decision;
}

uint32_t plan_closed_gop(const v_content* vc) { return vc->closed_gop; }

// Clears the entries more than depth behind index, going back until the first one already empty;
// with depth 14 it starts 15 entries back. The ring is reused in a circle, and an entry left in
// use would still hold its old frame number when plan_add_frame reaches it.
void plan_release_old(v_content* vc, int32_t index)
{
    int32_t j = ring_step(index, -vc->depth - 1);
    for (int32_t n = 0; n < PLAN_RING_SIZE && vc->ring[j].state != 0; ++n) {
        std::memset(&vc->ring[j], 0, sizeof(plan_entry));
        j = ring_step(j, -1);
    }
}

// Distance from the entry to the first listed frame at or after it: 0 when the entry itself is
// listed, -1 when none is left or there is no list. With frames 0 and 100 listed, frame 97 gives
// 3. The list must be in ascending order.
int32_t frame_list_distance(const host_frame_list* list, const plan_entry* entry, uint32_t* flag)
{
    if (!list) return -1;
    while (list->frame != FRAME_LIST_END && list->frame < entry->frame) ++list;
    // Written even when the walk has reached the end mark, so a caller has to check the distance
    // as well. Without a list it is not written at all and must be initialised beforehand.
    if (flag) *flag = list->flags & CUT_SPREAD_GOPS;
    if (list->frame == FRAME_LIST_END) return -1;
    return int32_t(list->frame - entry->frame);
}

// Moves the head to a new picture, numbers the entries planned from there, copies in what is known
// of the queued pictures and reseeds the statistics. queued[0] describes the new picture; without
// it the numbering continues from the previous head. The result reports a display offset listed
// for frame 0.
plan_added plan_add_frame(rc_state& rc, const rc_pass_view& in, std::span<const plan_slot> queued)
{
    v_content* vc = rc.content;
    plan_added added{false, 0};
    const int32_t previous = vc->head;
    vc->head = ring_step(vc->head, 1);
    plan_entry& newest = vc->ring[vc->head];
    const plan_slot* slot = queued.empty() ? nullptr : &queued[0];
    newest.pre_encoded = slot ? slot->pre_encoded : 0;

    // Number the planned entries from the new frame on.
    const uint32_t first = slot ? slot->frame : vc->ring[previous].frame + 1;
    const int32_t planned = vc->window + anchor_distance(*in.view.sequence);
    for (int32_t i = 0; i < planned && i < PLAN_RING_SIZE; ++i) {
        const int32_t j = ring_step(vc->head, i);
        plan_entry& p = vc->ring[j];
        const uint32_t f = first + uint32_t(i);
        // An entry planned by an earlier call keeps its state and results; only a free one is
        // started afresh.
        if (!in_use(p)) {
            p.frame = f;
            p.state = PLAN_IN_USE;
        } else if (p.frame != f) {
            in.view.sinks.inf_printf("SANITY: Planning queue err, idx=%d, frame =%d (%d)", j, int32_t(p.frame), int32_t(f));
            p.frame = f;
        }
    }

    // The analysis results and pre-encoded flags of the queued pictures.
    for (size_t i = 0; i < queued.size(); ++i) {
        const plan_slot* s = &queued[i];
        plan_entry& p = vc->ring[ring_step(vc->head, int32_t(i))];
        if (!in_use(p)) break;
        // Results are matched by frame number, so a slot out of step with the ring cannot mark the
        // wrong picture.
        if (p.frame == s->frame) {
            p.cut_decision = s->cut_decision;
            p.cut_flags = s->cut_value;
            p.cut_extra = s->cut_extra;
        }
    }
    for (size_t i = 0; i < queued.size(); ++i) {
        const plan_slot* s = &queued[i];
        plan_entry& p = vc->ring[ring_step(vc->head, int32_t(i))];
        if (!in_use(p)) break;
        // Unlike the cut results, which are refreshed on each call, the raw flags are taken once
        // per entry.
        if (p.frame == s->frame && !(p.state & PLAN_RAW_FLAGS_COPIED)) {
            p.raw_flags = s->pre_encoded_flags;
            p.state |= PLAN_RAW_FLAGS_COPIED;
        }
    }

    // Frames of the host's frame list.
    const host_frame_list* element = in.view.settings->frame_list;
    if (element && in_use(newest)) {
        // Runs after the analysis results are copied, so that a listed frame overrides their
        // decision. Frame numbers ascend from the head, so one pass through the list serves the
        // whole ring.
        for (int32_t i = 0; i < PLAN_RING_SIZE; ++i) {
            plan_entry& p = vc->ring[ring_step(vc->head, i)];
            if (!in_use(p)) break;
            while (element->frame != FRAME_LIST_END && element->frame < p.frame) ++element;
            if (element->frame == p.frame && p.frame != 0) {
                p.cut_decision = CUT_FRAME_LIST;
                p.cut_extra = element->flags;
            } else if (element->frame == 0 && p.frame == 0) {
                // Frame 0 gets the flags but no cut decision. plan_next_picture handles a display
                // offset only at a cut, so this one goes back through the return value.
                p.cut_extra = element->flags;
                if (element->flags & CUT_NEW_DISPLAY_OFFSET) added = {true, int32_t(element->flags >> 8)};
            }
        }
    }
    // Has to follow the copying above, because the cut flags decide how far back the averages
    // reach.
    plan_seed_stats(vc);
    return added;
}

// Averages the statistics of recent coded or measured pictures and writes them to the entries
// ahead as estimates. P and B figures come from pictures of their own type, and each type without
// a sample takes its defaults.
void plan_seed_stats(v_content* vc)
{
    uint64_t stat = 0, p_intra = 0, p_one = 0, b_intra = 0, b_one = 0, b_bi = 0;
    uint32_t n = 0, n_p = 0, n_b = 0;
    auto take = [&](const plan_entry& p) {
        stat += p.stat;
        ++n;
        if (p.type == 2) {
            p_intra += p.p_intra;
            p_one += p.p_one;
            ++n_p;
        } else if (p.type == 3) {
            b_intra += p.b_intra;
            b_one += p.b_one;
            b_bi += p.b_bi;
            ++n_b;
        }
    };

    int32_t wanted = vc->depth;
    int32_t found = -1;
    for (int32_t i = 0; i < vc->window && i < PLAN_RING_SIZE; ++i) {
        const int32_t j = ring_step(vc->head, i);
        if (vc->ring[j].state & (PLAN_CODED | PLAN_MEASURED)) {
            found = j;
            take(vc->ring[j]);
            // A picture that starts a new scene makes everything behind it useless, so nothing
            // more is wanted. Otherwise it uses up one of the depth samples: with depth 14, up to
            // 13 follow from behind.
            wanted = (vc->ring[j].cut_flags & 1) ? 0 : vc->depth - 1;
            break;
        }
    }
    int32_t taken = 0;
    for (int32_t i = 0; i < PLAN_RING_SIZE && taken < wanted; ++i) {
        const int32_t j = ring_step(vc->head, -i);
        const plan_entry& p = vc->ring[j];
        // The backward walk begins at the head, which the forward search may already have taken;
        // it must not count twice.
        if (j != found && (p.state & (PLAN_CODED | PLAN_MEASURED))) {
            take(p);
            ++taken;
        }
        // The picture at a cut still belongs to the new scene, so the walk stops after it and not
        // before.
        if (p.cut_flags & 1) break;
    }

    const uint32_t a_stat = n ? rounded_average(stat, n) : DEFAULT_STAT;
    const uint32_t a_p_intra = n_p ? rounded_average(p_intra, n_p) : DEFAULT_P_INTRA;
    const uint32_t a_p_one = n_p ? rounded_average(p_one, n_p) : DEFAULT_P_ONE;
    const uint32_t a_b_intra = n_b ? rounded_average(b_intra, n_b) : DEFAULT_B_INTRA;
    const uint32_t a_b_one = n_b ? rounded_average(b_one, n_b) : DEFAULT_B_ONE;
    const uint32_t a_b_bi = n_b ? rounded_average(b_bi, n_b) : DEFAULT_B_BI;
    // Reaches two windows ahead, so that entries beyond the current GOP have estimates too. Fixed
    // entries keep their own figures.
    for (int32_t i = 0; i < 2 * vc->window && i < PLAN_RING_SIZE; ++i) {
        plan_entry& p = vc->ring[ring_step(vc->head, i)];
        if (!in_use(p) || (p.state & PLAN_FIXED)) continue;
        p.state |= PLAN_SEEDED;
        p.stat = a_stat;
        p.p_intra = a_p_intra;
        p.p_one = a_p_one;
        p.b_intra = a_b_intra;
        p.b_one = a_b_one;
        p.b_bi = a_b_bi;
    }
}

// Lists at most depth entries, ended by a null pointer, so the array needs one place more than
// that. At most one coded picture at or after index is taken, the nearest, followed by those
// behind it from newest to oldest. With include_first the entry at index comes first even if it is
// not coded yet.
void plan_collect_coded(v_content* vc, plan_entry** list, int32_t index, uint32_t include_first)
{
    const int32_t depth = vc->depth < PLAN_RING_SIZE ? vc->depth : PLAN_RING_SIZE;
    int32_t n = 0;
    for (int32_t i = 0; i < vc->window && i < PLAN_RING_SIZE && n < depth; ++i) {
        plan_entry& p = vc->ring[ring_step(index, i)];
        if (i == 0 && include_first) {
            list[n++] = &p;
            continue;
        }
        if (p.state & PLAN_CODED) {
            list[n++] = &p;
            break;
        }
    }
    for (int32_t i = 1; i < PLAN_RING_SIZE && n < depth; ++i) {
        plan_entry& p = vc->ring[ring_step(index, -i)];
        if (p.state & PLAN_CODED) list[n++] = &p;
    }
    list[n] = nullptr;
}

// Averages the measured pictures around index up to the last cut. Slot 0 of both arrays is for I,
// slots 1 and 2 for P and 3 to 5 for B; stat_avg[0] covers pictures of all types. counts tells the
// caller which types were really sampled and which values are substitutes.
void plan_type_averages(v_content* vc, uint32_t counts[3], double x_avg[6], uint32_t stat_avg[6], int32_t index,
                        uint32_t include_first)
{
    plan_entry* list[PLAN_RING_SIZE + 1];
    plan_collect_coded(vc, list, index, include_first);

    uint64_t stat = 0, p_intra = 0, p_one = 0, b_intra = 0, b_one = 0, b_bi = 0;
    int64_t x_i = 0, x_p0 = 0, x_p1 = 0, x_b0 = 0, x_b1 = 0, x_b2 = 0;
    uint32_t n = 0, n_i = 0, n_p = 0, n_b = 0;
    for (int32_t k = 0; list[k]; ++k) {
        const plan_entry& p = *list[k];
        if (!(p.state & PLAN_MEASURED)) continue;
        stat += p.stat;
        ++n;
        if (p.type == 1) {
            // The sum drops its fraction at each step: 10 plus 3.7 is kept as 13.
            x_i = int64_t(double(x_i) + p.x[0]);
            ++n_i;
        } else if (p.type == 2) {
            p_intra += p.p_intra;
            p_one += p.p_one;
            x_p0 = int64_t(double(x_p0) + p.x[0]);
            x_p1 = int64_t(double(x_p1) + p.x[1]);
            ++n_p;
        } else if (p.type == 3) {
            b_intra += p.b_intra;
            b_one += p.b_one;
            b_bi += p.b_bi;
            x_b0 = int64_t(double(x_b0) + p.x[0]);
            x_b1 = int64_t(double(x_b1) + p.x[1]);
            x_b2 = int64_t(double(x_b2) + p.x[2]);
            ++n_b;
        }
        // The list runs from newest to oldest, so what follows a cut picture belongs to the scene
        // before it.
        if (p.cut_flags & 1) break;
    }
    auto rounded = [](int64_t sum, uint32_t count) { return double((sum + count / 2) / int64_t(count)); };

    stat_avg[0] = n ? rounded_average(stat, n) : DEFAULT_STAT;
    x_avg[0] = n_i ? rounded(x_i, n_i) : double(stat_avg[0]);
    if (n_p) {
        stat_avg[1] = rounded_average(p_intra, n_p);
        stat_avg[2] = rounded_average(p_one, n_p);
        x_avg[1] = rounded(x_p0, n_p);
        x_avg[2] = rounded(x_p1, n_p);
    } else if (n) {
        // No P picture was measured, so its figures are scaled from the overall average: 1000
        // gives 100 and 400. The B figures below would be 50, 100 and 200.
        stat_avg[1] = stat_avg[0] / 10;
        stat_avg[2] = uint32_t(stat_avg[0] / 2.5);
        x_avg[1] = double(stat_avg[0] / 10);
        x_avg[2] = stat_avg[0] / 2.5;
    } else {
        stat_avg[1] = DEFAULT_P_INTRA;
        stat_avg[2] = DEFAULT_P_ONE;
        x_avg[1] = DEFAULT_P_INTRA;
        x_avg[2] = DEFAULT_P_ONE;
    }
    if (n_b) {
        stat_avg[3] = rounded_average(b_intra, n_b);
        stat_avg[4] = rounded_average(b_one, n_b);
        stat_avg[5] = rounded_average(b_bi, n_b);
        x_avg[3] = rounded(x_b0, n_b);
        x_avg[4] = rounded(x_b1, n_b);
        x_avg[5] = rounded(x_b2, n_b);
    } else if (n) {
        stat_avg[3] = stat_avg[0] / 20;
        stat_avg[4] = stat_avg[0] / 10;
        stat_avg[5] = stat_avg[0] / 5;
        for (int k = 3; k < 6; ++k) x_avg[k] = double(stat_avg[k]);
    } else {
        stat_avg[3] = DEFAULT_B_INTRA;
        stat_avg[4] = DEFAULT_B_ONE;
        stat_avg[5] = DEFAULT_B_BI;
        for (int k = 3; k < 6; ++k) x_avg[k] = double(stat_avg[k]);
    }
    counts[0] = n_i;
    counts[1] = n_p;
    counts[2] = n_b;
}

// Lists the window in coding order, each anchor ahead of the B pictures displayed before it, and
// returns the number of entries. An anchor's place is reserved before the B pictures and filled
// when the scan meets it. Displayed as B0 B1 I2 B3 B4 P5, with index at I2 and the GOP starting at
// B0, the list becomes I2 B0 B1 P5 B3 B4. The picture at index always comes first.
int32_t plan_coding_order(v_content* vc, plan_entry** list, int32_t index, uint32_t frame, int32_t extra)
{
    auto is_anchor = [](const plan_entry& p) { return p.type == 1 || p.type == 2; };
    const int32_t window = vc->window < 1 ? 1 : (vc->window < PLAN_RING_SIZE ? vc->window : PLAN_RING_SIZE);
    for (int32_t i = 0; i < window; ++i) list[i] = nullptr;

    int32_t used = 0;
    int32_t reserved = -1;
    int32_t start = index;
    const plan_entry& current = vc->ring[index];
    if (is_anchor(current)) {
        reserved = 0;
        used = 1;
        // The first displayed picture of the GOP has no B pictures of its own before it; any found
        // there belong to the previous GOP.
        if (current.frame != frame) {
            // The B pictures displayed before this anchor are coded after it.
            for (int32_t back = 0; back < vc->depth && back < PLAN_RING_SIZE - window; ++back) {
                const plan_entry& before = vc->ring[ring_step(start, -1)];
                if (before.type != 3) break;
                start = ring_step(start, -1);
            }
        }
    }
    int32_t j = start;
    int32_t scanned = 0;
    while (used < window && scanned < PLAN_RING_SIZE) {
        plan_entry& p = vc->ring[j];
        if (is_anchor(p)) {
            if (reserved >= 0) list[reserved] = &p;
            // The place after this anchor is kept for the next one, since the B pictures that
            // follow in display order need it coded first.
            reserved = used++;
        } else {
            list[used++] = &p;
        }
        j = ring_step(j, 1);
        ++scanned;
    }
    // The window ended between B pictures and their anchor. In the example above a window of 6 is
    // full after B4, and this search still brings P5 into place 3.
    if (reserved >= 0 && !list[reserved]) {
        for (int32_t k = 0; k < extra && scanned < PLAN_RING_SIZE; ++k, ++scanned) {
            plan_entry& p = vc->ring[j];
            j = ring_step(j, 1);
            if (is_anchor(p)) {
                list[reserved] = &p;
                break;
            }
        }
    }
    // A reserved position that no anchor filled is left out of the list.
    int32_t n = 0;
    for (int32_t i = 0; i < used; ++i)
        if (list[i]) list[n++] = list[i];
    for (int32_t i = n; i < window; ++i) list[i] = nullptr;
    return n;
}

// Closes a coded picture: its entry now counts for the statistics, and the counters that decide
// the next GOP start move on. plan_next_picture relies on both counters, so this has to run before
// the next picture is planned.
void rc_picture_done(rc_state& rc, const rc_pass_view& in, uint32_t frame)
{
    v_content* vc = rc.content;
    const working_settings& s = *in.view.settings;
    plan_entry& p = vc->ring[plan_find_frame(vc, frame)];
    p.state |= PLAN_CODED;
    const int32_t type = in.view.picture->picture_coding_type;
    if (type == 1 || type == 2) vc->cut_flag = p.cut_flags & 1;
    if (type == 1) {
        // The count is only ever compared with 0 and 1: a negative period
        // counts as 0, so that no period of the record can overflow it.
        if (vc->closed_countdown < 1) vc->closed_countdown = std::max(s.closed_gop_period, 0);
        vc->closed_countdown -= 1;
        vc->anchor_count = 0;
    }
    if (type == 1 || type == 2) {
        const int32_t refs = s.refs_per_gop > 0 ? s.refs_per_gop : 1;
        vc->anchor_count += 1;
        if (vc->anchor_count >= refs) vc->anchor_count = 0;
    }
}
