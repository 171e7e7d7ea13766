// The slice coder of one slice group: slice headers, transform and
// quantisation of every macroblock, the intra/inter re-decision, skipping,
// the macroblock and block codes, and the reconstruction.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitstream/bit_writer.h"
#include "bitstream/coding_state.h"
#include "bitstream/macroblock.h"
#include "bitstream/mb_header.h"
#include "bitstream/picture_coding.h"
#include "bitstream/qscale.h"
#include "bitstream/vlc_tables.h"
#include "kernels/kernel_table.h"
#include "records/mb_info.h"

namespace {

constexpr uint32_t SLICE_START_CODE = 0x101;
constexpr int32_t SLICE_EXTENSION_HEIGHT = 2800;

uint32_t bit_length(uint32_t v)
{
    uint32_t n = 0;
    for (; v; v >>= 1) ++n;
    return n;
}

// The local coding state that follows the decoder's through the slice data.
struct slice_state {
    int32_t dc_pred[3];
    mv_predictors pmv;
    uint32_t second_mb_quant;  // quantiser of the previous row's second macroblock

    void reset_dc() { dc_pred[0] = dc_pred[1] = dc_pred[2] = 0; }
    void reset_pmv() { std::memset(pmv, 0, sizeof pmv); }
};

uint32_t luma_level_sum(const int16_t* blocks, int32_t first)
{
    // The four blocks whole, in one loop of fixed length the compiler
    // widens, then the levels before first taken out again.
    uint32_t sum = 0;
    for (int32_t i = 0; i < 4 * 64; ++i) sum += static_cast<uint32_t>(std::abs(blocks[i]));
    for (int32_t b = 0; b < 4; ++b)
        for (int32_t i = 0; i < first; ++i) sum -= static_cast<uint32_t>(std::abs(blocks[64 * b + i]));
    return sum;
}

// Quantises the transformed blocks (and the intra alternative) with q. An
// inter macroblock without a luma level keeps its prediction, as the choice
// would (the alternative never costs less than nothing): its alternative is
// not weighed. Where it is, `later` makes it first when it is not made yet.
void quantise_front(const kernel_table& k, quant_mb_context* quant, int16_t* blocks, int16_t* alt, uint32_t type,
                    uint32_t q, mb_prepared* front, const front_source* later, int32_t col, int32_t row)
{
    front->cbp = k.quant_mb(quant, blocks, type, static_cast<int32_t>(q));
    if (!front->alternative) return;
    front->inter_cost = luma_level_sum(blocks, 0);
    if (front->inter_cost == 0) {
        front->alternative = 0;
        return;
    }
    if (later) transform_alternative(*later, col, row, alt);
    k.quant_mb(quant, alt, MB_INTRA, static_cast<int32_t>(q));
    front->intra_ac_cost = luma_level_sum(alt, 1);
}

// Clears the levels of every block from scan position `limit` on; returns
// the coded-block pattern bits of the blocks that still hold a level.
uint32_t drop_high_frequencies(int16_t* blocks, int32_t count, const uint8_t* scan, uint32_t limit)
{
    uint32_t kept = 0;
    for (int32_t b = 0; b < count; ++b) {
        int16_t* block = blocks + 64 * b;
        for (uint32_t k = limit; k < 64; ++k) block[scan[k]] = 0;
        for (uint32_t k = 0; k < limit; ++k)
            if (block[scan[k]] != 0) {
                kept |= 1u << (count - 1 - b);
                break;
            }
    }
    return kept;
}

// Whether macroblock `index` is one of the evenly spread share (1/65536)
// that clears more scan positions.
bool takes_more_dropped(uint32_t share, int32_t index)
{
    const uint64_t i = uint64_t(index);
    return share != 0 && ((i + 1) * share >> 16) > (i * share >> 16);
}

void reconstruct(slice_thread_ctx* g, const int16_t* blocks, uint8_t* const recon[3], const mb_location& at,
                 const mb_info* mb, bool intra)
{
    const kernel_table& k = *g->inputs->kernels;
    const int32_t L = at.luma_stride, K = at.chroma_stride;
    const bool field = mb->dct_type == 1;
    const bool chroma_422 = g->blocks_per_mb == 8;
    uint8_t* Y = recon[0] + at.luma_offset;
    uint8_t* Cb = recon[1] + at.chroma_offset;
    uint8_t* Cr = recon[2] + at.chroma_offset;

    // Destination and prediction of every block, in the layout of its DCT.
    struct place {
        uint8_t* dst;
        int32_t stride;
        const uint8_t* pred;
        int32_t pred_stride;
    } places[8];
    const int32_t ls = field ? 2 * L : L, ps = field ? 32 : 16;
    const int32_t lower = field ? L : 8 * L, plower = field ? 16 : 128;
    places[0] = {Y, ls, at.pred[0], ps};
    places[1] = {Y + 8, ls, at.pred[0] + 8, ps};
    places[2] = {Y + lower, ls, at.pred[0] + plower, ps};
    places[3] = {Y + lower + 8, ls, at.pred[0] + plower + 8, ps};
    if (!chroma_422) {
        places[4] = {Cb, K, at.pred[1], 8};
        places[5] = {Cr, K, at.pred[2], 8};
    } else {
        const int32_t cs = field ? 2 * K : K, cps = field ? 16 : 8;
        const int32_t clower = field ? K : 8 * K, cplower = field ? 8 : 64;
        places[4] = {Cb, cs, at.pred[1], cps};
        places[5] = {Cr, cs, at.pred[2], cps};
        places[6] = {Cb + clower, cs, at.pred[1] + cplower, cps};
        places[7] = {Cr + clower, cs, at.pred[2] + cplower, cps};
    }
    for (int32_t b = 0; b < g->blocks_per_mb; ++b) {
        if (intra)
            k.recon_intra(places[b].dst, places[b].stride, blocks + 64 * b);
        else
            k.recon_add(places[b].pred, places[b].pred_stride, places[b].dst, places[b].stride, blocks + 64 * b);
    }
}

}  // namespace

bool intra_alternative_wins(uint32_t inter_cost, uint32_t intra_ac_cost, const int16_t luma_dc[4],
                            int32_t luma_dc_pred)
{
    uint32_t intra_cost = intra_ac_cost;
    int32_t previous = luma_dc_pred;
    for (int32_t b = 0; b < 4; ++b) {
        intra_cost += bit_length(static_cast<uint32_t>(std::abs(luma_dc[b] - previous)));
        previous = luma_dc[b];
    }
    return 5 * inter_cost > 4 * intra_cost;
}

namespace {

uint32_t smoothed_quantiser(uint32_t q, uint32_t neighbour, int32_t q_scale_type)
{
    if (neighbour >= q) return q;
    return legal_quantiser_scale((q + neighbour) >> 1, q_scale_type);
}

}  // namespace

void put_slice_header(bit_writer* w, int32_t row, uint32_t quantiser_scale, int32_t q_scale_type, uint32_t mpeg2_flag,
                      int32_t vertical_size)
{
    if (mpeg2_flag && vertical_size > SLICE_EXTENSION_HEIGHT) {
        w->start_code(w, SLICE_START_CODE + static_cast<uint32_t>(row & 127), nullptr);
        bw_put_bits(w, static_cast<uint32_t>(row >> 7), 3);
    } else {
        w->start_code(w, SLICE_START_CODE + static_cast<uint32_t>(row), nullptr);
    }
    bw_put_bits(w, quantiser_scale_code(quantiser_scale, q_scale_type), 5);
    bw_put_bits(w, 0, 1);  // extra_bit_slice
}

namespace {

// The group's rows in coding order: each macroblock's front (made here, or
// with prepared taken from the picture's prepared fronts), the quantiser, the
// intra/inter re-decision, skipping, the codes and the reconstruction.
int32_t code_rows(slice_thread_ctx* g, bool prepared)
{
    const slice_picture_inputs& in = *g->inputs;
    const kernel_table& k = *in.kernels;
    bit_writer* w = g->writer;
    mb_info* records = in.records;
    uint8_t* const* recon = in.recon;
    const int32_t blocks_per_mb = g->blocks_per_mb;
    const uint32_t all_blocks = (1u << blocks_per_mb) - 1u;
    const uint16_t* intra_matrix = in.intra_matrix;
    const uint16_t* non_intra_matrix = in.non_intra_matrix;
    const bool p_picture = g->picture_coding_type == 2;
    const bool b_picture = g->picture_coding_type == 3;
    picture_coding_state& pc = *in.coding;

    alignas(32) int16_t block_set[12 * 64];
    alignas(32) int16_t alt_set[12 * 64];
    mb_prepared own_front{};
    const front_source own_source{in.kernels,       in.fdct_blocks, in.source,      in.records,
                                  in.pred_planes,   in.me_level,    g->luma_stride, g->chroma_stride,
                                  g->blocks_per_mb, g->mb_width};
    slice_state st{};
    st.second_mb_quant = g->entry_second_mb_quant;
    st.dc_pred[0] = g->entry_dc_pred;
    g->first_choice.weighed = 0;
    g->address_increment = 1;
    bool copying = false;  // the macroblock before was written as a copy

    for (int32_t row = g->first_row; row < g->end_row; ++row) {
        for (int32_t col = 0; col < g->mb_width; ++col) {
            const int32_t index = row * g->mb_width + col;
            mb_info* mb = &records[index];
            g->current_mb = mb;
            if (mb->quantiser_scale == copy_mb_quant) {
                put_copy_mb(g, col, row, mb, !copying);
                copying = true;
                continue;
            }
            copying = false;
            const bool first = col == 0, last = col == g->mb_width - 1;
            uint32_t type = mb->macroblock_type;

            int16_t* blocks = block_set;
            int16_t* alt = alt_set;
            mb_prepared* front = &own_front;
            if (prepared) {
                blocks = prepared_blocks_of(pc, index);
                alt = blocks + 64 * blocks_per_mb;
                front = &pc.prepared[index];
            } else {
                transform_front(own_source, col, row, blocks, alt, &front->alternative, false);
            }
            uint32_t q = legal_quantiser_scale(mb->quantiser_scale, g->q_scale_type);
            if (first) q = smoothed_quantiser(q, st.second_mb_quant, g->q_scale_type);
            if (last) q = smoothed_quantiser(q, g->current_quant, g->q_scale_type);
            mb->quantiser_scale = static_cast<uint16_t>(q);
            quantise_front(k, &g->quant, blocks, alt, type, q, front, prepared ? nullptr : &own_source, col, row);
            uint32_t cbp = front->cbp;

            bool take_intra = false;
            if (front->alternative) {
                const int16_t luma_dc[4] = {alt[0], alt[64], alt[128], alt[192]};
                take_intra = intra_alternative_wins(front->inter_cost, front->intra_ac_cost, luma_dc, st.dc_pred[0]);
                if (first && row == g->first_row) {
                    g->first_choice = {1, take_intra ? 1u : 0u, front->inter_cost, front->intra_ac_cost, {}};
                    std::memcpy(g->first_choice.luma_dc, luma_dc, sizeof luma_dc);
                }
            }
            if (take_intra) {
                type = (type & ~(MB_FORWARD | MB_BACKWARD | MB_PATTERN | MB_QUANT)) | MB_INTRA;
                std::memset(mb->PMV, 0, sizeof mb->PMV);
                blocks = alt;
                cbp = 0;
            }
            const uint32_t dropped = takes_more_dropped(g->more_dropped_share, index) ? g->more_dropped_scan_positions
                                                                                       : g->dropped_scan_positions;
            if (dropped != 0) {
                const uint8_t* scan = in.alternate_scan ? alternate_scan : zigzag_scan;
                cbp &= drop_high_frequencies(blocks, blocks_per_mb, scan, 64 - dropped);
            }

            if (bw_reserve(w, MB_RESERVE_BYTES)) {
                in.sinks.err_printf("V007:Unable to write picture data to the output file");
                std::fputs("putpick:No Free bytes in OutputStream\n", stdout);
                g->failed = 1;
                return 0;
            }

            if (g->intra_only_flag || (first && (row == g->first_row || g->mpeg2_flag))) {
                g->current_quant = q;
                put_slice_header(w, row, q, g->q_scale_type, static_cast<uint32_t>(g->mpeg2_flag), g->vertical_size);
                st.reset_dc();
                st.reset_pmv();
                g->address_increment = static_cast<uint32_t>(col + 1);
            }
            if (col == 1) st.second_mb_quant = q;

            const bool intra = (type & MB_INTRA) != 0;
            if (intra) {
                cbp = all_blocks;
                if (q != g->current_quant) {
                    type |= MB_QUANT;
                    g->current_quant = q;
                }
            } else if (cbp != 0) {
                type |= MB_PATTERN;
                if (q != g->current_quant) {
                    type |= MB_QUANT;
                    g->current_quant = q;
                }
            }
            mb->coded_block_pattern = static_cast<uint16_t>(cbp);

            bool skipped = false;
            if (!first && !last && cbp == 0) {
                if (p_picture && !(type & MB_FORWARD)) {
                    skipped = true;
                    st.reset_pmv();
                    st.reset_dc();
                } else if (b_picture && mb->motion_type == 2) {
                    const uint32_t previous = records[index - 1].macroblock_type;
                    const bool same_directions = (type & (MB_FORWARD | MB_BACKWARD)) ==
                                                 (previous & (MB_FORWARD | MB_BACKWARD));
                    const bool forward_same = !(type & MB_FORWARD) ||
                                              (mb->PMV[0][0][0] == st.pmv[0][0][0] && mb->PMV[0][0][1] == st.pmv[0][0][1]);
                    const bool backward_same = !(type & MB_BACKWARD) ||
                                               (mb->PMV[0][1][0] == st.pmv[0][1][0] && mb->PMV[0][1][1] == st.pmv[0][1][1]);
                    skipped = same_directions && forward_same && backward_same && (type & MB_INTRA) == 0 &&
                              (type & (MB_FORWARD | MB_BACKWARD)) != 0;
                }
            }

            if (skipped) {
                mb->mb_flags = MB_FLAG_SKIPPED;
                ++g->address_increment;
            } else {
                mb->mb_flags = 0;
                if (p_picture && cbp == 0 && !(type & (MB_FORWARD | MB_INTRA))) {
                    // Predicted without motion: sent as a forward frame vector of zero.
                    type |= MB_FORWARD;
                    mb->motion_type = 2;
                    mb->PMV[0][0][0] = mb->PMV[0][0][1] = 0;
                }
                put_mb_header(g, type, q, cbp, st.pmv);
                g->address_increment = 1;
                if (intra) {
                    for (int32_t b = 0; b < 4; ++b) {
                        const int32_t dc = blocks[64 * b];
                        k.code_intra_block(&k, blocks + 64 * b, w, dc - st.dc_pred[0], 0);
                        st.dc_pred[0] = dc;
                    }
                    for (int32_t b = 4; b < blocks_per_mb; b += 2) {
                        const int32_t dc_cb = blocks[64 * b], dc_cr = blocks[64 * (b + 1)];
                        k.code_intra_block(&k, blocks + 64 * b, w, dc_cb - st.dc_pred[1], 1);
                        k.code_intra_block(&k, blocks + 64 * (b + 1), w, dc_cr - st.dc_pred[2], 2);
                        st.dc_pred[1] = dc_cb;
                        st.dc_pred[2] = dc_cr;
                    }
                    if (g->reconstruction_needed) {
                        k.iquant_intra_mb(blocks, blocks_per_mb, static_cast<uint32_t>(g->intra_dc_precision),
                                          intra_matrix, static_cast<uint16_t>(q));
                        for (int32_t b = 0; b < blocks_per_mb; ++b) k.idct(blocks + 64 * b);
                    }
                    st.reset_pmv();
                } else {
                    for (int32_t b = 0; b < blocks_per_mb; ++b)
                        if (cbp & (1u << (blocks_per_mb - 1 - b))) k.code_inter_block(&k, blocks + 64 * b, w);
                    if (g->reconstruction_needed) {
                        k.iquant_inter_mb(blocks, blocks_per_mb, non_intra_matrix, static_cast<uint16_t>(q));
                        for (int32_t b = 0; b < blocks_per_mb; ++b) {
                            if (cbp & (1u << (blocks_per_mb - 1 - b)))
                                k.idct(blocks + 64 * b);
                            else
                                blocks[64 * b + 63] = 0;
                        }
                    }
                    st.reset_dc();
                    if (p_picture && !(type & MB_FORWARD)) st.reset_pmv();
                }
            }
            mb->macroblock_type = static_cast<uint8_t>(type);

            if (g->reconstruction_needed) {
                const mb_location at =
                    locate_mb(in.pred_planes, g->luma_stride, g->chroma_stride, blocks_per_mb, 16 * col, 16 * row, index);
                reconstruct(g, blocks, recon, at, mb, intra);
            }
        }
    }
    g->exit_dc_pred = st.dc_pred[0];
    bw_align(w);
    return 0;
}

}  // namespace

int32_t putpick(slice_thread_ctx* g)
{
    return code_rows(g, false);
}

int32_t putpick_prepared(slice_thread_ctx* g)
{
    return code_rows(g, true);
}

