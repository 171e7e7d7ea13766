/*
 * Sets up an encoder state around synthetic pictures so that motion estimation can run on its own,
 * and recomputes in plain scalar code the prediction that a macroblock's mode and vectors call
 * for. The fixture constructor fills the settings, geometry, kernels, textures and reference
 * pointers in dependency order; set_picture then chooses the picture type and estimate runs the
 * search. The search gets the record array and prediction store owned by the fixture, and
 * prediction_of locates one macroblock's entry there. reference_prediction builds its result from
 * the pictures and a record alone, in the same store layout, so the two can be compared byte by
 * byte.
 */
#include "motion/motion_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernels/kernel_table.h"
#include "motion/halfpel_pred.h"
#include "motion/me_strategy.h"
#include "motion/motion_estimation.h"
#include "motion/prediction.h"

namespace motion_test {

namespace {

// Rows of padding above and below each plane, so that reads slightly outside the picture, such as
// the extra row of a vertical half-pel average, stay inside the storage.
constexpr int32_t SPARE_LINES = 2;

void* test_malloc(uint64_t size) { return std::malloc(size); }
void test_free(void* p) { std::free(p); }

// Halves rounding toward minus infinity, where plain division would round toward zero: -3 gives -2
// and -1 gives -1. The remainder v - 2 * floor_half(v) is therefore 0 or 1 for negative positions
// too, which the half-pel tests rely on.
int32_t floor_half(int32_t v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// A plane seen as lines line_stride apart (a frame, or one field of it).
struct plane_view {
    const uint8_t* first;
    int32_t line_stride;

    // Nothing is clamped or checked here: x and y may lie outside the plane only as far as the
    // storage around it reaches.
    int32_t pel(int32_t x, int32_t y) const { return first[static_cast<int64_t>(y) * line_stride + x]; }

    // The sample at half-pel position (X, Y).
    int32_t sample(int32_t X, int32_t Y) const
    {
        // X = 5 gives x = 2 with the half flag set, the average of pels 2 and 3; X = -3 gives x =
        // -2 with the flag set, the average of pels -2 and -1.
        const int32_t x = floor_half(X), y = floor_half(Y);
        const bool hx = X - 2 * x, hy = Y - 2 * y;
        // The added 2 here, and the added 1 in the two-pel cases, round halves up: pels 10 and 11
        // average to 11. Neighbours are read only in the directions that have a half step, so
        // whole positions never touch the next row or column.
        if (hx && hy) return (pel(x, y) + pel(x + 1, y) + pel(x, y + 1) + pel(x + 1, y + 1) + 2) / 4;
        if (hx) return (pel(x, y) + pel(x + 1, y) + 1) / 2;
        if (hy) return (pel(x, y) + pel(x, y + 1) + 1) / 2;
        return pel(x, y);
    }
};

// One prediction of a whole macroblock (every plane, in the store layout).
struct mb_prediction {
    std::vector<uint8_t> pels;
};

// Byte layout of one macroblock's prediction: 256 luma bytes in rows of 16, then the two chroma
// blocks in rows of 8. For 4:2:0 the chroma blocks start at 256 and 320 and the size is 384; with
// 16 chroma rows they start at 256 and 384 and the size is 512.
struct layout {
    int32_t chroma_format;
    int32_t chroma_rows() const { return chroma_format == 1 ? 8 : 16; }
    size_t size() const { return 256 + 2 * 8 * chroma_rows(); }
    size_t chroma_at(int c) const { return 256 + (c - 1) * 8 * chroma_rows(); }
};

// Frame prediction with vector (vx, vy).
void predict_frame(const picture& ref, const layout& l, int32_t x, int32_t y, int32_t vx, int32_t vy,
                   std::vector<uint8_t>& out)
{
    // Positions are doubled to half pels before the vector is added: x + i = 19 with vx = -5 gives
    // 33, halfway between pels 16 and 17.
    const plane_view luma{ref.planes[0], ref.width};
    for (int32_t j = 0; j < 16; ++j)
        for (int32_t i = 0; i < 16; ++i) out[16 * j + i] = uint8_t(luma.sample(2 * (x + i) + vx, 2 * (y + j) + vy));
    // Chroma vectors: the luma vector halved toward zero (vertically only
    // for 4:2:0).
    const int32_t cvx = vx / 2, cvy = l.chroma_format == 1 ? vy / 2 : vy;
    const int32_t cy = l.chroma_format == 1 ? y / 2 : y;
    for (int c = 1; c <= 2; ++c) {
        const plane_view chroma{ref.planes[c], ref.chroma_width};
        for (int32_t j = 0; j < l.chroma_rows(); ++j)
            for (int32_t i = 0; i < 8; ++i)
                out[l.chroma_at(c) + 8 * j + i] = uint8_t(chroma.sample(2 * (x / 2 + i) + cvx, 2 * (cy + j) + cvy));
    }
}

// Field prediction of one field (parity) of the macroblock from reference
// field select with vector (vx, vf), vf in field half pels.
void predict_field(const picture& ref, const layout& l, int32_t x, int32_t y, int parity, int32_t select, int32_t vx,
                   int32_t vf, std::vector<uint8_t>& out)
{
    // Starting at line select and stepping two lines at a time makes one field look like a plane
    // of its own. Rows are then counted in field lines, hence y / 2 for luma, while the output
    // goes to every second macroblock row, beginning at parity.
    const plane_view luma{ref.planes[0] + select * ref.width, 2 * ref.width};
    for (int32_t j = 0; j < 8; ++j)
        for (int32_t i = 0; i < 16; ++i)
            out[16 * (2 * j + parity) + i] = uint8_t(luma.sample(2 * (x + i) + vx, 2 * (y / 2 + j) + vf));
    const int32_t cvx = vx / 2, cvf = l.chroma_format == 1 ? vf / 2 : vf;
    const int32_t field_rows = l.chroma_rows() / 2;
    const int32_t cy = l.chroma_format == 1 ? y / 4 : y / 2;
    for (int c = 1; c <= 2; ++c) {
        const plane_view chroma{ref.planes[c] + select * ref.chroma_width, 2 * ref.chroma_width};
        for (int32_t j = 0; j < field_rows; ++j)
            for (int32_t i = 0; i < 8; ++i)
                out[l.chroma_at(c) + 8 * (2 * j + parity) + i] =
                    uint8_t(chroma.sample(2 * (x / 2 + i) + cvx, 2 * (cy + j) + cvf));
    }
}

// Averages b into a, rounding halves up. b must be at least as long as a.
void average_into(std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t((a[i] + b[i] + 1) / 2);
}

// Opposite-parity vectors of a dual-prime vector in a frame picture: the
// field distance is 1 for the field of the pair nearer in time, else 3; the
// parity correction e moves half a field line.
void dual_prime_vectors(int32_t vx, int32_t vf, const int16_t dmv[2], int32_t top_field_first, int32_t out[2][2])
{
    // Computes v * m / 2 with halves rounded away from zero, so opposite vectors scale to opposite
    // results: with m = 3, 5 gives 8 and -5 gives -8. The shift must be arithmetic for negative
    // values.
    const auto scaled = [](int32_t v, int32_t m) { return (v * m + (v > 0 ? 1 : 0)) >> 1; };
    const int32_t m_top = top_field_first ? 1 : 3, m_bottom = top_field_first ? 3 : 1;
    // Entry 0 is for the top field predicted from the bottom reference field, entry 1 for the
    // bottom field predicted from the top one. This explains the opposite signs of the vertical
    // correction.
    out[0][0] = scaled(vx, m_top) + dmv[0];
    out[0][1] = scaled(vf, m_top) + dmv[1] - 1;
    out[1][0] = scaled(vx, m_bottom) + dmv[0];
    out[1][1] = scaled(vf, m_bottom) + dmv[1] + 1;
}

// Builds the prediction from one reference, with s choosing the direction's vectors in the record.
// The caller passes frame separately from motion_type because a P macroblock without the forward
// flag is predicted as a frame whatever its motion_type holds.
std::vector<uint8_t> direction_prediction(const picture& ref, const layout& l, const mb_info& r, int s, int32_t x,
                                          int32_t y, bool frame, int32_t top_field_first)
{
    std::vector<uint8_t> out(l.size());
    if (frame) {
        predict_frame(ref, l, x, y, r.PMV[0][s][0], r.PMV[0][s][1], out);
        return out;
    }
    if (r.motion_type == mb_motion::dual_prime) {
        // Field vectors are recorded with the vertical component at twice its field value, so it
        // is halved before use: a stored 6 means 3 field half pels. Frame vectors are used
        // unshifted.
        const int32_t vx = r.PMV[0][s][0], vf = r.PMV[0][s][1] >> 1;
        int32_t opposite[2][2];
        dual_prime_vectors(vx, vf, r.dmvector, top_field_first, opposite);
        std::vector<uint8_t> other(l.size());
        // Both fields are first predicted from the field of the same parity with the transmitted
        // vector, then from the opposite parity with the derived vectors. Each pair of calls fills
        // every row of its buffer, so the average needs no special cases.
        predict_field(ref, l, x, y, 0, 0, vx, vf, out);
        predict_field(ref, l, x, y, 1, 1, vx, vf, out);
        predict_field(ref, l, x, y, 0, 1, opposite[0][0], opposite[0][1], other);
        predict_field(ref, l, x, y, 1, 0, opposite[1][0], opposite[1][1], other);
        average_into(out, other);
        return out;
    }
    // Each field has its own vector and its own choice of reference field, and writes only the
    // rows of its parity; together the two passes fill the whole block.
    for (int parity = 0; parity < 2; ++parity)
        predict_field(ref, l, x, y, parity, r.motion_vertical_field_select[parity][s], r.PMV[parity][s][0],
                      r.PMV[parity][s][1] >> 1, out);
    return out;
}

}  // namespace

// All three planes share one storage vector, with the plane pointers set past the leading spare
// lines. Reallocating storage would leave those pointers dangling. Padding that is never written
// keeps the value 128.
picture::picture(int32_t w, int32_t h, int32_t chroma_format)
    : width(w), height(h), chroma_width(w / 2), chroma_height(chroma_format == 1 ? h / 2 : h)
{
    const size_t luma = size_t(w) * (h + 2 * SPARE_LINES);
    const size_t chroma = size_t(chroma_width) * (chroma_height + 2 * SPARE_LINES);
    storage.assign(luma + 2 * chroma + 64, 128);
    planes[0] = storage.data() + SPARE_LINES * w;
    planes[1] = storage.data() + luma + SPARE_LINES * chroma_width;
    planes[2] = storage.data() + luma + chroma + SPARE_LINES * chroma_width;
}

// The same seed and dimensions give the same content, because the output of mt19937 is fixed by
// the C++ standard.
void fill_texture(picture& p, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int c = 0; c < 3; ++c) {
        const int32_t w = p.stride(c), h = c ? p.chroma_height : p.height;
        std::vector<int32_t> noise(size_t(w) * h), smooth(noise.size());
        for (auto& v : noise) v = int32_t(rng() % 256);
        // Two passes of a 3x3 box filter make the content smooth enough for
        // half-pel positions to matter and keep it busy.
        for (int pass = 0; pass < 2; ++pass) {
            // The filter reads noise and writes smooth, so no sum mixes filtered and unfiltered
            // values; the swap then leaves the latest result in noise after either pass.
            // Coordinates are clamped, so edge samples repeat and the divisor stays 9.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    int32_t sum = 0;
                    for (int32_t dy = -1; dy <= 1; ++dy)
                        for (int32_t dx = -1; dx <= 1; ++dx)
                            sum += noise[size_t(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)];
                    smooth[size_t(y) * w + x] = sum / 9;
                }
            noise.swap(smooth);
        }
        // Averaging pulls values toward the middle, so the contrast around 128 is tripled again:
        // 100 becomes 44, and 60 would become -76 and is clamped to 0.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                p.at(c, x, y) = uint8_t(std::clamp((noise[size_t(y) * w + x] - 128) * 3 + 128, 0, 255));
    }
}

// Makes cur the half-pel translation of ref, so that vector (dx, dy) predicts it exactly wherever
// the block and its interpolation neighbours stay inside the plane. Outside, the edge samples are
// repeated here, whereas plane_view reads whatever is stored there. cur and ref must be different
// pictures, since samples are written while others are still being read.
void fill_translated(picture& cur, const picture& ref, int32_t dx, int32_t dy)
{
    for (int c = 0; c < 3; ++c) {
        const int32_t w = cur.stride(c), h = c ? cur.chroma_height : cur.height;
        // Chroma offsets are halved toward zero exactly as in predict_frame, vertically only when
        // the chroma plane is shorter than the luma plane; a different rounding would break the
        // match for odd offsets such as -3, which gives -1.
        const int32_t vx = c ? dx / 2 : dx;
        const int32_t vy = c ? (cur.chroma_height < cur.height ? dy / 2 : dy) : dy;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const auto pel = [&](int32_t px, int32_t py) {
                    return int32_t(const_cast<picture&>(ref).at(c, std::clamp(px, 0, w - 1), std::clamp(py, 0, h - 1)));
                };
                const int32_t X = 2 * x + vx, Y = 2 * y + vy;
                const int32_t xi = floor_half(X), yi = floor_half(Y);
                const bool hx = X - 2 * xi, hy = Y - 2 * yi;
                int32_t v = pel(xi, yi);
                if (hx && hy)
                    v = (pel(xi, yi) + pel(xi + 1, yi) + pel(xi, yi + 1) + pel(xi + 1, yi + 1) + 2) / 4;
                else if (hx)
                    v = (pel(xi, yi) + pel(xi + 1, yi) + 1) / 2;
                else if (hy)
                    v = (pel(xi, yi) + pel(xi, yi + 1) + 1) / 2;
                cur.at(c, x, y) = uint8_t(v);
            }
    }
}

// The view points into e, so e must outlive it. The initialisers are positional and must follow
// the member order of coding_view.
coding_view coding_view_of(const motion_records* e)
{
    return {&e->settings,  &e->geometry,      &e->sequence, &e->picture, &e->numbering,
            e->mpeg2_flag, e->intra_only_flag, e->cpu_flags, {e->err_printf, e->wrn_printf, e->inf_printf}};
}

// The flags are stored first because context() passes them on to me_select_strategy. The half-pel
// predictors are not chosen here but in the constructor.
void fixture::use_cpu(uint32_t cpu_flags)
{
    motion_records* e = encoder.get();
    e->cpu_flags = cpu_flags;
    kernel_table_init(&e->kernels, cpu_flags, 1, nullptr);
    search_sads_init(&e->motion.strategy.sads, cpu_flags);
    me_select_strategy(e->motion, context());
}

// Pairs with the calloc in the constructor; no destructor of motion_records runs.
void fixture::free_records::operator()(motion_records* e) const { std::free(e); }

fixture::fixture(int32_t width, int32_t height, int32_t performance, bool sse2, int32_t threads, int32_t chroma_format)
    : encoder(static_cast<motion_records*>(std::calloc(1, sizeof(motion_records)))),
      fwd(width, height, chroma_format),
      fwd_rec(width, height, chroma_format),
      bwd(width, height, chroma_format),
      bwd_rec(width, height, chroma_format),
      cur(width, height, chroma_format)
{
    motion_records* e = encoder.get();
    e->malloc_fn = test_malloc;
    e->free_fn = test_free;
    e->mpeg2_flag = 1;
    e->settings.performance = performance;
    e->settings.search_thresholds[0] = 0;
    e->settings.topfirst = 1;
    e->settings.chroma_format = chroma_format;

    encoder_geometry& g = e->geometry;
    g.mb_width = width / 16;
    g.mb_height = height / 16;
    g.coded_width = width;
    g.coded_height = height;
    g.chroma_width = width / 2;
    g.chroma_height = chroma_format == 1 ? height / 2 : height;
    g.picture_stride = width;
    g.picture_height = height;
    g.picture_mb_rows = g.mb_height;
    g.chroma_picture_stride = width / 2;
    g.mb_count = g.mb_width * g.mb_height;
    g.blocks_per_mb = chroma_format == 1 ? 6 : 8;
    g.last_mb_row_line = height - 16;

    // Must come after the allocator callbacks and settings above, which context() hands to the
    // strategy selection.
    use_cpu(sse2 ? KERNEL_CPU_SSE2 : 0);
    select_mb_predictor(&e->motion.mb_predictor, chroma_format);
    e->motion.halfpel_preds = halfpel_pred_select(sse2 ? KERNEL_CPU_SSE2 : 0);

    records.assign(size_t(g.mb_count), mb_info{});
    p_records.assign(size_t(g.mb_count), mb_P_info{});
    // One entry of blocks_per_mb * 64 bytes per macroblock, the same size as layout::size(): 384
    // for 4:2:0, else 512. All three plane pointers refer to the start of this one store.
    prediction.assign(size_t(g.mb_count) * g.blocks_per_mb * 64, 0);
    pred_planes[0] = pred_planes[1] = pred_planes[2] = prediction.data();
    e->pipeline.me_threads = uint8_t(threads);
    // The encoder keeps raw pointers into these vectors, so they must not be resized afterwards.
    e->pipeline.mb_records = records.data();
    e->pipeline.mb_P_records = p_records.data();

    fill_texture(fwd, 1);
    fill_texture(bwd, 2);
    fill_texture(cur, 3);
    // Reconstructions: the source with small coding noise.
    std::mt19937 rng(7);
    // Each byte changes by -1, 0 or 1, so source and reconstruction differ slightly and using one
    // for the other can show up in results. Both pictures have equal storage sizes, which lets the
    // assignment reuse rec's buffer and keeps its plane pointers valid.
    const auto noisy_copy = [&](const picture& src, picture& rec) {
        rec.storage = src.storage;
        for (size_t i = 0; i < rec.storage.size(); ++i)
            rec.storage[i] = uint8_t(std::clamp(int(rec.storage[i]) + int(rng() % 3) - 1, 0, 255));
    };
    noisy_copy(fwd, fwd_rec);
    noisy_copy(bwd, bwd_rec);

    motion_state& m = e->motion;
    for (int c = 0; c < 3; ++c) {
        m.fwd_ref.source[c] = fwd.planes[c];
        m.fwd_ref.recon[c] = fwd_rec.planes[c];
        m.bwd_ref.source[c] = bwd.planes[c];
        m.bwd_ref.recon[c] = bwd_rec.planes[c];
        m.cur_pic.source[c] = cur.planes[c];
        m.cur_pic.recon[c] = bwd_rec.planes[c];
    }
    // Needs the strategy chosen by use_cpu and the source pointers set just above.
    refresh_mean_planes();

    picture_params& p = e->picture;
    p.picture_structure = PICTURE_FRAME;
    p.pic_top_field_first = 1;
    set_picture(PICTURE_P, 1);
}

// Builds the mean planes from the reference source planes. Call it again after changing the pixels
// of fwd or bwd, or the search works with means of the old content.
void fixture::refresh_mean_planes()
{
    motion_state& m = encoder->motion;
    m.fwd_ref.mean = m.strategy.mean_planes[0];
    m.bwd_ref.mean = m.strategy.mean_planes[1];
    const me_context c = context();
    m.strategy.reference_prefilter(&c, m.fwd_ref.mean, m.fwd_ref.source);
    m.strategy.reference_prefilter(&c, m.bwd_ref.mean, m.bwd_ref.source);
}

// Threads are stopped before the memory is released, so none can still be using it. The encoder
// record itself is freed after this body, when its owning member is destroyed.
fixture::~fixture()
{
    me_stop_band_threads(&encoder->pipeline.crew);
    me_free_mean_planes(encoder->motion, encoder->free_fn);
    me_free_walk_plans(encoder->motion, encoder->free_fn);
}

// Assembles a fresh context on each call, so changes to the thread count or allocator take effect
// at the next call.
me_context fixture::context() const
{
    motion_records* e = encoder.get();
    me_context c{};
    c.view = coding_view_of(e);
    c.kernels = &e->kernels;
    c.motion = &e->motion;
    c.p_summaries = e->pipeline.mb_P_records;
    c.crew = &e->pipeline.crew;
    c.band_count = e->pipeline.me_threads;
    c.memory = {e->malloc_fn, e->free_fn};
    return c;
}

int32_t fixture::mb_width() const { return encoder->geometry.mb_width; }
int32_t fixture::mb_count() const { return encoder->geometry.mb_count; }

void fixture::set_picture(int32_t me_coding_type, int32_t frame_pred_frame_dct, int32_t f_code)
{
    picture_params& p = encoder->picture;
    // The backward-only type exists just for motion estimation; the picture itself is still coded
    // as a B picture.
    p.picture_coding_type = me_coding_type == PICTURE_B_BACKWARD_ONLY ? PICTURE_B : me_coding_type;
    p.me_coding_type = me_coding_type;
    p.frame_pred_frame_dct = frame_pred_frame_dct;
    for (int i = 0; i < 4; ++i) {
        p.picture_f_codes[i] = f_code;
        // The window grows with the f_code: 1 gives 7, 2 gives 15, 3 gives 31.
        p.search_window[i] = (4 << f_code) - 1;
    }
    p.b_run_length = 2;
    p.b_run_index = 0;
    encoder->numbering.copy_direction = 0;
}

// Uses the picture type and f_codes last given to set_picture. Results land in records and the
// prediction store, replacing those of an earlier run.
int32_t fixture::estimate(int32_t fwd_h, int32_t fwd_v, int32_t bwd_h, int32_t bwd_v)
{
    return motion_estimate_picture(encoder->motion, context(), encoder->picture.picture_f_codes, pred_planes,
                                   records.data(), fwd_h, fwd_v, bwd_h, bwd_v, 0, 0);
}

// k counts macroblocks from 0; in 4:2:0, entry 3 starts at byte 1152.
uint8_t* fixture::prediction_of(int32_t k) const
{
    return pred_planes[0] + size_t(k) * encoder->geometry.blocks_per_mb * 64;
}

// Combines the directions named by the macroblock type. With both flags set, the two predictions
// are averaged, halves rounding up; with neither, outside a P picture, the result is empty, so
// callers must check before reading it.
std::vector<uint8_t> reference_prediction(const picture& fwd, const picture& bwd, const mb_info& r, int32_t x,
                                          int32_t y, int32_t me_coding_type, int32_t top_field_first,
                                          int32_t chroma_format)
{
    const layout l{chroma_format};
    std::vector<uint8_t> out;
    const bool forward = (r.macroblock_type & mb_type::forward) != 0;
    // A P macroblock without the forward flag still gets a forward frame prediction, using the
    // first forward vector in its record.
    if (forward || me_coding_type == PICTURE_P)
        out = direction_prediction(fwd, l, r, PMV_FORWARD, x, y, !forward || r.motion_type == mb_motion::frame,
                                   top_field_first);
    if (r.macroblock_type & mb_type::backward) {
        std::vector<uint8_t> b =
            direction_prediction(bwd, l, r, PMV_BACKWARD, x, y, r.motion_type == mb_motion::frame, top_field_first);
        // An empty buffer means no forward prediction was made, so the backward one is taken whole
        // instead of being averaged.
        if (out.empty())
            out = std::move(b);
        else
            average_into(out, b);
    }
    return out;
}

// Sums squared luma differences between a prediction entry, in rows of 16, and the source block
// whose top left pel is (x, y). The block must lie inside the picture; the largest possible sum is
// 256 * 255 * 255 = 16646400.
int64_t luma_sse(const uint8_t* entry, const picture& source, int32_t x, int32_t y)
{
    int64_t sum = 0;
    for (int32_t j = 0; j < 16; ++j)
        for (int32_t i = 0; i < 16; ++i) {
            const int32_t d = int32_t(entry[16 * j + i]) - source.planes[0][int64_t(y + j) * source.width + x + i];
            sum += d * d;
        }
    return sum;
}

}  // namespace motion_test
