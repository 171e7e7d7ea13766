/*
 * Quantises a macroblock in place with the block functions the caller passes, using one table row
 * for all its blocks.
 */
#include "kernels/quant.h"
#include "kernels/quant_tables.h"

uint32_t quant_mb_with(quant_mb_context* ctx, int16_t* blocks, uint32_t mb_type, int32_t q, int32_t syntax,
                       quant_intra_block_fn intra_block, quant_inter_block_fn inter_block)
{
    const int k = quant_row_for(q, ctx->q_scale_type);
    const bool intra = (mb_type & 1) != 0;
    uint32_t cbp = 0;
    for (int b = 0; b < ctx->block_count; ++b) {
        int16_t* block = blocks + 64 * b;
        if (intra) {
            intra_block(block, block, ctx->intra_dc_precision, syntax, ctx->tables->intra_recip[k],
                        ctx->tables->intra_bias[k]);
        } else {
            // Earlier blocks move up: of six blocks, block 0 alone gives 32, block 5 alone gives
            // 1.
            cbp = (cbp << 1) | static_cast<uint32_t>(inter_block(block, block, syntax, ctx->tables->inter_recip[k]));
        }
        if (ctx->prefetch) {
            __builtin_prefetch(*ctx->prefetch);
            // Advances the cursor in the context itself, so a later call continues from here.
            ++ctx->prefetch;
        }
    }
    return intra ? 0 : cbp;
}
