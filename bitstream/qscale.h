// quantiser_scale values and their codes for both q_scale_types: the linear
// scale (2 to 62 in steps of 2) and the non-linear scale of Table 7-6 (whose
// two tables the forward quantiser shares).
#pragma once

#include <cstdint>

#include "kernels/quant_tables.h"

inline constexpr uint32_t LARGEST_LINEAR_QUANTISER = 62;
inline constexpr uint32_t LARGEST_NON_LINEAR_QUANTISER = 112;

// quantiser_scale_code for a quantiser_scale.
inline uint32_t quantiser_scale_code(uint32_t q, int32_t q_scale_type)
{
    if (q_scale_type) return qscale_code_tab[q > 112 ? 112 : q];
    return (q >> 1) & 31;
}

// quantiser_scale of a quantiser_scale_code (1 to 31).
inline uint32_t quantiser_scale_of_code(uint32_t code, int32_t q_scale_type)
{
    return q_scale_type ? nonlinear_qscale_tab[code & 31] : 2 * (code & 31);
}

// The legal quantiser_scale that a value is coded as: the value the header's
// code stands for, within the scale's range.
inline uint32_t legal_quantiser_scale(uint32_t q, int32_t q_scale_type)
{
    uint32_t code = quantiser_scale_code(q, q_scale_type);
    if (code < 1) code = 1;
    return quantiser_scale_of_code(code, q_scale_type);
}

// The re-encode step: the smallest legal quantiser_scale at least 2 (linear)
// or 4 (non-linear) above q, at most the scale's largest value.
inline uint32_t raised_quantiser_scale(uint32_t q, int32_t q_scale_type)
{
    if (!q_scale_type) {
        const uint32_t raised = legal_quantiser_scale(q, 0) + 2;
        return raised > LARGEST_LINEAR_QUANTISER ? LARGEST_LINEAR_QUANTISER : raised;
    }
    const uint32_t wanted = q + 4;
    for (uint32_t code = 1; code < 32; ++code)
        if (nonlinear_qscale_tab[code] >= wanted) return nonlinear_qscale_tab[code];
    return LARGEST_NON_LINEAR_QUANTISER;
}
