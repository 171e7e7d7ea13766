// Pictures and macroblocks coded as copies of a reference picture.
#include <cstring>

#include "bitstream/bit_writer.h"
#include "bitstream/coding_state.h"
#include "bitstream/coefficients.h"
#include "bitstream/headers.h"
#include "bitstream/mb_header.h"
#include "bitstream/picture_coding.h"
#include "kernels/kernel_table.h"
#include "records/coding_view.h"
#include "records/mb_info.h"
#include "records/picture_params.h"
#include "records/plane_set.h"
#include "records/sequence_state.h"
#include "settings/working_settings.h"

namespace {

// The slice quantiser of copied pictures and macroblocks.
constexpr uint32_t COPY_QUANTISER = 8;

}  // namespace

bool b_copy_takes_backward(const coding_view& view)
{
    // A B picture before a closed GOP's I picture has no forward reference
    // inside its GOP: it copies the backward one wherever it stands.
    if (view.picture->me_coding_type == PICTURE_B_BACKWARD_ONLY) return true;
    const int32_t M = view.sequence->p_frame_distance > 0 ? view.sequence->p_frame_distance : 1;
    const int32_t position = ((view.picture->display_number - view.picture->last_i_number + M) % M + M) % M;
    return position >= 2;
}

void copy_reference(const coding_view& view, const plane_set& ref, uint8_t* const recon[3], int32_t first_mb_row)
{
    const encoder_geometry& g = *view.geometry;
    const bool chroma_422 = view.settings->chroma_format == 2;
    const int32_t first_line = 16 * first_mb_row;
    const int32_t chroma_first = chroma_422 ? first_line : first_line / 2;
    const int32_t chroma_end = chroma_422 ? g.picture_height : g.picture_height / 2;
    const auto copy_lines = [](uint8_t* to, const uint8_t* from, int32_t stride, int32_t first, int32_t end) {
        if (to != from && end > first)
            std::memcpy(to + int64_t(first) * stride, from + int64_t(first) * stride,
                        static_cast<size_t>(end - first) * static_cast<size_t>(stride));
    };
    copy_lines(recon[0], ref.recon[0], g.picture_stride, first_line, g.picture_height);
    copy_lines(recon[1], ref.recon[1], g.chroma_picture_stride, chroma_first, chroma_end);
    copy_lines(recon[2], ref.recon[2], g.chroma_picture_stride, chroma_first, chroma_end);
}

int32_t put_skipped_picture(bit_writer* w, const coding_view& view, kernel_table& kernels, mb_info* records,
                            unit_marks& marks)
{
    const picture_params& p = *view.picture;
    if (bw_reserve(w, PICTURE_HEADER_RESERVE_BYTES)) {
        view.sinks.err_printf("V008:Unable to write a skipped picture header to the output file");
        return 0;
    }
    select_block_coders(kernels, view.mpeg2_flag, p);
    marks.picture_header_mark = put_pict_hdr(w, view);
    bw_align(w);
    marks.picture_data_mark = static_cast<uint32_t>(w->bit_count / 8);

    const encoder_geometry& g = *view.geometry;
    const bool b_picture = p.picture_coding_type == 3;
    mv_predictors pmv{};
    uint32_t increment = 1;
    for (int32_t row = 0; row < g.picture_mb_rows; ++row) {
        for (int32_t col = 0; col < g.mb_width; ++col) {
            mb_info* mb = &records[row * g.mb_width + col];
            if (bw_reserve(w, COPY_MB_RESERVE_BYTES)) {
                view.sinks.err_printf("V009:Unable to write skipped picture data to the output file");
                return 0;
            }
            if (col == 0 && (row == 0 || view.mpeg2_flag)) {
                put_slice_header(w, row, COPY_QUANTISER, p.q_scale_type, view.mpeg2_flag, view.settings->vertical_size);
                increment = 1;
                std::memset(pmv, 0, sizeof pmv);
            }
            mb->coded_block_pattern = 0;
            uint32_t type = mb->macroblock_type;
            bool skipped = false;
            if (col != 0 && col != g.mb_width - 1) {
                if (!b_picture && !(type & MB_FORWARD)) {
                    skipped = true;
                    std::memset(pmv, 0, sizeof pmv);
                } else if (b_picture && mb->motion_type == 2) {
                    const uint32_t previous = records[row * g.mb_width + col - 1].macroblock_type;
                    const uint32_t directions = MB_FORWARD | MB_BACKWARD;
                    skipped = (type & directions) == (previous & directions) && (type & directions) != 0 &&
                              (!(type & MB_FORWARD) ||
                               (mb->PMV[0][0][0] == pmv[0][0][0] && mb->PMV[0][0][1] == pmv[0][0][1])) &&
                              (!(type & MB_BACKWARD) ||
                               (mb->PMV[0][1][0] == pmv[0][1][0] && mb->PMV[0][1][1] == pmv[0][1][1]));
                }
            }
            if (skipped) {
                mb->mb_flags = MB_FLAG_SKIPPED;
                ++increment;
            } else {
                mb->mb_flags = 0;
                if (!b_picture) type |= MB_FORWARD;
                put_mb_header_main(w, view, increment, type, mb, COPY_QUANTISER, 0, pmv);
                if (type & MB_INTRA) std::memset(pmv, 0, sizeof pmv);
                increment = 1;
            }
            mb->macroblock_type = static_cast<uint8_t>(type);
        }
    }
    bw_align(w);
    return 1;
}

int32_t put_copy_mb(slice_thread_ctx* g, int32_t column, int32_t row, mb_info* mb, bool opens_slice)
{
    std::memset(mb->PMV, 0, sizeof mb->PMV);
    mb->motion_type = 2;
    mb->quantiser_scale = COPY_QUANTISER;
    mb->coded_block_pattern = 0;
    uint32_t type = MB_FORWARD;
    if (g->picture_coding_type == 3 && g->inputs->copy_takes_backward) type = MB_BACKWARD;
    mb->macroblock_type = static_cast<uint8_t>(type);

    bit_writer* w = g->writer;
    if (bw_reserve(w, COPY_MB_RESERVE_BYTES)) {
        if (!g->failed) g->inputs->sinks.err_printf("V009:Unable to write skipped picture data to the output file");
        g->failed = 1;
        return 0;
    }
    if (column == 0 && (row == g->first_row || g->mpeg2_flag || opens_slice)) {
        put_slice_header(w, row, COPY_QUANTISER, g->q_scale_type, static_cast<uint32_t>(g->mpeg2_flag), g->vertical_size);
        g->current_quant = COPY_QUANTISER;
        g->address_increment = 1;
    }
    if (column != 0 && column != g->mb_width - 1) {
        mb->mb_flags = MB_FLAG_SKIPPED;
        ++g->address_increment;
        return 1;
    }
    mb->mb_flags = 0;
    mv_predictors zero{};
    put_mb_header(g, type, COPY_QUANTISER, 0, zero);
    g->address_increment = 1;
    return 1;
}
