// Rate control as the pipeline calls it: start and reset, the sequence and
// picture set-up, the VBV model around each picture, the targets and the
// end-of-encoding hooks. The planning ring itself is in v_content.h.
#pragma once

#include <cstdint>

#include "ratecontrol/rc_quant.h"
#include "ratecontrol/rc_state.h"
#include "ratecontrol/v_content.h"

struct video_encoder;

// Empties the planning ring, seeds its statistics and fills rc_methods by pass
// mode, readable multipass streams and the IMX flag. Fails (2, after a
// message) when two-pass statistics are asked for and cannot be used.
int32_t rc_reset(video_encoder* encoder, uint32_t segment_start);
// Closes multipass streams 0 and 1 when a pass mode is set.
void multipass_close(video_encoder* encoder);

// Sequence set-up: VBV size, limit and start level, per-picture budget.
void rc_init_sequence(video_encoder* encoder);
void rc_reset_complexity(video_encoder* encoder);
// The activity scaling of the macroblock formula (quantiser / base
// quantiser) as rc_init_picture set it, averaged over the picture's
// macroblocks so that a uniform quantiser of base x ratio would spend about
// the same bits (the geometric mean of the plain and the activity-weighted
// harmonic means).
double rc_mean_quantiser_ratio(const video_encoder* encoder);
// After each picture: corrects the type's d0 from the bits spent.
void rc_update_complexity(video_encoder* encoder);
// Coded pictures per second: the picture rate, or with a repeat_first_field
// that is set on every picture (no pulldown) the rate of pictures that each
// last 1.5, 2 or 3 frame periods.
double rc_coded_picture_rate(const video_encoder* encoder);
// Whole pictures per second of the rate statistics.
uint32_t rc_pics_per_second(const video_encoder* encoder);

// Picture targets (the picture_target members).
int32_t rc_target_lookahead(video_encoder* encoder, uint32_t frame, int32_t level);
// Steps shared by the look-ahead and IMX targets: the window of the frame in
// coding order (list holds PLAN_RING_SIZE + 1), its seeded statistics and
// complexities, and picture_complexity. Returns the number listed.
int32_t plan_window_complexities(video_encoder* encoder, uint32_t frame, int32_t level, plan_entry** list);
int32_t plan_allocate_window(video_encoder* encoder, plan_entry** list, int32_t n, double budget,
                             double weights[3]);
double rc_rate_average(video_encoder* encoder, double complexity);
void rc_reaction_init(video_encoder* encoder);

// The rate model: quantiser for b bits per macroblock at complexity c.
double rc_model_curve(const video_encoder* encoder, uint32_t type, double b, double c);  // cap 65536
double rc_model_qscale(const video_encoder* encoder, uint32_t type, double b, double c);  // cap 512, early out
double rc_window_curve(const video_encoder* encoder, double b, double c);  // cap 512, no early out
double rc_curve_g(double x);
double rc_curve_g_threshold(double x, double h);

// VBV model around each picture.
double vbv_time_step(video_encoder* encoder);
void calc_vbv_delay(video_encoder* encoder);
void vbv_target(video_encoder* encoder);
void vbv_end_picture(video_encoder* encoder);
void rc_stuffing(video_encoder* encoder, int32_t bytes);
void rc_bit_statistics(video_encoder* encoder);

// Classification of a picture's statistics against the average statistic:
// bits 1 (error above three times the average), 2 (average above three times
// the error), 8 and 16 (P pictures: intra or overall activity high).
uint32_t scene_change_classify(uint32_t type, uint32_t average, double e, double intra, double one, double bi);

// Members of the scene-cut, IMX and two-pass sets.
uint32_t rc_store_stats(video_encoder* encoder, uint32_t frame, uint32_t cut_allowed, double intra_error,
                        double intra, double one, double bi, uint32_t picture_coding_type);
int32_t rc_target_imx(video_encoder* encoder, uint32_t frame, int32_t level);
// Turns the first-pass records of stream 0 into the plan of stream 1; 2
// after a message when stream 0 is short, empty or of another picture size.
uint32_t pass_analyse(video_encoder* encoder);
void plan_add_frame_pass2(video_encoder* encoder, uint32_t queue_position, uint32_t unused);
int32_t plan_next_picture_pass2(video_encoder* encoder, plan_output* out, int32_t count, uint32_t final);
uint32_t rc_store_stats_pass2(video_encoder* encoder, uint32_t frame, uint32_t cut_allowed, double intra_error,
                              double intra, double one, double bi, uint32_t picture_coding_type);
int32_t rc_target_pass2(video_encoder* encoder, uint32_t frame, int32_t level);
void rc_picture_done_pass1(video_encoder* encoder, uint32_t frame);
