// Rate control as the pipeline calls it: start and reset, the sequence and
// picture set-up, the VBV model around each picture, the targets and the
// end-of-encoding hooks. The planning ring itself is in v_content.h.
#pragma once

#include <cstdint>

#include "kolvane.h"
#include "records/coding_view.h"
#include "ratecontrol/rc_methods.h"
#include "ratecontrol/rc_quant.h"
#include "ratecontrol/rc_statistics.h"

struct rc_state;
struct plan_entry;
struct sequence_state;
struct working_settings;
struct picture_params;
struct mb_info;

// The rate-control record is private to rate control: the encoder holds the
// pointer rc_state_new made at set-up and reads the record through the calls
// below. The block comes zeroed from the host's allocator (null when it
// refuses); rc_state_free releases it and a planning ring still attached, and
// takes null.
rc_state* rc_state_new(host_malloc_fn malloc_fn);
void rc_state_free(rc_state* rc, host_free_fn free_fn);
// The planning ring of the record: made once set-up has the sequence (false
// when the allocation fails), released at the end of encoding.
bool rc_plan_new(rc_state* rc, host_malloc_fn malloc_fn, host_free_fn free_fn);
void rc_plan_free(rc_state* rc);
v_content* rc_plan_of(rc_state* rc);
uint32_t rc_plan_closed_gop(const rc_state* rc);
// Anchors coded since the GOP's I picture; the pipeline forgets them when the
// last reference picture is gone.
int32_t rc_plan_anchor_count(const rc_state* rc);
void rc_plan_forget_anchors(rc_state* rc);
// The operation table rc_reset filled.
const rc_methods& rc_methods_of(const rc_state* rc);

// The VBV model as the pipeline and the picture coder read it.
// The level the picture targets are asked for: the bits of a picture period
// (a multiple of 8) in IMX, else the VBV level before the picture.
int32_t rc_target_level(const rc_state* rc, bool imx, double picture_rate);
uint32_t rc_current_rate(const rc_state* rc);
// The bit rate the sequence headers announce: the model's rate in CBR, else
// the highest rate in force.
uint32_t rc_announced_rate(const rc_state* rc, const sequence_state& sequence, bool cbr);
int32_t rc_vbv_fullness(const rc_state* rc);
int32_t rc_vbv_limit(const rc_state* rc);
uint64_t rc_bits_at_last_end(const rc_state* rc);
// A segment start hands in the level the decoder's buffer stands at.
void rc_set_vbv_fullness(rc_state* rc, int64_t fullness);
// At each I picture: CBR keeps the running surplus of the GOP's start.
void rc_start_gop_surplus(rc_state* rc, bool cbr);

// What the pipeline and the picture coder report of each picture.
void rc_set_target_bits(rc_state* rc, double bits);
void rc_mark_picture_start(rc_state* rc, uint64_t bit_count);
void rc_set_slice_bits(rc_state* rc, int32_t slice_bits);
void rc_count_skipped_picture(rc_state* rc);

// The figures of a picture's statistics record and VBV fullness record.
struct rc_picture_figures {
    int32_t vbv_fullness;       // level after the picture, bits
    int32_t picture_bits;
    int32_t removal_bits;
    int32_t fullness_at_start;  // decoder-side levels
    int32_t fullness_at_end;
    double picture_q_sum;
    int32_t picture_complexity;
};
rc_picture_figures rc_picture_figures_of(const rc_state* rc);
// The figures of the end report; a null record (set-up failed before it was
// made) reads as no figures at all.
const rc_statistics& rc_statistics_of(const rc_state* rc);
int32_t rc_requested_skips(const rc_state* rc);
// The highest measured rate; 0 before any picture and without a record.
uint32_t rc_max_bitrate(const rc_state* rc);
// At the end of a run that measured no whole second: the average rate of the
// run stands for the highest (and, when none was measured, the lowest) rate.
void rc_settle_rate_figures(rc_state* rc, uint32_t average_rate);

// Empties the planning ring, seeds its statistics and fills rc_methods by pass
// mode, readable multipass streams and the IMX flag. Fails (2, after a
// message) when two-pass statistics are asked for and cannot be used.
// It reads the coding view (the settings), the host's multipass streams and
// the pass mode asked for, and returns the status with the pass mode in force
// (a first pass's plan that can be read makes it 2).
struct rc_reset_input {
    coding_view view;
    buffstream* multipass;
    uint32_t pass_mode;  // 0 single pass, 1 first pass, 2 second pass
};
struct rc_reset_result {
    int32_t status;
    uint32_t pass_mode;
};
rc_reset_result rc_reset(rc_state& rc, const rc_reset_input& in, uint32_t segment_start);
// Closes multipass streams 0 and 1 when a pass mode is set.
void multipass_close(buffstream* multipass, uint32_t pass_mode);

// What the sequence set-up of rate control reads and adjusts: it enlarges a
// VBV too small for the rate (the size the headers announce), raises an IMX
// rate below the minimum, and at the first sequence seeds the macroblock
// activities.
struct rc_sequence_context {
    working_settings& settings;
    sequence_state& sequence;
    mb_info* mb_records;  // null before they are allocated
    int32_t mb_count;
    int32_t frames_coded;  // 0: the first sequence of the run
    message_sinks sinks;
};
// Sequence set-up (at the start and at a change of rates): VBV size, limit
// and start level, per-picture budget.
void rc_init_sequence(rc_state& rc, const rc_sequence_context& context);
void rc_reset_complexity(rc_state& rc, const working_settings& settings);
// The activity scaling of the macroblock formula (quantiser / base
// quantiser) as rc_init_picture set it, averaged over the picture's
// macroblocks so that a uniform quantiser of base x ratio would spend about
// the same bits (the geometric mean of the plain and the activity-weighted
// harmonic means).
double rc_mean_quantiser_ratio(const rc_state& rc, const coding_view& view, const mb_info* mb_records);
// After each picture: corrects the type's d0 from the bits spent, and returns
// the figures of the picture type's report.
struct rc_complexity_report {
    double d;               // the corrected d0
    int32_t complexity;     // the picture's complexity
    double mean_quantiser;  // the picture's quantisers over its macroblocks
};
rc_complexity_report rc_update_complexity(rc_state& rc, const coding_view& view);
// Coded pictures per second: the picture rate, or with a repeat_first_field
// that is set on every picture (no pulldown) the rate of pictures that each
// last 1.5, 2 or 3 frame periods.
double rc_coded_picture_rate(const working_settings& settings, const sequence_state& sequence);
// Whole pictures per second of the rate statistics.
uint32_t rc_pics_per_second(const rc_state* rc);

// Picture targets (the picture_target members).
rc_target_result rc_target_lookahead(rc_state& rc, const rc_target_input& in, uint32_t frame, int32_t level);
// Steps shared by the look-ahead and IMX targets: the window of the frame in
// coding order (list holds PLAN_RING_SIZE + 1), its seeded statistics and
// complexities, and picture_complexity. Returns the number listed.
int32_t plan_window_complexities(rc_state& rc, const coding_view& view, uint32_t frame, int32_t level,
                                 plan_entry** list);
int32_t plan_allocate_window(const rc_state& rc, const coding_view& view, plan_entry** list, int32_t n, double budget,
                             double weights[3]);
double rc_rate_average(rc_state& rc, const coding_view& view, double complexity);
void rc_reaction_init(rc_state& rc, const coding_view& view);

// The rate model: quantiser for b bits per macroblock at complexity c, for a
// picture of mb_count macroblocks.
double rc_model_curve(int32_t mb_count, uint32_t type, double b, double c);  // cap 65536
double rc_model_qscale(int32_t mb_count, uint32_t type, double b, double c);  // cap 512, early out
double rc_window_curve(int32_t mb_count, double b, double c);  // cap 512, no early out
double rc_curve_g(double x);
double rc_curve_g_threshold(double x, double h);

// VBV model around each picture. It reads the coding view, the bits the
// active writer holds as a number, and the pipeline's choices; it returns what
// the pipeline applies (the picture's vbv_delay, a stop of the run, the
// stuffing the writer gets).
struct rc_vbv_input {
    coding_view view;
    uint64_t bit_count;       // bits of the active writer so far (0 without one)
    bool abort_on_vbv_error;  // a VBV error stops the run
};
struct rc_vbv_delay {
    double vbv_delay;  // 90 kHz ticks, for the picture header
    bool abort;        // a VBV error the host asked to stop at
};
// The decoding-time step of the current picture; keeps the anchor duration.
double vbv_time_step(rc_state& rc, const coding_view& view);
rc_vbv_delay calc_vbv_delay(rc_state& rc, const rc_vbv_input& in);
// The decoder-side level before the picture, after calc_vbv_delay's delay is
// in the picture parameters.
void vbv_target(rc_state& rc, const coding_view& view, uint64_t bit_count);

// Zero bytes the writer gets at the end of a picture, after aligning to a
// byte: the stuffing asked for, then the padding up to the stuffing alignment.
struct rc_stuffing_bytes {
    int32_t stuffing;
    int32_t padding;
};
struct rc_picture_end_input {
    coding_view view;
    uint64_t bit_count;       // bits of the active writer after the picture
    bool writer_present;      // without a writer nothing is stuffed
    rc_motion_sums motion;
    bool imx_split;           // the picture coder split the IMX picture
    bool abort_on_vbv_error;
};
struct rc_picture_end {
    int32_t picture_bits;  // the picture's bits, for the size report
    bool stuffed;          // the writer is aligned and gets the stuffing
    rc_stuffing_bytes stuffing;
    bool abort;
};
// The buffer after the picture: its bits leave, a period's bits arrive, an
// overfull buffer is stuffed; the stuffing counts as written.
rc_picture_end vbv_end_picture(rc_state& rc, const rc_picture_end_input& in);
// The stuffing of bytes (0: only the alignment) at bit_count; takes it from
// the buffer level.
rc_stuffing_bytes rc_stuffing(rc_state& rc, const working_settings& settings, uint64_t bit_count, int32_t bytes);
// The per-picture size and per-second rate statistics, with the bits written
// after the picture and its stuffing.
void rc_bit_statistics(rc_state& rc, const picture_params& picture, uint64_t bit_count);

// Classification of a picture's statistics against the average statistic:
// bits 1 (error above three times the average), 2 (average above three times
// the error), 8 and 16 (P pictures: intra or overall activity high).
uint32_t scene_change_classify(uint32_t type, uint32_t average, double e, double intra, double one, double bi);

// Members of the scene-cut, IMX and two-pass sets.
uint32_t rc_store_stats(rc_state& rc, const rc_stats_input& in, uint32_t frame, uint32_t cut_allowed, double intra_error,
                        double intra, double one, double bi, uint32_t picture_coding_type);
rc_target_result rc_target_imx(rc_state& rc, const rc_target_input& in, uint32_t frame, int32_t level);
// Turns the first-pass records of stream 0 into the plan of stream 1; 2
// after a message when stream 0 is short, empty or of another picture size.
uint32_t pass_analyse(rc_state& rc, const rc_pass_view& in);
plan_added plan_add_frame_pass2(rc_state& rc, const rc_pass_view& in, std::span<const plan_slot> queued);
int32_t plan_next_picture_pass2(rc_state& rc, const plan_input& in, plan_output* out, int32_t count, uint32_t final);
uint32_t rc_store_stats_pass2(rc_state& rc, const rc_stats_input& in, uint32_t frame, uint32_t cut_allowed, double intra_error,
                              double intra, double one, double bi, uint32_t picture_coding_type);
rc_target_result rc_target_pass2(rc_state& rc, const rc_target_input& in, uint32_t frame, int32_t level);
void rc_picture_done_pass1(rc_state& rc, const rc_pass_view& in, uint32_t frame);
