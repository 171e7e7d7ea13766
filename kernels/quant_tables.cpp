#include "kernels/quant_tables.h"

#include "kernels/fdct.h"

namespace {

// Quantiser values form a closed set: every value maps to its own row.
constexpr bool rows_cover_values()
{
    for (int k = 0; k < QUANT_VALUE_COUNT; ++k)
        if (quant_value_index(quant_values[k]) != k) return false;
    for (int code = 1; code < 32; ++code)
        if (qscale_code_tab[nonlinear_qscale_tab[code]] != code) return false;
    return true;
}
static_assert(rows_cover_values());

uint16_t to_table_entry(double value)
{
    // Truncation toward zero after the + 0.5 of the caller; a zero matrix
    // entry gives an infinite reciprocal and lands on the ceiling too.
    if (!(value < 65535.0)) return 65535;
    if (value < 0.0) return 0;
    return static_cast<uint16_t>(value);
}

}  // namespace

void init_quant_tables(quant_tables* tables, const uint16_t* intra_matrix, const uint16_t* non_intra_matrix)
{
    for (int k = 0; k < QUANT_VALUE_COUNT; ++k) {
        const int q = quant_values[k];
        for (int i = 0; i < 64; ++i) {
            const int wi = intra_matrix[i] * q * 4;
            const int wn = non_intra_matrix[i] * q * 4;
            const double r = ((1048576.0 / wi) * fdct_post_scale[i]) * (1.0 / 65536.0) * 4.0;
            tables->intra_recip[k][i] = to_table_entry(r + 0.5);
            tables->inter_recip[k][i] =
                to_table_entry(((1048576.0 / wn) * fdct_post_scale[i]) * (1.0 / 65536.0) * 4.0 + 0.5);
            tables->intra_bias[k][i] = to_table_entry(((1.0 - 4.0 / (q + 7)) * 65536.0 * 0.5) / r + 0.5);
        }
    }
}
