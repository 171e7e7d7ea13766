// Quantiser values and the forward quantiser's reciprocal tables.
#pragma once

#include <array>
#include <cstdint>

// Every quantiser_scale value of the linear and non-linear scales:
// 1..8, 10..64 step 2, 72..112 step 8. One table row per value.
inline constexpr int QUANT_VALUE_COUNT = 42;
inline constexpr std::array<uint8_t, QUANT_VALUE_COUNT> quant_values = [] {
    std::array<uint8_t, QUANT_VALUE_COUNT> v{};
    int n = 0;
    for (int q = 1; q <= 8; ++q) v[n++] = static_cast<uint8_t>(q);
    for (int q = 10; q <= 64; q += 2) v[n++] = static_cast<uint8_t>(q);
    for (int q = 72; q <= 112; q += 8) v[n++] = static_cast<uint8_t>(q);
    return v;
}();

// Non-linear quantiser_scale by quantiser_scale_code (ISO/IEC 13818-2
// Table 7-6, q_scale_type 1); code 0 is forbidden and holds 0.
inline constexpr uint8_t nonlinear_qscale_tab[32] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
    24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112,
};

// quantiser_scale value (0..112) to its non-linear quantiser_scale_code;
// values between table entries take the code whose range holds them.
inline constexpr std::array<uint8_t, 113> qscale_code_tab = [] {
    // Last value of each code's range, codes 1 to 31.
    constexpr uint8_t range_end[32] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  11, 13, 15, 17, 19,  21,  23,
                                       26, 29, 33, 37, 41, 45, 49, 53, 60, 67, 75, 83, 90, 100, 107, 112};
    std::array<uint8_t, 113> t{};
    int code = 0;
    for (int v = 0; v <= 112; ++v) {
        while (v > range_end[code]) ++code;
        t[v] = static_cast<uint8_t>(code);
    }
    return t;
}();

// Table row of a quantiser value (one of quant_values).
constexpr int quant_value_index(int value)
{
    if (value <= 8) return value - 1;
    if (value <= 64) return 8 + (value - 10) / 2;
    return 36 + (value - 72) / 8;
}

// Row used by the forward quantiser for the macroblock quantiser q.
// Linear scale: the even value 2 * floor(q / 2), within 2..62. Non-linear
// scale: the table value of q's code (code 0 selects the row of value 1).
constexpr int quant_row_for(int32_t q, uint32_t q_scale_type)
{
    if (q_scale_type == 0) {
        int even = 2 * (q / 2);
        even = even < 2 ? 2 : (even > 62 ? 62 : even);
        return quant_value_index(even);
    }
    const int v = q < 0 ? 0 : (q > 112 ? 112 : q);
    const int code = qscale_code_tab[v];
    return quant_value_index(code == 0 ? 1 : nonlinear_qscale_tab[code]);
}

// The reciprocal tables of one encoder, built from its two matrices:
// intra reciprocal and rounding bias, non-intra reciprocal; rows by
// quantiser value, raster coefficient order.
struct alignas(16) quant_tables {
    uint16_t intra_recip[QUANT_VALUE_COUNT][64];
    uint16_t intra_bias[QUANT_VALUE_COUNT][64];
    uint16_t inter_recip[QUANT_VALUE_COUNT][64];
};

// Builds the tables. Entries are exact up to 65535 and saturate there (the
// quantisers multiply them as unsigned 16-bit values).
void init_quant_tables(quant_tables* tables, const uint16_t* intra_matrix, const uint16_t* non_intra_matrix);
