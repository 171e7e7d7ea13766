// The eight half-pel prediction kernels and the choice of their table.
#include "motion/halfpel_pred.h"

#include "kernels/halfpel_pred_sse2.h"
#include "kernels/halfpel_sample.h"
#include "kernels/kernel_table.h"

namespace {

// HX and HY are fixed at compile time, so each wrapper below runs its own copy of this loop with
// the half-pel case already chosen. A zero width or height writes nothing.
template <int HX, int HY, bool AVERAGE>
void predict(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride, int32_t dst_stride)
{
    for (int32_t j = 0; j < height; ++j) {
        for (int32_t i = 0; i < width; ++i) {
            const int v = halfpel_sample<HX, HY>(src + i, src_stride);
            // Averaging reads what dst already holds, so the first prediction must be in place
            // before an averaging kernel runs. Halves round up: 10 and 13 give (10 + 13 + 1) >> 1
            // = 12, and working in int keeps 255 + 255 + 1 from wrapping.
            dst[i] = static_cast<uint8_t>(AVERAGE ? (v + dst[i] + 1) >> 1 : v);
        }
        src += src_stride;
        dst += dst_stride;
    }
}

void pred_copy(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<0, 0, false>(s, d, w, h, ss, ds);
}
void pred_copy_avg(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<0, 0, true>(s, d, w, h, ss, ds);
}
void pred_v(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<0, 1, false>(s, d, w, h, ss, ds);
}
void pred_v_avg(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<0, 1, true>(s, d, w, h, ss, ds);
}
void pred_h(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<1, 0, false>(s, d, w, h, ss, ds);
}
void pred_h_avg(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<1, 0, true>(s, d, w, h, ss, ds);
}
void pred_hv(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<1, 1, false>(s, d, w, h, ss, ds);
}
void pred_hv_avg(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t ss, int32_t ds)
{
    predict<1, 1, true>(s, d, w, h, ss, ds);
}

}  // namespace

// The index is 4 * HX + 2 * HY + AVERAGE, so pred_h_avg sits at 5. Both tables must keep this
// order, because halfpel_pred_select swaps one for the other.
const halfpel_pred_fn halfpel_pred_tab[8] = {
    pred_copy, pred_copy_avg, pred_v, pred_v_avg, pred_h, pred_h_avg, pred_hv, pred_hv_avg,
};

const halfpel_pred_fn halfpel_pred_tab_sse2[8] = {
    pred_copy_sse2, pred_copy_avg_sse2, pred_v_sse2,  pred_v_avg_sse2,
    pred_h_sse2,    pred_h_avg_sse2,    pred_hv_sse2, pred_hv_avg_sse2,
};

const halfpel_pred_fn* halfpel_pred_select(uint32_t cpu_flags)
{
    // Both tables have static storage, so the caller may keep the pointer and frees nothing.
    const halfpel_pred_fn* table = halfpel_pred_tab;
    if (cpu_flags & KERNEL_CPU_SSE2) table = halfpel_pred_tab_sse2;
    return table;
}
