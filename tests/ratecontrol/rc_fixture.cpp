/*
 * Runs the rate-control code without a real encoding pipeline, on an encoder record filled in by
 * hand. The picture steps build their inputs from the encoder's current fields, call rate control
 * and put what it returns back into the encoder for later steps, so start() and then the
 * pipeline's order of calls matter. The order_driver works on top of this: a new frame goes into
 * the source ring, the planner is asked for pictures until it holds back or reaches the newest
 * one, and a reference is coded ahead of the B pictures displayed before it.
 */
#include "rc_fixture.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "encoder/rc_inputs.h"

namespace rc_test {
namespace {

std::string format(const char* fmt, va_list args)
{
    // Text beyond 1023 characters is cut off, so a test cannot find a phrase that lies further
    // into a message.
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    return text;
}

void error_sink(const char* fmt, ...)
{
    va_list a;
    va_start(a, fmt);
    messages().errors.push_back(format(fmt, a));
    va_end(a);
}

void warning_sink(const char* fmt, ...)
{
    va_list a;
    va_start(a, fmt);
    messages().warnings.push_back(format(fmt, a));
    va_end(a);
}

void info_sink(const char* fmt, ...)
{
    va_list a;
    va_start(a, fmt);
    messages().infos.push_back(format(fmt, a));
    va_end(a);
}

void* test_malloc(uint64_t n) { return std::malloc(size_t(n)); }
void test_free(void* p) { std::free(p); }

memory_stream* self(buffstream* s) { return static_cast<memory_stream*>(s->priv); }

uint32_t ms_usable(buffstream*) { return 1; }
uint8_t* ms_request(buffstream* s, uint32_t n)
{
    // The chunk is replaced on every request, so a pointer handed out earlier must not be used
    // after the next one.
    self(s)->chunk.assign(n, 0);
    return self(s)->chunk.data();
}
uint32_t ms_confirm(buffstream* s, uint32_t n)
{
    auto* m = self(s);
    // Only the first n bytes are kept. n must not exceed the size last requested, or the range
    // would run past the chunk.
    m->bytes.insert(m->bytes.end(), m->chunk.begin(), m->chunk.begin() + n);
    return n;
}
uint32_t ms_chunk_size(buffstream*) { return 4096; }
uint32_t ms_auxinfo(buffstream*, uint32_t, uint32_t, void*, uint32_t) { return 0; }

}  // namespace

captured& messages()
{
    // One store serves all fixtures, and constructing a fixture empties it. A test with several
    // fixtures has to check the messages of one before it builds the next.
    static captured c;
    return c;
}

void captured::clear()
{
    errors.clear();
    warnings.clear();
    infos.clear();
}

int captured::count(const std::vector<std::string>& list, const std::string& part) const
{
    // A message counts once however often it contains the part, and an empty part matches every
    // message.
    return int(std::count_if(list.begin(), list.end(),
                             [&](const std::string& m) { return m.find(part) != std::string::npos; }));
}

bool captured::has(const std::vector<std::string>& list, const std::string& part) const
{
    return count(list, part) > 0;
}

memory_stream::memory_stream()
{
    stream.usable = ms_usable;
    stream.request = ms_request;
    stream.confirm = ms_confirm;
    stream.chunk_size = ms_chunk_size;
    stream.auxinfo = ms_auxinfo;
    // The callbacks find their object through this pointer, so a memory_stream must stay at its
    // address once a writer is attached.
    stream.priv = this;
}

// Only fills in the encoder; no rate control runs yet, so a test can still change settings before
// it calls start(). The pointer e is taken from owner, which therefore has to be declared before
// it.
rc_fixture::rc_fixture(int32_t mb_count)
    : owner(new video_encoder()), e(owner.get()), slots(new src_buffer[SOURCE_RING_SIZE]()), mbs(size_t(mb_count))
{
    messages().clear();
    e->err_printf = error_sink;
    e->wrn_printf = warning_sink;
    e->inf_printf = info_sink;
    e->malloc_fn = test_malloc;
    e->rc = rc_record.get();
    e->free_fn = test_free;

    working_settings& s = e->settings;
    sequence_state& q = e->sequence;
    s.mpeg_type = 2;
    q.i_frame_distance = 12;
    q.p_frame_distance = 3;
    s.refs_per_gop = 4;
    s.min_gop_distance = 3;
    s.frame_rate_code = 3;
    s.picture_rate = 25.0;
    s.rc_mode = RC_MODE_CBR;
    q.bit_rate_in_use = 1150000;
    q.max_rate = 1150000;
    q.min_rate = 0;
    // 20 units of 16384 bits make 327680 bits. Starting 25 percent below full then gives a level
    // of 245760 bits.
    s.vbv_size = 20;
    s.initial_vbv_level = 25;
    s.stuffing_alignment = 1;
    s.progressive_sequence = 1;
    s.base_activity_factor = 0.7;
    s.base_type_factor = 1.8;
    s.qscale_tab[0] = s.qscale_tab[1] = s.qscale_tab[2] = 0;
    s.motion_search_on = 1;

    e->geometry.mb_count = mb_count;
    e->geometry.mb_width = 22;
    e->pipeline.mb_records = mbs.data();
    e->spread_gop_length = -1;
    e->picture.picture_structure = PICTURE_FRAME;
    e->picture.pic_progressive_frame = 1;

    bw_attach(&e->coding.main_writer, &out.stream);
    e->active_writer = &e->coding.main_writer;
}

// The destructor body runs before the members are destroyed, so rc_record still exists while its
// planning record is freed.
rc_fixture::~rc_fixture() { v_content_free(e->rc->content); }

void rc_fixture::start(uint32_t segment_start)
{
    // The set-up can correct the settings and the sequence in place: a vbv_size of 4 at 500000
    // bit/s reads 5 afterwards.
    rc_init_sequence(*e->rc, {e->settings, e->sequence, e->pipeline.mb_records, e->geometry.mb_count,
                              e->picture.frames_coded, {e->err_printf, e->wrn_printf, e->inf_printf}});
    // A repeated start keeps the existing planning record instead of losing the pointer to it.
    if (!e->rc->content) e->rc->content = v_content_new(e->malloc_fn, e->free_fn);
    e->pass_mode = rc_reset(*e->rc, {coding_view_of(e), e->multipass_object, e->pass_mode}, segment_start).pass_mode;
}

rc_target_input rc_fixture::target_input() const
{
    const vbv_request_copy* r = e->pipeline.vbv_requests;
    return {coding_view_of(e), {{r[0].count, r[0].value}, {r[1].count, r[1].value}}};
}

std::vector<plan_slot> rc_fixture::queued_from(uint32_t position) const
{
    // The positions wrap at the end of the ring, and the bound on n lists each slot once when no
    // position is empty.
    std::vector<plan_slot> queued;
    for (uint32_t n = 0; n < SOURCE_RING_SIZE; ++n) {
        const src_buffer* s = e->queue.ring[(position + n) % SOURCE_RING_SIZE].load();
        if (!s) break;
        const uint32_t pre_encoded = (s->state.load() & SLOT_PRE_ENCODED) ? 1 : 0;
        queued.push_back({s->frame, pre_encoded, s->scene_cut_decision.load(), s->scene_cut_value.load(),
                          s->scene_cut_extra.load(), s->pre_encoded_flags});
    }
    return queued;
}

int32_t rc_fixture::next_picture(plan_output* out, int32_t count, uint32_t final)
{
    const int32_t k = e->rc->methods.next_picture(*e->rc, {coding_view_of(e), e->spread_gop_length}, out, count, final);
    // Taken over on every call, even when the planner holds the picture back with a negative
    // result; the display offset changes only when flagged.
    e->spread_gop_length = out->spread_gop_length;
    if (out->new_display_offset) e->numbering.display_offset = out->display_offset;
    return k;
}

void rc_fixture::add_frame(uint32_t position)
{
    const plan_added added = e->rc->methods.add_frame(*e->rc, {coding_view_of(e), e->multipass_object}, queued_from(position));
    if (added.new_display_offset) e->numbering.display_offset = added.display_offset;
}

rc_motion_sums rc_fixture::motion_sums() const { return motion_sums_of(e); }

// The leading :: is needed because the member hides the free function of the same name.
double rc_fixture::vbv_time_step() { return ::vbv_time_step(*e->rc, coding_view_of(e)); }

void rc_fixture::calc_vbv_delay()
{
    const rc_vbv_delay d = ::calc_vbv_delay(*e->rc, {coding_view_of(e), bit_count(), e->pipeline.abort_on_vbv_error != 0});
    // The next call goes on from this value: a stored 65000 plus one period of 3600 ticks gives
    // 68600 before the clamp.
    e->picture.vbv_delay = d.vbv_delay;
    if (d.abort) e->abort_flag.store(1);
}

void rc_fixture::vbv_target() { ::vbv_target(*e->rc, coding_view_of(e), bit_count()); }

void rc_fixture::vbv_end_picture()
{
    const rc_picture_end end = ::vbv_end_picture(*e->rc, {coding_view_of(e), bit_count(), true, motion_sums(),
                                                          e->coding.imx_split_flag != 0,
                                                          e->pipeline.abort_on_vbv_error != 0});
    const int32_t type = e->picture.picture_coding_type;
    // Entries 0, 1 and 2 are for I, P and B pictures and entry 3 is the total, so a P picture adds
    // to 1 and 3.
    for (int k : {type == 2 ? 1 : type == 3 ? 2 : 0, 3}) {
        e->pipeline.type_report[k].size_count += 1;
        e->pipeline.type_report[k].size_sum += end.picture_bits;
    }
    bit_writer* w = e->active_writer;
    if (end.stuffed) {
        // Aligning comes first because rate control counts its stuffing from a byte boundary: a
        // picture ending at 803 bits is brought to 808 before the zeros follow.
        bw_align(w);
        bw_put_repeat(w, end.stuffing.stuffing, 0);
        bw_put_repeat(w, end.stuffing.padding, 0);
    }
    if (end.abort) e->abort_flag.store(1);
}

void rc_fixture::bit_statistics() { rc_bit_statistics(*e->rc, e->picture, bit_count()); }

rc_picture_input rc_fixture::picture_input() const
{
    return {coding_view_of(e), e->pipeline.mb_records, bit_count(), motion_sums()};
}

void rc_fixture::init_picture() { rc_init_picture(*e->rc, picture_input()); }

void rc_fixture::copy_picture() { rc_copy_picture(*e->rc, coding_view_of(e), bit_count()); }

// One macroblock's quantiser, counted as the picture coder counts a picture's.
int32_t rc_fixture::mb_quant(int32_t mb_index)
{
    const rc_picture_input in = picture_input();
    const int32_t q = rc_mb_quant_of(*e->rc, in, mb_index);
    // The tally is new on each call and holds just this one quantiser, so earlier macroblocks are
    // not handed over again.
    rc_quant_counts counts;
    counts.add(q);
    rc_count_quantisers(*e->rc, in, counts);
    return q;
}

void rc_fixture::update_complexity()
{
    const rc_complexity_report report = rc_update_complexity(*e->rc, coding_view_of(e));
    const int32_t type = e->picture.picture_coding_type;
    for (int k : {type == 2 ? 1 : type == 3 ? 2 : 0, 3}) {
        type_report_entry& r = e->pipeline.type_report[k];
        r.rc_count += 1;
        r.d_sum += report.d;
        r.complexity_sum += report.complexity;
        r.quantiser_count += 1;
        r.quantiser_sum += report.mean_quantiser;
    }
}

void rc_fixture::write_bits(uint64_t n)
{
    bit_writer* w = e->active_writer;
    // Whole 16-bit words go first and the rest follows: 803 bits are 50 words and 3 bits.
    while (n >= 16) {
        bw_put_bits(w, 0xA5A5, 16);
        n -= 16;
    }
    if (n) bw_put_bits(w, 0x5, int32_t(n));
}

void order_driver::put(uint32_t frame, uint32_t slot_state, uint32_t raw_flags, uint32_t cut, uint32_t cut_extra)
{
    const uint32_t pos = frame % SOURCE_RING_SIZE;
    src_buffer& s = f.slots[pos];
    s.frame = frame;
    s.state.store(slot_state);
    s.pre_encoded_flags = raw_flags;
    s.scene_cut_decision = cut;
    s.scene_cut_extra = cut_extra;
    // The slot is filled before it enters the ring, since reorder() reads it through the ring
    // pointer straight away.
    f.e->queue.ring[pos].store(&s);
    newest = pos;
    reorder(pos, 0);
}

void order_driver::finish() { reorder(newest, 1); }

int32_t order_driver::filled_since_ref() const
{
    int32_t n = 0;
    // Counts from the last reference to the newest picture, both included. At the start the
    // reference position is empty, so the first frame gives 1; with a reference at 0 and frames at
    // 1 and 2 the result is 3.
    for (uint32_t p = last_ref;; p = (p + 1) % SOURCE_RING_SIZE) {
        if (f.e->queue.ring[p].load()) ++n;
        if (p == newest) break;
    }
    return n;
}

void order_driver::code(uint32_t pos, uint32_t type)
{
    video_encoder* e = f.e;
    src_buffer* s = e->queue.ring[pos].load();
    // Set before the coding view is built, so that picture_done sees the type of this picture and
    // not of the previous one.
    e->picture.picture_coding_type = int32_t(type);
    coded.push_back({s->frame, type, type == 1 ? plan_closed_gop(e->rc->content) : 0});
    e->rc->methods.picture_done(*e->rc, {coding_view_of(e), e->multipass_object}, s->frame);
    s->state.store(s->state.load() | SLOT_CODED);
}

// With the last reference at 0, q at 3 and a run of 2, the coding order is 3, 1, 2. Positions 0 to
// 2 are then emptied, while 3 stays in the ring as the next reference.
void order_driver::code_ref_and_b(uint32_t q, uint32_t type)
{
    video_encoder* e = f.e;
    const uint32_t p = last_ref;
    last_ref = q;
    src_buffer* s = e->queue.ring[q].load();
    // The planner may choose the last reference again; it must not be coded and recorded twice.
    if (!(s->state.load() & SLOT_CODED)) code(q, type);
    const int32_t run = e->picture.b_run_length;
    for (int32_t b = 1; b <= run; ++b) {
        const uint32_t pos = (p + uint32_t(b)) % SOURCE_RING_SIZE;
        e->picture.b_run_index = b - 1;
        code(pos, 3);
        e->queue.ring[pos].store(nullptr);
    }
    for (int32_t b = 0; b <= run; ++b) e->queue.ring[(p + uint32_t(b)) % SOURCE_RING_SIZE].store(nullptr);
    e->picture.b_run_length = 0;
}

void order_driver::reorder(uint32_t pos, uint32_t final)
{
    video_encoder* e = f.e;
    sequence_state& sequence = e->sequence;
    if (final) {
        // Without held pictures, or with an empty newest position, there is nothing to flush.
        if (e->picture.b_run_length == 0 || !e->queue.ring[pos].load()) return;
    } else {
        f.add_frame(pos);
    }
    for (;;) {
        plan_output out{};
        const int32_t count = filled_since_ref();
        const int32_t k = f.next_picture(&out, count, final);
        if (k < 0) {
            e->picture.b_run_length += 1;
            break;
        }
        // k counts back from pos. The ring size is added first so that the unsigned subtraction
        // cannot drop below zero.
        const uint32_t q = (pos + SOURCE_RING_SIZE - uint32_t(k)) % SOURCE_RING_SIZE;
        // The B pictures are those strictly between the references: from 0 to 3 there are 2.
        // Choosing the last reference again would give -1, hence the separate case.
        e->picture.b_run_length = q == last_ref ? 0 : int32_t((q + SOURCE_RING_SIZE - last_ref) % SOURCE_RING_SIZE) - 1;
        if (e->picture.b_run_length + 1 > sequence.p_frame_distance) {
            sequence.p_frame_distance = e->picture.b_run_length + 1;
            if (sequence.p_frame_distance > sequence.i_frame_distance)
                sequence.i_frame_distance = 2 * (e->picture.b_run_length + 1);
        }
        if (out.type == 1) gop_first_frames.push_back(e->rc->content->gop_start_frame);
        code_ref_and_b(q, out.type);
        e->rc->methods.release_old(e->rc->content, out.index);
        // At k == 0 the newest picture itself was coded; otherwise later ones are still waiting
        // and the planner is asked again.
        if (k == 0) break;
    }
    // The last reference would otherwise stay in the ring, as no later one comes to release it.
    if (final) e->queue.ring[pos].store(nullptr);
}

std::string order_driver::display_types() const
{
    // The map sorts by frame number, so frames coded as 0, 3, 1, 2 with types I, P, B, B read
    // "IBBP".
    std::map<uint32_t, char> by_frame;
    for (const coded_picture& c : coded) by_frame[c.frame] = c.type == 1 ? 'I' : c.type == 2 ? 'P' : 'B';
    std::string text;
    for (const auto& [frame, letter] : by_frame) text += letter;
    return text;
}

std::vector<uint32_t> order_driver::gop_starts() const { return gop_first_frames; }

}  // namespace rc_test

// The source queue's accessor, as the coding side sees the ring.
src_buffer* queue_slot_at(source_queue* queue, int32_t position)
{
    // The cast comes before the modulo, so a negative position still gives an index inside the
    // ring.
    return queue->ring[uint32_t(position) % SOURCE_RING_SIZE].load();
}
