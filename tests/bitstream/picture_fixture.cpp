#include "picture_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bitstream/bit_writer.h"
#include "bitstream/headers.h"
#include "bitstream/macroblock.h"
#include "bitstream/picture_coding.h"
#include "motion/mb_analysis.h"
#include "fixture_messages.h"
#include "kernels/kernel_table.h"
#include "kernels/quant_tables.h"
#include "motion/motion_estimation.h"
#include "records/mb_info.h"

namespace bitstream_test {

namespace {

// The intra matrix that a decoder uses when the sequence header loads none.
constexpr uint16_t default_intra_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

// Mixes the bits of x so that neighbouring inputs give unrelated outputs. It depends on nothing
// but x, which keeps generated pictures, vectors and quantisers the same from run to run. Zero
// maps to zero.
uint32_t hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Evaluates the test image at any coordinate, including negative ones, so a moving picture can be
// sampled outside its frame. The plane number shifts the phase, giving luma and chroma different
// content.
int32_t pattern(int32_t x, int32_t y, int32_t plane, bool smooth)
{
    double v;
    if (smooth) {
        // The sines stay within 24 of mid grey, but the ramp of 0.3 per sample grows with
        // distance, so wide pictures depend on the clamp below.
        v = 128.0 + 24.0 * std::sin(x * 0.09 + plane) * std::cos(y * 0.07) + 0.3 * (x - y);
    } else {
        // Keeps five hash bits, a value from 0 to 31; subtracting 16 below centres this texture on
        // roughly zero, from -16 to 15.
        const double texture = static_cast<double>(hash(static_cast<uint32_t>(x * 7919 + y * 104729 + plane * 13)) & 31);
        v = 128.0 + 70.0 * std::sin(x * 0.21 + plane) * std::cos(y * 0.17) + 25.0 * std::sin((x + y) * 0.05) +
            texture - 16.0;
    }
    return std::clamp(static_cast<int32_t>(v), 0, 255);
}

planes empty_planes(const coding_config& c)
{
    planes p;
    p.width = c.width;
    p.height = c.height;
    p.chroma_height = c.chroma_format == 2 ? c.height : c.height / 2;
    // All three planes share one buffer. For 64x48 with half-height chroma this is 3072 luma
    // samples plus 2 * 32 * 24 = 1536 chroma samples, 4608 in all.
    p.data.assign(static_cast<size_t>(c.width) * c.height + 2 * static_cast<size_t>(c.width / 2) * p.chroma_height, 0);
    return p;
}

uint8_t sample(const uint8_t* plane, int32_t stride, int32_t x, int32_t y)
{
    return plane[static_cast<ptrdiff_t>(y) * stride + x];
}

// Half-pel prediction of a w x h block at (x, y) + vector (dx, dy) in half pels.
void predict_block(const uint8_t* ref, int32_t stride, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, uint8_t* out, int32_t out_stride, bool average)
{
    // The shift rounds down and the low bit gives the half step, so negative vectors work too: dx
    // = -3 gives a whole offset of -2 plus a half, which is -1.5 samples.
    const int32_t bx = x + (dx >> 1), by = y + (dy >> 1);
    const bool hx = dx & 1, hy = dy & 1;
    for (int32_t j = 0; j < h; ++j) {
        for (int32_t i = 0; i < w; ++i) {
            const int32_t a = sample(ref, stride, bx + i, by + j);
            int32_t v;
            // A half step in both directions averages four neighbours, a half step in one
            // direction averages two. The added 2 or 1 rounds halves up; a decoder that rounds
            // otherwise would drift from these predictions.
            if (hx && hy)
                v = (a + sample(ref, stride, bx + i + 1, by + j) + sample(ref, stride, bx + i, by + j + 1) +
                     sample(ref, stride, bx + i + 1, by + j + 1) + 2) >> 2;
            else if (hx)
                v = (a + sample(ref, stride, bx + i + 1, by + j) + 1) >> 1;
            else if (hy)
                v = (a + sample(ref, stride, bx + i, by + j + 1) + 1) >> 1;
            else
                v = a;
            uint8_t& o = out[j * out_stride + i];
            // With average set, out must already hold the first prediction, which is blended with
            // this one, rounding up: 10 and 13 give 12.
            o = static_cast<uint8_t>(average ? (o + v + 1) >> 1 : v);
        }
    }
}

// Tells whether predict_block would read only samples within the plane. A half step needs one more
// column or row: a 16-wide block at x = 48 with dx = 1 reaches 65 and fails in a plane 64 wide.
bool block_inside(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t width, int32_t height)
{
    const int32_t bx = x + (dx >> 1), by = y + (dy >> 1);
    return bx >= 0 && by >= 0 && bx + w + (dx & 1) <= width && by + h + (dy & 1) <= height;
}

}  // namespace

// Builds picture t of a sequence whose content moves by (dx, dy) luma samples per picture, with
// optional repeatable noise.
planes make_source(const coding_config& c, int32_t t, int32_t dx, int32_t dy, int32_t noise, uint32_t seed, bool smooth)
{
    planes p = empty_planes(c);
    uint8_t* plane[3] = {p.y(), p.cb(), p.cr()};
    for (int32_t k = 0; k < 3; ++k) {
        const int32_t w = k ? c.width / 2 : c.width, h = k ? p.chroma_height : c.height;
        const int32_t sx = k ? 2 : 1, sy = k ? (c.chroma_format == 2 ? 1 : 2) : 1;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Sampling at x - t * dx moves the content right for positive dx. Chroma divides
                // the shift by its subsampling, so t = 2 and dx = 3 move luma by 6 and half-width
                // chroma by 3.
                int32_t v = pattern(x - t * dx / sx, y - t * dy / sy, k, smooth);
                // The remainder is made signed before noise is subtracted, giving a range of
                // -noise to noise: for noise = 2, values 0 to 4 become -2 to 2. The plane number
                // enters the hash so that the planes get different noise.
                if (noise) v += static_cast<int32_t>(hash(seed * 977 + static_cast<uint32_t>(k * 65536 + y * w + x)) %
                                                     static_cast<uint32_t>(2 * noise + 1)) - noise;
                plane[k][y * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
    }
    return p;
}

// Fills every plane with hash bytes that have no spatial structure, so neither prediction nor the
// transform finds much to exploit.
planes make_noise(const coding_config& c, uint32_t seed)
{
    planes p = empty_planes(c);
    for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<uint8_t>(hash(seed * 7 + static_cast<uint32_t>(i)));
    return p;
}

// Sets up the encoder in dependency order: settings first, then the tables computed from them,
// then record storage sized by the geometry. Width and height should be multiples of 16, since
// macroblock counts are rounded down and a partial edge would get no records.
coding_fixture::coding_fixture(const coding_config& c, uint32_t chunk) : host(chunk), config(c)
{
    owned_ = std::make_unique<video_encoder>();
    e = owned_.get();
    e->rc = rc_.get();
    e->err_printf = fixture_err_printf;
    e->wrn_printf = fixture_err_printf;
    e->inf_printf = fixture_ignore_printf;
    e->prg_printf = fixture_ignore_printf;

    working_settings& s = e->settings;
    sequence_state& q = e->sequence;
    s.mpeg_type = c.mpeg_type;
    s.horizontal_size = c.width;
    s.vertical_size = c.height;
    s.aspect_ratio = 1;
    s.frame_rate_code = 3;
    s.picture_rate = 25.0;
    s.vbv_size = c.mpeg2 ? 112 : 20;
    s.rc_mode = RC_MODE_VBR;
    q.bit_rate_in_use = q.max_rate = 8000000;
    s.profile = c.chroma_format == 2 ? MPEG2_PROFILE_422 : MPEG2_PROFILE_MAIN;
    s.level = MPEG2_LEVEL_MAIN;
    s.progressive_sequence = c.frame_pred_frame_dct;
    s.chroma_format = c.chroma_format;
    std::copy(std::begin(default_intra_matrix), std::end(default_intra_matrix), q.intra_quantiser_matrix);
    std::fill(std::begin(q.non_intra_quantiser_matrix), std::end(q.non_intra_quantiser_matrix), uint16_t{16});
    // One entry per picture type, I, P and B; constant_quantisers indexes constant_qscale by the
    // type minus one.
    for (int32_t k = 0; k < 3; ++k) {
        s.max_qscale[k] = 31;
        s.constant_qscale[k] = c.quant_code;
    }
    s.performance = c.me_level << 1;
    q.p_frame_distance = 3;
    q.i_frame_distance = 12;
    e->mpeg2_flag = c.mpeg2 ? 1 : 0;

    encoder_geometry& g = e->geometry;
    g.blocks_per_mb = c.chroma_format == 2 ? 8 : 6;
    g.coded_width = c.width;
    g.coded_height = c.height;
    g.chroma_width = c.width / 2;
    g.chroma_height = c.chroma_format == 2 ? c.height : c.height / 2;
    g.mb_width = c.width / 16;
    g.mb_height = c.height / 16;
    g.picture_stride = c.width;
    g.picture_height = c.height;
    g.picture_mb_rows = g.mb_height;
    g.chroma_picture_stride = c.width / 2;
    g.last_mb_row_line = 16 * g.picture_mb_rows - 16;
    g.mb_count = g.mb_width * g.mb_height;

    // Needs mpeg2_flag, and init_quant_tables below needs both matrices, so these calls must stay
    // after the assignments above.
    kernel_table_init(&e->kernels, c.cpu_flags, e->mpeg2_flag, nullptr);
    e->fdct_blocks = select_fdct_blocks(c.cpu_flags);
    init_quant_tables(&e->quantiser_tables, q.intra_quantiser_matrix, q.non_intra_quantiser_matrix);

    const size_t count = static_cast<size_t>(g.mb_count);
    // The pipeline receives raw pointers into these vectors below. Resizing any of them later
    // would leave those pointers dangling.
    records_.assign(count, mb_info{});
    saved_.assign(count, mb_info{});
    p_records_.assign(count, mb_P_info{});
    saved_p_.assign(count, mb_P_info{});
    pred_store_.assign(count * static_cast<size_t>(g.blocks_per_mb) * 64, 0);
    pipeline_state& p = e->pipeline;
    p.mb_records = records_.data();
    p.sav_mb = saved_.data();
    p.mb_P_records = p_records_.data();
    p.sav_mb_P = saved_p_.data();
    p.pred_planes[0] = pred_store_.data();
    // Each prediction entry starts with 256 luma samples, so Cb begins at 256; 64 samples of Cb
    // then put Cr at 320 with half-height chroma.
    p.pred_planes[1] = pred_store_.data() + 256;
    p.pred_planes[2] = pred_store_.data() + 320;
    p.slice_threads = static_cast<uint8_t>(c.slice_groups);

    e->rc->vbv.current_rate = 8000000;

    bw_attach_units(&e->coding.main_writer, &host.stream);
    e->active_writer = &e->coding.main_writer;

    picture_params& pp = e->picture;
    pp.picture_structure = 3;
    pp.pic_progressive_frame = c.frame_pred_frame_dct;
    pp.pic_top_field_first = c.frame_pred_frame_dct ? 0 : 1;
    pp.intra_dc_precision = c.intra_dc_precision;

    ref_[0] = empty_planes(c);
    ref_[1] = empty_planes(c);
    b_recon_ = empty_planes(c);
}

coding_fixture::~coding_fixture()
{
    // Runs in the destructor body because the members, including the encoder and the storage it
    // points to, are destroyed only afterwards.
    stop_slice_threads(e->coding, e->free_fn);
}

void coding_fixture::begin_sequence()
{
    // Constant bit rate puts the current rate in the header, other modes the maximum. The
    // constructor makes both equal, so the choice shows only once a test changes one of them.
    const uint32_t rate = e->settings.rc_mode == RC_MODE_CBR ? e->rc->vbv.current_rate : e->sequence.max_rate;
    put_seq_hdr(e->active_writer, {coding_view_of(e), e->rc->vbv.current_rate, rate, nullptr, 0});
    put_gop_hdr(e->active_writer, e->settings, 0, 1);
    e->picture.gop_first_number = 0;
}

// Sets the per-picture parameters. It must run before fill_records and predict, which read
// frame_pred_frame_dct and me_coding_type from here.
void coding_fixture::set_picture(int32_t type, int32_t display_number)
{
    picture_params& p = e->picture;
    p.picture_coding_type = type;
    p.me_coding_type = type == 3 && backward_only_b ? PICTURE_B_BACKWARD_ONLY : type;
    // The MPEG-2 coding tools are forced to their MPEG-1 equivalents when the configuration is not
    // MPEG-2, whatever the other configuration fields say.
    p.frame_pred_frame_dct = config.mpeg2 ? config.frame_pred_frame_dct : 1;
    p.q_scale_type = config.mpeg2 ? config.q_scale_type : 0;
    p.intra_vlc_format = config.mpeg2 ? config.intra_vlc_format : 0;
    p.alternate_scan = config.mpeg2 ? config.alternate_scan : 0;
    p.temporal_reference = display_number - p.gop_first_number;
    p.display_number = display_number;
    if (type == 1) p.last_i_number = display_number;
    p.reconstruction_needed = 1;
    // 15 marks an f_code as unused, so all are reset first and then only the directions this type
    // uses are set: none for I, the forward pair for P, both pairs for B.
    for (int32_t& f : p.picture_f_codes) f = 15;
    if (type != 1) p.picture_f_codes[0] = p.picture_f_codes[1] = config.f_code;
    if (type == 3) p.picture_f_codes[2] = p.picture_f_codes[3] = config.f_code;
}

// Writes one record per macroblock in place of motion estimation's results. Intra pictures get
// type 1 and no vectors; other pictures take the type and vectors from motion. In dct_mode 1 it
// also reads source_, which must hold the current picture by then.
void coding_fixture::fill_records(int32_t type, const picture_motion& motion)
{
    const encoder_geometry& g = e->geometry;
    for (int32_t row = 0; row < g.mb_height; ++row) {
        for (int32_t col = 0; col < g.mb_width; ++col) {
            mb_info& mb = records_[static_cast<size_t>(row * g.mb_width + col)];
            mb = mb_info{};
            mb.motion_type = 2;
            mb.macroblock_type = static_cast<uint8_t>(type == 1 ? 1 : motion.type);
            if (type != 1) {
                vector_hp v[2] = {motion.forward, motion.backward};
                // Bits 8 and 4 select forward and backward prediction. With neither set, the
                // vectors given by the caller are dropped.
                if (!(motion.type & 12)) v[0] = v[1] = {};
                for (int32_t s = 0; s < 2; ++s) {
                    if (motion.vary) {
                        // Spreads x by -3 to 3 and y by -2 to 2 half pels. The hash takes the
                        // position and direction, so neighbours differ yet each run repeats the
                        // same vectors.
                        v[s].x += static_cast<int32_t>(hash(static_cast<uint32_t>(row * 31 + col + s * 977)) % 7) - 3;
                        v[s].y += static_cast<int32_t>(hash(static_cast<uint32_t>(row * 17 + col * 3 + s * 55)) % 5) - 2;
                    }
                    const int32_t cw = config.width / 2, ch = config.chroma_format == 2 ? config.height : config.height / 2;
                    // Chroma vectors use division, which rounds toward zero, exactly as predict
                    // does: -3 becomes -1, where a shift would give -2. If the two places
                    // disagreed, this check would cover other samples than those predicted.
                    const int32_t cdx = v[s].x / 2, cdy = config.chroma_format == 2 ? v[s].y : v[s].y / 2;
                    const int32_t cx = 8 * col, cy = config.chroma_format == 2 ? 16 * row : 8 * row;
                    const int32_t crows = config.chroma_format == 2 ? 16 : 8;
                    // A vector that would read outside the luma or chroma plane is replaced by
                    // zero, which keeps the block on its own position inside the frame.
                    if (!block_inside(16 * col, 16 * row, v[s].x, v[s].y, 16, 16, config.width, config.height) ||
                        !block_inside(cx, cy, cdx, cdy, 8, crows, cw, ch))
                        v[s] = {};
                    // Both vector slots get the same value, so code reading either sees one vector
                    // for the whole macroblock. The middle index is the direction, 0 forward and 1
                    // backward.
                    mb.PMV[0][s][0] = mb.PMV[1][s][0] = static_cast<int16_t>(v[s].x);
                    mb.PMV[0][s][1] = mb.PMV[1][s][1] = static_cast<int16_t>(v[s].y);
                }
            }
            // Alternates frame and field DCT in a checkerboard, so both kinds meet in every row.
            // It is limited to pictures whose header allows the choice.
            if (config.dct_mode == 2 && !e->picture.frame_pred_frame_dct) mb.dct_type = (row + col) & 1;
            if (config.dct_mode == 1)
                analyse_mb(coding_view_of(e), e->kernels, &mb, source_.y(), source_.cb(), source_.cr(), 16 * col,
                           16 * row, nullptr);
        }
    }
    std::fill(p_records_.begin(), p_records_.end(), mb_P_info{});
}

// Forms the prediction of each non-intra macroblock from the recorded vectors, so the argument is
// unused. The reference pointers must already be set and the records filled.
void coding_fixture::predict(const picture_motion&)
{
    const encoder_geometry& g = e->geometry;
    const bool c422 = config.chroma_format == 2;
    const int32_t W = config.width, CW = config.width / 2;
    for (int32_t row = 0; row < g.mb_height; ++row) {
        for (int32_t col = 0; col < g.mb_width; ++col) {
            const int32_t index = row * g.mb_width + col;
            const mb_info& mb = records_[static_cast<size_t>(index)];
            if (mb.macroblock_type & 1) continue;
            uint8_t* entry = prediction_entry(e->pipeline.pred_planes, index, g.blocks_per_mb);
            uint8_t* cb = entry + 256;
            // An entry holds luma, Cb, then Cr. Full-height chroma takes 128 samples per plane,
            // moving Cr from 320 to 384.
            uint8_t* cr = entry + (c422 ? 384 : 320);
            // In a P picture a macroblock without the forward bit is still predicted from the
            // forward reference, through its recorded vector.
            const bool forward = (mb.macroblock_type & 8) || e->picture.me_coding_type == 2;
            const bool backward = (mb.macroblock_type & 4) != 0;
            const int32_t x = 16 * col, y = 16 * row;
            int32_t pass = 0;
            for (int32_t s = 0; s < 2; ++s) {
                if ((s == 0 && !forward) || (s == 1 && !backward)) continue;
                uint8_t* const* ref = s == 0 ? e->motion.fwd_ref.recon : e->motion.bwd_ref.recon;
                const int32_t dx = mb.PMV[0][s][0], dy = mb.PMV[0][s][1];
                // The first direction overwrites the entry and a second one is averaged into it.
                // Counting passes rather than testing s lets a backward-only macroblock overwrite
                // stale samples.
                predict_block(ref[0], W, x, y, dx, dy, 16, 16, entry, 16, pass > 0);
                const int32_t cdx = dx / 2, cdy = c422 ? dy : dy / 2;
                const int32_t cy = c422 ? y : y / 2, crows = c422 ? 16 : 8;
                predict_block(ref[1], CW, x / 2, cy, cdx, cdy, 8, crows, cb, 8, pass > 0);
                predict_block(ref[2], CW, x / 2, cy, cdx, cdy, 8, crows, cr, 8, pass > 0);
                ++pass;
            }
        }
    }
}

// Copies a reconstruction out, because later pictures reuse the buffers behind recon. The planes
// must be packed with no padding between rows.
void coding_fixture::keep_recon(int32_t display_number, uint8_t* const recon[3])
{
    // Pictures arrive in coding order, so an index may be skipped and filled later: coding number
    // 3 before 1 and 2 leaves empty entries for those until they are coded.
    if (recons_.size() <= static_cast<size_t>(display_number)) recons_.resize(static_cast<size_t>(display_number) + 1);
    planes p = empty_planes(config);
    const size_t luma = static_cast<size_t>(config.width) * config.height;
    const size_t chroma = static_cast<size_t>(config.width / 2) * p.chroma_height;
    std::memcpy(p.y(), recon[0], luma);
    std::memcpy(p.cb(), recon[1], chroma);
    std::memcpy(p.cr(), recon[2], chroma);
    recons_[static_cast<size_t>(display_number)] = std::move(p);
}

namespace {

// The pointers stay valid only while p keeps its buffer, so call it again after assigning to p.
void point(uint8_t* out[3], planes& p)
{
    out[0] = p.y();
    out[1] = p.cb();
    out[2] = p.cr();
}

}  // namespace

namespace {

void count_init(void* user)
{
    ++static_cast<coding_fixture*>(user)->rate.init_calls;
}

void count_copy(void* user)
{
    ++static_cast<coding_fixture*>(user)->rate.copy_calls;
}

// Stands in for rate control by giving each macroblock the fixed code of its picture type,
// optionally varied by position.
void constant_quantisers(void* user, mb_info* records)
{
    const video_encoder* e = static_cast<coding_fixture*>(user)->e;
    const int32_t type = std::clamp(e->picture.picture_coding_type, 1, 3) - 1;
    const int32_t spread = static_cast<coding_fixture*>(user)->rate.code_spread;
    for (int32_t i = 0; i < e->geometry.mb_count; ++i) {
        int32_t code = e->settings.constant_qscale[type];
        // A spread of 5 adds -2 to 2 and a spread of 4 adds -2 to 1. The clamp below keeps the
        // code valid, since zero is not a legal quantiser code.
        if (spread > 0) code += static_cast<int32_t>(hash(static_cast<uint32_t>(i) * 31 + 5) % uint32_t(spread)) - spread / 2;
        code = std::clamp(code, 1, 31);
        // The record holds the scale, not the code: code 5 becomes 10 on the linear scale, while
        // the nonlinear scale looks it up in the table.
        const int32_t q = e->picture.q_scale_type ? nonlinear_qscale_tab[code] : 2 * code;
        records[i].quantiser_scale = static_cast<uint16_t>(q);
    }
}

}  // namespace

picture_coding_request coding_fixture::request()
{
    // The callbacks receive this fixture as their user pointer, which is what they cast back, so
    // the request must not outlive it.
    return {user_data, {this, count_init, constant_quantisers, count_copy}, rate.vbv_fullness, rate.vbv_limit,
            rate.bits_at_last_end};
}

// What the driver hands picture coding of the instance.
picture_coding_context coding_fixture::context()
{
    pipeline_state& p = e->pipeline;
    return {coding_view_of(e),   e->active_writer, &e->kernels,      e->fdct_blocks,       &e->quantiser_tables,
            p.mb_records,        p.sav_mb,         p.mb_P_records,   p.sav_mb_P,
            p.pred_planes,       &e->motion.cur_pic, &e->motion.fwd_ref, &e->motion.bwd_ref,
            &p.crew,             p.slice_threads,  config.me_level,  e->malloc_fn,
            e->free_fn};
}

// Codes one picture and returns what code_picture returned. References must be coded before the B
// pictures that lie between them. The order inside matters: buffers, parameters, records,
// prediction, then coding.
int32_t coding_fixture::code(int32_t type, const planes& source, int32_t display_number, const picture_motion& motion)
{
    // The assignment may reallocate the source buffer, so the source pointers are taken after it.
    source_ = source;
    point(e->motion.cur_pic.source, source_);
    if (type == 3) {
        // With two buffers, the one that is not newest is the older reference, so it serves as
        // forward and the newest as backward. A B picture leaves newest_ref_ alone.
        point(e->motion.fwd_ref.recon, ref_[(newest_ref_ + 1) % 2]);
        point(e->motion.bwd_ref.recon, ref_[newest_ref_]);
        point(e->motion.cur_pic.recon, b_recon_);
    } else {
        // Overwrites the older reference. With newest_ref_ = 0, a P picture predicts from buffer
        // 0, writes buffer 1 and makes that the newest; a following B picture then uses 0 forward
        // and 1 backward.
        const int32_t target = (newest_ref_ + 1) % 2;
        if (newest_ref_ >= 0) point(e->motion.fwd_ref.recon, ref_[newest_ref_]);
        point(e->motion.cur_pic.recon, ref_[target]);
        point(e->motion.bwd_ref.recon, ref_[target]);
        newest_ref_ = target;
    }
    set_picture(type, display_number);
    fill_records(type, motion);
    if (type != 1) predict(motion);
    picture_coding_result result{};
    const int32_t coded = code_picture(e->coding, context(), request(), e->units, &result);
    if (coded) rate.slice_bits = result.slice_bits;
    // A picture that became a copy during coding clears this flag; set_picture raises it again for
    // the next picture.
    if (result.turned_into_copy) e->picture.reconstruction_needed = 0;
    if (result.skip_level != 0) e->numbering.local_skipped = result.skip_level;
    last = result;
    // Runs whatever code_picture returned, so a caller should check the return value before
    // relying on the stored picture.
    keep_recon(display_number, e->motion.cur_pic.recon);
    return coded;
}

// Writes a picture that only repeats a reference, selected by copy_direction: 2 for backward,
// anything else forward. The references it repeats must already have been coded, as newest_ref_ is
// used as an index without a check.
int32_t coding_fixture::code_copy(int32_t type, int32_t display_number, int32_t copy_direction, const planes& source)
{
    picture_motion motion;
    motion.type = copy_direction == 2 ? 4u : 8u;
    source_ = source;
    point(e->motion.cur_pic.source, source_);
    uint8_t* const* expected;
    if (type == 3) {
        point(e->motion.fwd_ref.recon, ref_[(newest_ref_ + 1) % 2]);
        point(e->motion.bwd_ref.recon, ref_[newest_ref_]);
        point(e->motion.cur_pic.recon, b_recon_);
        // The repeated reference itself is the expected output of a B copy, since no prediction is
        // formed for it here. A P copy uses its own reconstruction, which also becomes the next
        // reference.
        expected = copy_direction == 2 ? e->motion.bwd_ref.recon : e->motion.fwd_ref.recon;
    } else {
        const int32_t target = (newest_ref_ + 1) % 2;
        point(e->motion.fwd_ref.recon, ref_[newest_ref_]);
        point(e->motion.cur_pic.recon, ref_[target]);
        newest_ref_ = target;
        expected = e->motion.cur_pic.recon;
    }
    set_picture(type, display_number);
    fill_records(type, motion);
    // Motion estimation forms a P copy's prediction from its recorded vectors.
    if (type == 2) predict(motion);
    // As the driver copies a picture: rate control told, the reconstruction
    // formed from the recorded vectors' prediction, then the copy written.
    e->numbering.copy_direction = copy_direction;
    e->picture.reconstruction_needed = 0;
    // This path bypasses the request and its callbacks, so the copy is counted by hand.
    count_copy(this);
    me_copy_predictions(e->geometry, e->pipeline.pred_planes, e->motion.cur_pic.recon);
    const int32_t result = put_skipped_picture(e->active_writer, coding_view_of(e), e->kernels, e->pipeline.mb_records, e->units);
    // Reset so that the next picture does not start out marked as a copy.
    e->numbering.copy_direction = 0;
    keep_recon(display_number, expected);
    return result;
}

// Ends the sequence and closes the writer before taking the bytes, so the end code is part of the
// stream. Call it once, after the last picture.
std::vector<uint8_t> coding_fixture::finish()
{
    put_sequence_end(e->active_writer);
    bit_writer* w = e->active_writer;
    w->close(w);
    return host.bytes;
}

// Pools the squared error of all three planes into one figure, over the length both inputs share.
// An error of 1 in every sample gives 10 * log10(65025), about 48.13 dB.
double psnr(const planes& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    const size_t n = std::min(a.data.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a.data[i]) - b[i];
        sum += d * d;
    }
    if (n == 0) return 0;
    // Identical data would divide by zero, so 99 stands for a perfect match; empty input returned
    // 0 above, which reads as the worst result.
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// Finds the largest single sample error, which an average such as psnr can hide. Empty input gives
// 0, the same as a perfect match, so it cannot show on its own that anything was compared.
int32_t max_difference(const planes& a, const std::vector<uint8_t>& b)
{
    int32_t m = 0;
    const size_t n = std::min(a.data.size(), b.size());
    for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(static_cast<int32_t>(a.data[i]) - b[i]));
    return m;
}

}  // namespace bitstream_test
