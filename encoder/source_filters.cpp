/*
 * Prepares a queued source picture in place before coding. prepare_source runs the denoiser, the
 * smoother and the horizontal filter in that order on a converted slot, then may replace the
 * content with lines of an earlier picture. The plane filters see either a whole plane or two
 * interleaved fields through per_field, and the 3x3 filters share filter_3x3, which supplies
 * unfiltered neighbours. Border pixels keep their values.
 */
#include "encoder/source_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/video_encoder.h"

namespace {

// Sizes the two row buffers on the stack; filter_3x3 leaves wider planes unfiltered.
constexpr int32_t max_filtered_row = 1920;

struct weights {
    int32_t centre, edge, diagonal;
};

// The centre plus four edges plus four diagonals make 64 in each row, matching the shift by 6 in
// smooth_plane; a changed row must keep that sum or brightness shifts.
constexpr weights smooth_weights[10] = {
    {60, 1, 0}, {56, 2, 0}, {52, 3, 0}, {48, 4, 0}, {44, 4, 1},
    {40, 4, 2}, {36, 5, 2}, {32, 5, 3}, {28, 5, 4}, {24, 6, 4},
};

// These rows sum to 128 in the same way, for the shift by 7. The first row blurs most and the last
// barely at all.
constexpr weights denoise_weights[19] = {
    {48, 12, 8}, {52, 11, 8}, {56, 11, 7}, {60, 10, 7}, {64, 10, 6}, {68, 10, 5}, {72, 10, 4},
    {76, 9, 4},  {80, 8, 4},  {84, 8, 3},  {88, 8, 2},  {92, 8, 1},  {96, 7, 1},  {100, 6, 1},
    {104, 5, 1}, {112, 4, 0}, {116, 3, 0}, {120, 2, 0}, {124, 1, 0},
};

// Runs a 3x3 filter in place: for every inner pixel, filter(above, current,
// below, x) gets the unfiltered rows (two row buffers keep the rows already
// overwritten) and returns the new value.
template <typename Filter>
void filter_3x3(uint8_t* plane, int32_t stride, int32_t width, int32_t height, Filter filter)
{
    if (width < 3 || height < 3 || width > max_filtered_row) return;
    uint8_t above[max_filtered_row];
    uint8_t current[max_filtered_row];
    std::memcpy(above, plane, size_t(width));
    for (int32_t y = 1; y < height - 1; ++y) {
        uint8_t* row = plane + int64_t(y) * stride;
        const uint8_t* below = row + stride;
        std::memcpy(current, row, size_t(width));
        for (int32_t x = 1; x < width - 1; ++x) row[x] = filter(above, current, below, x);
        // The saved row, not the filtered one in the plane, becomes the next line's upper
        // neighbour.
        std::memcpy(above, current, size_t(width));
    }
}

// A plane or each of its two fields, as the filters see it in frame or field mode.
template <typename Apply>
void per_field(uint8_t* plane, int32_t stride, int32_t width, int32_t height, bool fields, Apply apply)
{
    if (!fields) {
        apply(plane, stride, width, height);
        return;
    }
    // Doubling the stride steps over the other field's lines, so lines taken at different times
    // aren't mixed.
    apply(plane, 2 * stride, width, height / 2);
    apply(plane + stride, 2 * stride, width, height / 2);
}

struct plane_geometry {
    int32_t stride, width, height;
};

// The chroma lines of a picture of `lines` luma lines: half of them in
// 4:2:0, all of them in 4:2:2.
int32_t chroma_lines(const video_encoder* e, int32_t lines) { return e->settings.chroma_format == 2 ? lines : lines / 2; }

// Luma and chroma as the filters take them: every chroma line of the format.
void planes_of(const video_encoder* e, plane_geometry* luma, plane_geometry* chroma)
{
    const int32_t W = e->geometry.coded_width;
    const int32_t H = e->geometry.coded_height;
    *luma = {W, W, H};
    *chroma = {W / 2, W / 2, chroma_lines(e, H)};
}

// Fills the slot from the nearest earlier slot that holds a converted picture, walking back round
// the ring without reaching the slot itself. Returns -1 if it meets a missing slot or finds no
// converted one, and leaves the target untouched then.
int32_t insert_fields(video_encoder* e, uint32_t pos, src_buffer* slot)
{
    source_queue* queue = &e->queue;
    const src_buffer* previous = nullptr;
    for (uint32_t step = 1; step < SOURCE_RING_SIZE; ++step) {
        const src_buffer* candidate = queue_slot_at(queue, int32_t((pos + SOURCE_RING_SIZE - step) % SOURCE_RING_SIZE));
        if (!candidate) {
            e->err_printf("can't insert! previous framebuffer does not exists!\n");
            return -1;
        }
        if (candidate->state.load() & SLOT_CONVERTED) {
            previous = candidate;
            break;
        }
    }
    if (!previous) return -1;
    const working_settings& s = e->settings;
    const frame_buffer& from = previous->picture;
    frame_buffer& to = slot->picture;
    const plane_desc* sources[3] = {&from.y, &from.cb, &from.cr};
    plane_desc* targets[3] = {&to.y, &to.cb, &to.cr};
    const int32_t width = s.horizontal_size;
    const int32_t height = s.vertical_size;
    const bool fields = e->picture.pic_progressive_frame == 0 && s.one_field == 0;
    // Selects the field that comes second in time: the odd lines when the top field is first,
    // otherwise the even ones.
    const int32_t f = s.topfirst ? 1 : 0;
    for (int plane = 0; plane < 3; ++plane) {
        const plane_desc& a = *sources[plane];
        const plane_desc& b = *targets[plane];
        const int32_t w = plane == 0 ? width : width / 2;
        const int32_t h = plane == 0 ? height : chroma_lines(e, height);
        if (fields) {
            for (int32_t r = 0; r < h / 2; ++r) {
                const uint8_t* line = a.pointer + int64_t(2 * r + f) * a.stride;
                std::memcpy(b.pointer + int64_t(2 * r) * b.stride, line, size_t(w));
                std::memcpy(b.pointer + int64_t(2 * r + 1) * b.stride, line, size_t(w));
            }
        } else {
            for (int32_t r = 0; r < h; ++r)
                std::memcpy(b.pointer + int64_t(r) * b.stride, a.pointer + int64_t(r) * a.stride, size_t(w));
        }
    }
    // Marking the slot converted lets a later insertion use it as its source.
    slot->state.fetch_or(SLOT_BUILT_BY_FIELD_INSERTION | SLOT_CONVERTED);
    return 0;
}

}  // namespace

void denoise_plane(uint8_t* plane, int32_t stride, int32_t width, int32_t height, int32_t s)
{
    if (s <= 0) return;
    // A greater strength gives a smaller k, hence a lower table index and more blur: s = 1 gives
    // 114, s = 10 gives 16 and s = 342 gives 0.
    const int32_t k = (s + 342) / (2 * s + 1);
    filter_3x3(plane, stride, width, height, [k](const uint8_t* up, const uint8_t* mid, const uint8_t* down, int32_t x) {
        const int32_t c = mid[x];
        const int32_t E = up[x] + down[x] + mid[x - 1] + mid[x + 1];
        const int32_t D = up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1];
        // The twelve weights divided by 4 give three times the local mean, which compares directly
        // with the three-pixel sums below. In a flat area of 100, m and each sum are 300, so g is
        // 0.
        const int32_t m = (4 * c + E + D + 2) >> 2;
        const int32_t top = std::abs(up[x - 1] + up[x] + up[x + 1] - m);
        const int32_t bottom = std::abs(down[x - 1] + down[x] + down[x + 1] - m);
        const int32_t left = std::abs(up[x - 1] + mid[x - 1] + down[x - 1] - m);
        const int32_t right = std::abs(up[x + 1] + mid[x + 1] + down[x + 1] - m);
        // Measures the stronger of the horizontal and vertical edges. At k = 16, a pixel of 150
        // with 50 in the column to its left and 150 elsewhere gives g = 300 and index 18, and
        // becomes 149.
        const int32_t g = std::max(top + bottom, left + right);
        const int32_t i = (g * k) >> 8;
        // Past the end of the table the edge is strong enough to keep the pixel as it is.
        if (i >= 19) return uint8_t(c);
        const weights& w = denoise_weights[i];
        return uint8_t((w.centre * c + w.edge * E + w.diagonal * D + 63) >> 7);
    });
}

void smooth_plane(uint8_t* plane, int32_t stride, int32_t width, int32_t height, int32_t s)
{
    // A strength of 0 or less still filters, with the lightest row; callers decide whether to
    // smooth.
    const weights& w = smooth_weights[std::clamp(s, 0, 9)];
    filter_3x3(plane, stride, width, height, [&w](const uint8_t* up, const uint8_t* mid, const uint8_t* down, int32_t x) {
        const int32_t c = mid[x];
        const int32_t E = up[x] + down[x] + mid[x - 1] + mid[x + 1];
        const int32_t D = up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1];
        return uint8_t((w.centre * c + w.edge * E + w.diagonal * D + 31) >> 6);
    });
}

void hfilter_161(uint8_t* plane, int32_t stride, int32_t width, int32_t height)
{
    if (width < 3 || height < 1) return;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = plane + int64_t(y) * stride;
        // Holds the unfiltered left neighbour, since row[x - 1] has already been overwritten.
        // Samples 0, 80, 0 turn the middle one into 60.
        int32_t left = row[0];
        for (int32_t x = 1; x < width - 1; ++x) {
            const int32_t centre = row[x];
            row[x] = uint8_t((left + 6 * centre + row[x + 1] + 4) >> 3);
            left = centre;
        }
    }
}

void denoise_picture(video_encoder* e, uint8_t* planes[3])
{
    // A strength below 1 filters nothing and from 342 on every strength
    // filters alike (its k is 0); the bounds keep the chroma strength and k's
    // sums in range for any record.
    const int32_t s = std::clamp(e->settings.denoise_strength, 0, 342);
    // The width is tested here for the whole picture: at 2048 the half-width chroma would still
    // fit filter_3x3 while luma would not.
    if (s == 0 || e->geometry.coded_width > max_filtered_row) return;
    plane_geometry luma, chroma;
    planes_of(e, &luma, &chroma);
    const bool fields = e->picture.pic_progressive_frame == 0;
    // Chroma is denoised half as strongly again: s = 10 becomes 15, which lowers k from 16 to 11.
    const int32_t chroma_strength = (3 * s) >> 1;
    per_field(planes[0], luma.stride, luma.width, luma.height, fields,
              [s](uint8_t* p, int32_t st, int32_t w, int32_t h) { denoise_plane(p, st, w, h, s); });
    for (int plane = 1; plane < 3; ++plane)
        per_field(planes[plane], chroma.stride, chroma.width, chroma.height, fields,
                  [chroma_strength](uint8_t* p, int32_t st, int32_t w, int32_t h) {
                      denoise_plane(p, st, w, h, chroma_strength);
                  });
}

// Returns 0 for a missing slot or when nothing is inserted, otherwise the result of insert_fields.
int32_t prepare_source(video_encoder* e, uint32_t pos)
{
    src_buffer* slot = queue_slot_at(&e->queue, int32_t(pos));
    if (!slot) return 0;
    const uint32_t state = slot->state.load();
    if (state & SLOT_CONVERTED) {
        frame_buffer& p = slot->picture;
        uint8_t* planes[3] = {p.y.pointer, p.cb.pointer, p.cr.pointer};
        denoise_picture(e, planes);
        plane_geometry luma, chroma;
        planes_of(e, &luma, &chroma);
        const bool fields = e->picture.pic_progressive_frame == 0;
        if (e->settings.smoothing_strength >= 1) {
            const int32_t s = e->settings.smoothing_strength & 15;
            // Strengths above 9 repeat the strongest weights: 12 makes 3 passes, as smooth_plane
            // clamps both 12 and the chroma's 13 to 9.
            const int32_t passes = s > 9 ? s - 9 : 1;
            for (int32_t n = 0; n < passes; ++n) {
                per_field(planes[0], luma.stride, luma.width, luma.height, fields,
                          [s](uint8_t* q, int32_t st, int32_t w, int32_t h) { smooth_plane(q, st, w, h, s); });
                for (int plane = 1; plane < 3; ++plane)
                    per_field(planes[plane], chroma.stride, chroma.width, chroma.height, fields,
                              [s](uint8_t* q, int32_t st, int32_t w, int32_t h) { smooth_plane(q, st, w, h, s + 1); });
            }
        }
        if (slot->flags & PUT_FRAME_HFILTER) {
            per_field(planes[0], luma.stride, luma.width, luma.height, fields, hfilter_161);
            for (int plane = 1; plane < 3; ++plane)
                per_field(planes[plane], chroma.stride, chroma.width, chroma.height, fields, hfilter_161);
        }
    }
    // A nonzero copy_direction suppresses the insertion unless the slot carries SLOT_KEEP. The
    // test uses the state loaded at the start.
    if ((state & SLOT_FIELD_INSERTION) && !(e->numbering.copy_direction != 0 && !(state & SLOT_KEEP)))
        return insert_fields(e, pos, slot);
    return 0;
}
