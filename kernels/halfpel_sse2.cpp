/*
 * Computes the half-pel errors and planes sixteen pixels at a time. For the squared and
 * bidirectional errors, an interpolated_rows object yields one reference row per step, and tables
 * of template instances, indexed by the half-pel flags, pick the loop once per call. The other
 * kernels carry the lower row over to the next step by hand, so that reference rows are not loaded
 * twice. Row results gather in vector accumulators, which are folded to a scalar after the last
 * row; the fold has to match the lanes that the measure fills.
 */
#include <emmintrin.h>

#include <array>
#include <utility>

#include "kernels/halfpel.h"
#include "kernels/halfpel_rows_sse2.h"

namespace {

using halfpel_rows::diagonal;
using halfpel_rows::horizontal_pairs;
using halfpel_rows::load16;
using halfpel_rows::pair_sums;
using halfpel_rows::pairs_of;

// Folds accumulated _mm_sad_epu8 results, which occupy 32-bit lanes 0 and 2 with zeros between
// them. Shifting by 8 bytes brings lane 2 down onto lane 0.
inline uint32_t total(__m128i sums)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 8))));
}

// The interpolated rows of a reference at one half-pel position, H being
// hx + 2 hy, handed out one row of 16 samples at a time. Each row is read
// once; with hy the row below is kept for the next step.
template <int H>
class interpolated_rows {
public:
    interpolated_rows(const uint8_t* p, int32_t stride) : p_(p), stride_(stride)
    {
        // The vertical positions load their first row here and next() then reads one row ahead, so
        // n calls touch n + 1 rows. Memory is read even if next() is never called.
        if constexpr (H == 2) upper_ = load16(p);
        if constexpr (H == 3) upper_pairs_ = horizontal_pairs(p);
    }

    __m128i next()
    {
        // Returns the current row and steps down by one stride, so callers must call it exactly
        // once per block row to stay aligned with the block.
        __m128i row;
        if constexpr (H == 0) {
            row = load16(p_);
        } else if constexpr (H == 1) {
            row = _mm_avg_epu8(load16(p_), load16(p_ + 1));
        } else if constexpr (H == 2) {
            const __m128i lower = load16(p_ + stride_);
            row = _mm_avg_epu8(upper_, lower);
            upper_ = lower;
        } else {
            // Only the lower row is widened; its sums are kept because they are the upper sums of
            // the following call.
            const pair_sums lower = horizontal_pairs(p_ + stride_);
            row = diagonal(upper_pairs_, lower);
            upper_pairs_ = lower;
        }
        p_ += stride_;
        return row;
    }

private:
    const uint8_t* p_;
    int32_t stride_;
    // Used only when H is 2; the pair sums below serve H = 3. The other positions carry nothing
    // between calls but the pointer.
    __m128i upper_{};
    pair_sums upper_pairs_{};
};

// Any nonzero flag counts as one, so the result stays within 0 to 3 and can index the tables: hx =
// 0 and hy = 1 give 2.
inline int position_of(int32_t hx, int32_t hy) { return (hx != 0 ? 1 : 0) + (hy != 0 ? 2 : 0); }

// Squared differences of 16 pixel pairs, as four 32-bit partial sums.
inline __m128i squared_error(__m128i a, __m128i b)
{
    const __m128i zero = _mm_setzero_si128();
    // One of the two saturating differences is zero, so OR-ing them gives the absolute difference:
    // for 10 and 13 they are 0 and 3.
    const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    const __m128i lo = _mm_unpacklo_epi8(d, zero);
    const __m128i hi = _mm_unpackhi_epi8(d, zero);
    // Multiplying the lanes by themselves squares them and adds neighbours in 32 bits. A single
    // square can be 65025, too large for a signed 16-bit lane.
    return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
}

// Adds all four 32-bit lanes in two folds. Squared errors need this because they fill lanes 1 and
// 3 as well, which total() leaves out.
inline uint32_t total4(__m128i sums)
{
    sums = _mm_add_epi32(sums, _mm_srli_si128(sums, 8));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 4))));
}

template <int H>
uint32_t sse_halfpel_at(const uint8_t* ref, const uint8_t* cur, int32_t stride, int32_t rows)
{
    interpolated_rows<H> samples(ref, stride);
    __m128i sums = _mm_setzero_si128();
    for (int32_t y = 0; y < rows; ++y)
        sums = _mm_add_epi32(sums, squared_error(samples.next(), load16(cur + y * stride)));
    return total4(sums);
}

using sse_halfpel_member = uint32_t (*)(const uint8_t*, const uint8_t*, int32_t, int32_t);
// The entry order must follow position_of: full, horizontal, vertical, diagonal.
constexpr std::array<sse_halfpel_member, 4> sse_halfpel_members = {sse_halfpel_at<0>, sse_halfpel_at<1>,
                                                                    sse_halfpel_at<2>, sse_halfpel_at<3>};

// The bidirectional error for position H1 in ref1 and H2 in ref2: the
// rounded average of the two samples is _mm_avg_epu8's (s1 + s2 + 1) >> 1.
template <int H1, int H2, bool SQUARED>
uint32_t bidir_at(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* cur, int32_t stride, int32_t rows)
{
    interpolated_rows<H1> first(ref1, stride);
    interpolated_rows<H2> second(ref2, stride);
    __m128i sums = _mm_setzero_si128();
    for (int32_t y = 0; y < rows; ++y) {
        // Both references advance once per pass, which keeps them on the same block row.
        const __m128i average = _mm_avg_epu8(first.next(), second.next());
        const __m128i c = load16(cur + y * stride);
        sums = _mm_add_epi32(sums, SQUARED ? squared_error(average, c) : _mm_sad_epu8(average, c));
    }
    // The fold depends on the measure: squared errors spread over four lanes, SADs over two.
    return SQUARED ? total4(sums) : total(sums);
}

using bidir_member = uint32_t (*)(const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t);

// Indexed by H1 + 4 H2.
template <bool SQUARED, int... I>
constexpr std::array<bidir_member, 16> bidir_table(std::integer_sequence<int, I...>)
{
    // The low two bits give the position in ref1 and the next two the one in ref2: index 6 is H1 =
    // 2, vertical, with H2 = 1, horizontal. Callers must build the index the same way.
    return {bidir_at<I & 3, (I >> 2), SQUARED>...};
}
constexpr auto sad_bidir_members = bidir_table<false>(std::make_integer_sequence<int, 16>{});
constexpr auto sse_bidir_members = bidir_table<true>(std::make_integer_sequence<int, 16>{});

}  // namespace

uint32_t sse_halfpel_sse2(const uint8_t* ref, const uint8_t* cur, int32_t stride, int32_t hx, int32_t hy,
                          int32_t rows)
{
    // Returns before an interpolated_rows object exists, since constructing one for a vertical
    // position already reads the reference.
    if (rows < 1) return 0;
    return sse_halfpel_members[position_of(hx, hy)](ref, cur, stride, rows);
}

uint32_t sad_bidir_sse2(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* cur, int32_t stride, int32_t hx1,
                        int32_t hy1, int32_t hx2, int32_t hy2, int32_t rows)
{
    if (rows < 1) return 0;
    return sad_bidir_members[position_of(hx1, hy1) + 4 * position_of(hx2, hy2)](ref1, ref2, cur, stride, rows);
}

uint32_t sse_bidir_sse2(const uint8_t* ref1, const uint8_t* ref2, const uint8_t* cur, int32_t stride, int32_t hx1,
                        int32_t hy1, int32_t hx2, int32_t hy2, int32_t rows)
{
    if (rows < 1) return 0;
    return sse_bidir_members[position_of(hx1, hy1) + 4 * position_of(hx2, hy2)](ref1, ref2, cur, stride, rows);
}

uint32_t sad_halfpel_sse2(const uint8_t* ref, int32_t hx, int32_t hy, const sad_request* req)
{
    const int32_t stride = req->stride;
    const uint8_t* block = req->block;
    const int32_t rows = req->rows;
    __m128i sums = _mm_setzero_si128();
    if (hx && hy) {
        // The flags are tested once, outside the row loops. Here and in the vertical case the
        // first row is prepared ahead, and each lower row then serves as the next upper one.
        pair_sums upper = horizontal_pairs(ref);
        for (int y = 0; y < rows; ++y) {
            const pair_sums lower = horizontal_pairs(ref + (y + 1) * stride);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(diagonal(upper, lower), load16(block + y * stride)));
            upper = lower;
        }
    } else if (hx) {
        for (int y = 0; y < rows; ++y) {
            const uint8_t* r = ref + y * stride;
            const __m128i s = _mm_avg_epu8(load16(r), load16(r + 1));
            sums = _mm_add_epi32(sums, _mm_sad_epu8(s, load16(block + y * stride)));
        }
    } else if (hy) {
        __m128i upper = load16(ref);
        for (int y = 0; y < rows; ++y) {
            const __m128i lower = load16(ref + (y + 1) * stride);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(_mm_avg_epu8(upper, lower), load16(block + y * stride)));
            upper = lower;
        }
    } else {
        for (int y = 0; y < rows; ++y)
            sums = _mm_add_epi32(sums, _mm_sad_epu8(load16(ref + y * stride), load16(block + y * stride)));
    }
    return total(sums);
}

void halfpel_planes_sse2(const uint8_t* src, int32_t stride, uint8_t* dst, uint32_t rows)
{
    uint8_t* const full = dst;
    uint8_t* const horizontal = dst + HALFPEL_PLANE_SIZE;
    uint8_t* const vertical = dst + 2 * HALFPEL_PLANE_SIZE;
    uint8_t* const diag = dst + 3 * HALFPEL_PLANE_SIZE;
    const auto store = [](uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };

    // The row below of one step is the row of the next: its two vectors,
    // its pair sums and its columns 16 and 17 are carried over.
    __m128i r0 = load16(src), r0_right = load16(src + 1);
    pair_sums upper_pairs = pairs_of(r0, r0_right);
    // These two columns are kept as scalars because the vector at src + 1 ends at column 16, while
    // interpolating column 16 needs column 17.
    uint32_t c16 = src[16], c17 = src[17];
    for (uint32_t y = 0; y <= rows; ++y) {
        // The cast keeps the product signed; multiplied as unsigned, a negative stride would turn
        // into a large positive offset.
        const uint8_t* below = src + static_cast<int32_t>(y + 1) * stride;
        const int32_t o = static_cast<int32_t>(y) * HALFPEL_PLANE_PITCH;
        const __m128i r1 = load16(below), r1_right = load16(below + 1);
        const pair_sums lower_pairs = pairs_of(r1, r1_right);
        const uint32_t b16 = below[16], b17 = below[17];

        // Each store covers columns 0 to 15 only. Column 16 is written as a single byte below,
        // which leaves bytes 17 to 31 of the row untouched.
        store(full + o, r0);
        store(horizontal + o, _mm_avg_epu8(r0, r0_right));
        store(vertical + o, _mm_avg_epu8(r0, r1));
        store(diag + o, diagonal(upper_pairs, lower_pairs));

        // Column 16.
        full[o + 16] = static_cast<uint8_t>(c16);
        horizontal[o + 16] = static_cast<uint8_t>((c16 + c17 + 1) >> 1);
        vertical[o + 16] = static_cast<uint8_t>((c16 + b16 + 1) >> 1);
        // All four pixels are summed before the one rounding. Averaging two rounded averages could
        // differ: 0, 1, 0, 0 gives 0 here but 1 that way.
        diag[o + 16] = static_cast<uint8_t>((c16 + c17 + b16 + b17 + 2) >> 2);

        // The carry-over comes last because the stores above still need both the current row and
        // the one below.
        r0 = r1;
        r0_right = r1_right;
        upper_pairs = lower_pairs;
        c16 = b16;
        c17 = b17;
    }
}

void halfpel_neighbours_sse2(const uint8_t* ref, const uint8_t* block, int32_t stride, int32_t rows, uint32_t* out)
{
    // Instantiates the shared routine for this file's own target, so the sums come from the same
    // operations as the AVX2 member's.
    halfpel_rows::neighbour_sads(ref, block, stride, rows, out);
}

void sad4_halfpel_sse2(const uint8_t* ref, const sad_request* req, uint32_t* out)
{
    const int32_t stride = req->stride;
    const uint8_t* block = req->block;
    __m128i s0 = _mm_setzero_si128();
    __m128i s1 = s0;
    __m128i s2 = s0;
    __m128i s3 = s0;
    // The positions one line down see the rows that the upper positions see one step later, so two
    // loads per step serve all four SADs.
    __m128i upper = load16(ref);
    __m128i upper_right = load16(ref + 1);
    for (int y = 0; y < req->rows; ++y) {
        const uint8_t* lower_row = ref + (y + 1) * stride;
        const __m128i lower = load16(lower_row);
        const __m128i lower_right = load16(lower_row + 1);
        // Block rows are 16 bytes apart here, whatever the reference stride.
        const __m128i b = load16(block + 16 * y);
        s0 = _mm_add_epi32(s0, _mm_sad_epu8(upper, b));
        s1 = _mm_add_epi32(s1, _mm_sad_epu8(upper_right, b));
        s2 = _mm_add_epi32(s2, _mm_sad_epu8(lower, b));
        s3 = _mm_add_epi32(s3, _mm_sad_epu8(lower_right, b));
        // Moves on only after all four sums have used the current pair of rows.
        upper = lower;
        upper_right = lower_right;
    }
    // The output order is ref, one pixel right, one line down, then both.
    out[0] = total(s0);
    out[1] = total(s1);
    out[2] = total(s2);
    out[3] = total(s3);
}
