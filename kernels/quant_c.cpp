/*
 * Quantises one coefficient at a time in plain integer arithmetic. The macroblock entries hand
 * their syntax and the two block quantisers to quant_mb_with, which calls one of them back for
 * each block.
 */
#include "kernels/int16_arith.h"
#include "kernels/quant.h"

namespace {

// Truncates the magnitude, then restores the sign: coefficient -100, offset 4, bias 0 and recip
// 6554 give 96 * 6554 >> 16 = 9, hence -9.
int16_t quantise(int16_t coefficient, int16_t offset, uint32_t bias, uint32_t recip, int32_t limit)
{
    const int32_t v = sat16(int32_t{coefficient} + offset);
    uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v) + bias;
    // Keeps the product within 32 bits: 65535 * 65535 is still below 2^32.
    if (magnitude > 65535) magnitude = 65535;
    uint32_t m = (magnitude * recip) >> 16;
    if (m > static_cast<uint32_t>(limit)) m = static_cast<uint32_t>(limit);
    return static_cast<int16_t>(v < 0 ? -static_cast<int32_t>(m) : static_cast<int32_t>(m));
}

}  // namespace

int32_t quant_intra_block_c(const int16_t* in, int16_t* out, uint32_t intra_dc_precision, int32_t syntax,
                            const uint16_t* recip, const uint16_t* bias)
{
    const int32_t limit = quant_level_limit(syntax);
    const int16_t dc = quant_intra_dc(in[0], intra_dc_precision);
    for (int i = 1; i < 64; ++i) out[i] = quantise(in[i], quant_offsets[i], bias[i], recip[i], limit);
    out[0] = dc;
    return 1;
}

int32_t quant_inter_block_c(const int16_t* in, int16_t* out, int32_t syntax, const uint16_t* recip)
{
    const int32_t limit = quant_level_limit(syntax);
    int32_t coded = 0;
    // Position 0 is quantised like the rest here, so a lone nonzero level there also marks the
    // block as coded.
    for (int i = 0; i < 64; ++i) {
        out[i] = quantise(in[i], quant_offsets[i], 0, recip[i], limit);
        coded |= out[i] != 0;
    }
    return coded;
}

uint32_t quant_mb_mpeg1_c(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q)
{
    return quant_mb_with(ctx, blocks, mb_type, q, QUANT_SYNTAX_MPEG1, quant_intra_block_c, quant_inter_block_c);
}

uint32_t quant_mb_mpeg2_c(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q)
{
    return quant_mb_with(ctx, blocks, mb_type, q, QUANT_SYNTAX_MPEG2, quant_intra_block_c, quant_inter_block_c);
}
