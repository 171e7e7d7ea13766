// encode_frame: codes one queued picture in coding order, as a frame picture
// or as a field pair; set_picture_params, the picture times and the unit
// record of the output.
#include <cmath>
#include <cstring>

#include "bitstream/bit_writer.h"
#include "encoder/encode_frame.h"
#include "encoder/source_filters.h"
#include "encoder/video_encoder.h"
#include "records/mb_info.h"
#include "ratecontrol/rate_control.h"
#include "encoder/vbv_steps.h"

namespace {

// Sets the field flags of a pulldown cadence from the picture's timecode number d, so that the
// pattern continues across GOPs. In a progressive sequence pic_top_field_first alternates, which
// tells a decoder to show a frame three times (1) or twice (0).
void pulldown_flags(video_encoder* e, int32_t d)
{
    const working_settings& s = e->settings;
    picture_params& pic = e->picture;
    if (s.pulldown == 6 || s.pulldown == 7) {
        pic.pic_top_field_first = 0;
        pic.pic_repeat_first_field = 1;
        return;
    }
    const bool a = s.pulldown == 2 || s.pulldown == 5;
    if (s.progressive_sequence) {
        const bool even = d % 2 == 0;
        pic.pic_top_field_first = (a == even) ? 1 : 0;
        pic.pic_repeat_first_field = 1;
        return;
    }
    const int32_t r = d % 4;
    // A negative remainder has no row in the tables; the flags then keep their values.
    if (r < 0) return;
    // Rows hold top_field_first and repeat_first_field. With a, four pictures last 3 + 2 + 3 + 2 =
    // 10 fields, the other table begins with the 2; the first field changes parity after each
    // picture of 3 fields. For example d = 5 gives r = 1 and, with a, the row 0, 0.
    static constexpr int32_t with_a[4][2] = {{1, 1}, {0, 0}, {0, 1}, {1, 0}};
    static constexpr int32_t without_a[4][2] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
    const int32_t(*table)[2] = a ? with_a : without_a;
    pic.pic_top_field_first = table[r][0];
    pic.pic_repeat_first_field = table[r][1];
}

// Fills a record of fixed byte offsets; the gaps stay zero. It runs after frames_coded has been
// raised, so the averages include the current picture.
void send_quality_info(video_encoder* e)
{
    const pipeline_state& p = e->pipeline;
    const picture_params& pic = e->picture;
    uint8_t record[128] = {};
    const uint32_t put = e->queue.frames_put.load();
    const uint32_t coded = uint32_t(pic.frames_coded);
    const double frames = pic.frames_coded > 0 ? pic.frames_coded : 1;
    // The mean rate in bits per second: 4,000,000 bits over 100 frames at 25 pictures per second
    // give 1,000,000.
    const double rate = double(e->active_writer->bit_count) * e->settings.picture_rate / frames;
    double average[3];
    // The squared errors are averaged before the logarithm, so this is not the mean of the
    // pictures' PSNR values. A mean error of 65.025 gives 10 * log10(1000) = 30 dB.
    for (int i = 0; i < 3; ++i) average[i] = 10.0 * std::log10(65025.0 / (p.mse_sums[i] / frames));
    const rc_statistics& st = rc_statistics_of(e->rc);
    const double q_min = st.q_min, q_max = st.q_max;
    const double q_avg = st.q_count ? st.q_sum / st.q_count : 0.0;
    std::memcpy(record + 0, &put, 4);
    std::memcpy(record + 4, &coded, 4);
    std::memcpy(record + 24, &rate, 8);
    std::memcpy(record + 40, &p.last_psnr[0], 8);
    std::memcpy(record + 48, &p.last_psnr[1], 8);
    std::memcpy(record + 56, &p.last_psnr[2], 8);
    std::memcpy(record + 72, &average[0], 8);
    std::memcpy(record + 80, &average[1], 8);
    std::memcpy(record + 88, &average[2], 8);
    std::memcpy(record + 96, &average[2], 8);
    std::memcpy(record + 104, &q_min, 8);
    std::memcpy(record + 112, &q_max, 8);
    std::memcpy(record + 120, &q_avg, 8);
    buffstream* out = e->active_writer->stream;
    if (out) out->auxinfo(out, 0, AUX_QUALITY_INFO, record, sizeof record);
    if (e->settings.display_quality == 2) {
        static const char* const letters[4] = {"", "I", "P", "B"};
        const int32_t type = pic.picture_coding_type;
        e->inf_printf("Frame %d(%s): PSNR Y/U/V (avg.) = %f %f %f (%f, %f, %f)", pic.display_number,
                      type >= 1 && type <= 3 ? letters[type] : "", p.last_psnr[0], p.last_psnr[1], p.last_psnr[2],
                      average[0], average[1], average[2]);
    }
}

// An MPEG-1 picture header has one f_code per direction for both axes, so the larger one has to
// serve both.
int32_t mpeg1_pair(int32_t a, int32_t b)
{
    return a > b ? a : b;
}

}  // namespace

void set_picture_params(video_encoder* e, int32_t* fh, int32_t* fv, int32_t* bh, int32_t* bv)
{
    const working_settings& s = e->settings;
    picture_params& pic = e->picture;
    const int32_t type = pic.picture_coding_type;
    if (type == PICTURE_I) {
        e->numbering.b_distance = 0;
        pic.gop_first_number = pic.coded_index;
        pic.last_i_number = pic.display_number;
        for (int32_t& f : pic.picture_f_codes) f = 15;
        *fh = *fv = *bh = *bv = 1;
    } else {
        // P pictures use entry 0, B pictures entries 1 to 7 by their place in the run: b_run_index
        // 2 gives 3, and from 6 on it stays at 7. b_distance has no such cap.
        const int32_t k = type == PICTURE_P ? 0 : (pic.b_run_index + 1 < 8 ? pic.b_run_index + 1 : 7);
        e->numbering.b_distance = type == PICTURE_P ? 0 : pic.b_run_index + 1;
        const motion_data& m = s.motion[k];
        if (e->mpeg2_flag) {
            pic.picture_f_codes[0] = m.forw_hor_f_code;
            pic.picture_f_codes[1] = m.forw_vert_f_code;
        } else {
            pic.picture_f_codes[0] = pic.picture_f_codes[1] = mpeg1_pair(m.forw_hor_f_code, m.forw_vert_f_code);
        }
        if (type == PICTURE_P) {
            pic.picture_f_codes[2] = pic.picture_f_codes[3] = 15;
            *fh = m.sxf;
            *fv = m.syf;
            *bh = *bv = 1;
        } else {
            if (e->mpeg2_flag) {
                pic.picture_f_codes[2] = m.back_hor_f_code;
                pic.picture_f_codes[3] = m.back_vert_f_code;
            } else {
                pic.picture_f_codes[2] = pic.picture_f_codes[3] = mpeg1_pair(m.back_hor_f_code, m.back_vert_f_code);
            }
            *fh = m.sxf;
            *fv = m.syf;
            *bh = m.sxb;
            *bv = m.syb;
        }
        for (int i = 0; i < 4; ++i) {
            const int32_t f = pic.picture_f_codes[i];
            // The largest full-pixel distance the f_code can express: 1 gives 7, 3 gives 31. The
            // minimum below keeps the search from finding vectors that could not be written.
            pic.search_window[i] = f >= 1 && f <= 15 ? (4 << f) - 1 : 0;
        }
        *fh = std::min(*fh, pic.search_window[0]);
        *fv = std::min(*fv, pic.search_window[1]);
        *bh = std::min(*bh, pic.search_window[2]);
        *bv = std::min(*bv, pic.search_window[3]);
    }
    pic.reconstruction_needed = ((e->sequence.i_frame_distance != 1 && type != PICTURE_B) || s.display_quality != 0) ? 1 : 0;
    pic.temporal_reference = pic.display_number - pic.gop_first_number;
    pic.me_coding_type = type;
    if (type == PICTURE_B && pic.display_number < pic.last_i_number && pic.gop_is_closed)
        pic.me_coding_type = PICTURE_B_BACKWARD_ONLY;
    const int32_t index = type >= 1 && type <= 3 ? type - 1 : 0;
    pic.frame_pred_frame_dct = s.frame_pred_dct_tab[index];
    pic.q_scale_type = s.qscale_tab[index];
    pic.intra_vlc_format = s.intravlc_tab[index];
    pic.alternate_scan = s.altscan_tab[index];
}

void picture_times(video_encoder* e)
{
    const working_settings& s = e->settings;
    const picture_params& pic = e->picture;
    picture_time_stamps& t = e->times;
    const int64_t T = s.frame_period;
    const int64_t n = int64_t(pic.coded_index) + s.timecode_offset + e->numbering.start_offset;
    const int64_t m = int64_t(pic.gop_first_number) + pic.temporal_reference + s.timecode_offset +
                      e->numbering.start_offset;
    const int64_t tr = pic.temporal_reference;
    const bool intra = pic.picture_coding_type == PICTURE_I;
    if (s.pulldown == 0 || s.pulldown == 6 || s.pulldown == 7) {
        t.picture_dts = n * T;
        // Presentation runs one picture behind decoding to leave room for reordering: the first
        // picture has n = m = 0, a DTS of 0 and a PTS of T.
        t.picture_pts = (m + 1) * T;
        t.gop_i_offset = intra ? uint32_t(tr * T) : 0;
        return;
    }
    const bool a = s.pulldown == 2 || s.pulldown == 5;
    // A short and a long picture alternate: 2T and 3T in a progressive sequence, T and 1.5T
    // otherwise, with h as the difference.
    int64_t sh, l, h;
    if (s.progressive_sequence) {
        sh = 2 * T;
        l = 3 * T;
        h = T;
    } else {
        h = T >> 1;
        sh = T;
        l = T + h;
    }
    t.picture_dts = (n / 2) * (sh + l) + (n % 2 != 0 ? (a ? sh : l) : 0) - ((!a && n != 0) ? h : 0);
    // In a progressive sequence with a, m = 3 gives 5T + 2T + 3T = 10T: the pictures before it
    // last 3T, 2T and 3T, plus the initial delay of 2T.
    t.picture_pts = (m / 2) * (sh + l) + sh + (m % 2 != 0 ? (a ? l : sh) : 0);
    t.gop_i_offset = intra ? uint32_t((tr / 2) * (sh + l) + (tr % 2 != 0 ? (a ? l : sh) : 0)) : 0;
}

// Closes the output unit of the picture just coded, describing it by the byte marks set while
// writing. It is called once after each coded picture and before the next, because the marks and
// the flags are started afresh here.
void send_unit_info(video_encoder* e)
{
    bit_writer* w = e->active_writer;
    unit_marks& u = e->units;
    unit_info info{};
    info.bytes = uint32_t(w->bit_count >> 3) - u.unit_start_mark;
    info.picture_coding_type = uint16_t(e->picture.picture_coding_type);
    info.headers_flags = uint16_t(u.headers_flags);
    // The header offsets are stored in 16 bits, so they must stay below 65536 bytes from the
    // unit's start.
    info.headers_end_offset = uint16_t(u.picture_data_mark - u.unit_start_mark);
    info.picture_start_offset = uint16_t(u.picture_header_mark - u.unit_start_mark);
    info.gop_i_offset = e->times.gop_i_offset;
    info.picture_dts = uint64_t(e->times.picture_dts);
    info.picture_pts = uint64_t(e->times.picture_pts);
    w->end_unit(w, &info);
    u.headers_flags = 0;
    const uint32_t now = uint32_t(w->bit_count >> 3);
    u.unit_start_mark = u.picture_data_mark = u.picture_header_mark = now;
}

int32_t encode_frame(video_encoder* e, uint32_t pos, uint32_t prev)
{
    const working_settings& s = e->settings;
    picture_params& pic = e->picture;
    pipeline_state& p = e->pipeline;
    src_buffer* slot = queue_slot_at(&e->queue, int32_t(pos));

    if (pic.picture_coding_type == PICTURE_I &&
        (p.pending_bit_rates[0] != e->sequence.bit_rate_in_use || p.pending_bit_rates[1] != e->sequence.max_rate ||
         p.pending_bit_rates[2] != e->sequence.min_rate)) {
        e->sequence.bit_rate_in_use = p.pending_bit_rates[0];
        e->sequence.max_rate = p.pending_bit_rates[1];
        e->sequence.min_rate = p.pending_bit_rates[2];
        vbv_start_sequence(e);
    }
    if (!(slot->state.load() & SLOT_PRE_ENCODED)) prepare_source(e, pos);
    // Both numbers must be set before set_picture_params and the pulldown flags, which are
    // computed from them.
    pic.display_number = int32_t(slot->frame);
    pic.timecode_number = pic.display_number + e->numbering.display_offset;

    int32_t fh, fv, bh, bv;
    set_picture_params(e, &fh, &fv, &bh, &bv);

    uint8_t** pred = p.pred_planes;
    mb_info* records = p.mb_records;
    // Frame pictures only: vantorVideoInit turns every fieldpic request into frame coding.
    pic.picture_structure = PICTURE_FRAME;
    if (s.pulldown != 0) {
        pic.pic_progressive_frame = 1;
        pulldown_flags(e, pic.timecode_number);
    }
    // A failure returns before the counters move, so a picture that failed is not counted.
    if (encode_picture(e, pred, records, fh, fv, bh, bv, 0, 0, pos, prev) != 0) return ENCODER_STATUS_FAILED;
    if (s.display_quality) picture_psnr(e, e->motion.cur_pic.source, e->motion.cur_pic.recon);
    // Raised before the quality record, which divides by it.
    pic.frames_coded += 1;
    pic.coded_index += 1;
    if (s.display_quality) send_quality_info(e);
    return 0;
}
