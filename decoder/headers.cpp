// Sequence, GOP, picture, extension and slice headers. Values that would
// index, shift or size out of range are refused through parse_error; the
// sizes and the chroma format stay those the decoder was sized for.
#include "decoder/decoder_internal.h"
#include "bitstream/vlc_tables.h"
#include "kernels/quant_tables.h"
#include "records/start_codes.h"
#include "settings/presets.h"

namespace {

// The k-th byte read lands at zigzag_scan[k], so the stored matrix is indexed by coefficient
// position, not by transmission order. Each call takes 512 bits, so it must run only after the
// load flag was read as 1.
void load_matrix(video_decoder* d, int32_t matrix[64])
{
    for (int k = 0; k < 64; ++k) matrix[zigzag_scan[k]] = int32_t(bits_read(&d->bit_reader, 8));
}

void copy_matrix(int32_t to[64], const int32_t from[64])
{
    for (int i = 0; i < 64; ++i) to[i] = from[i];
}

// Setting mpeg2_syntax switches quantiser_scale_of and parse_slice_header to their MPEG-2 rules.
// parse_sequence_header clears it, so a sequence without this extension is read as MPEG-1. The
// fields after the size extensions stay unread; picture_loop goes on to the next start code.
void parse_sequence_extension(video_decoder* d)
{
    dec_bit_reader* r = &d->bit_reader;
    d->mpeg2_syntax = 1;
    bits_skip(r, 8);  // profile_and_level_indication
    const uint32_t progressive_sequence = bits_read1(r);
    const uint32_t chroma_format = bits_read(r, 2);
    bits_skip(r, 4);  // horizontal and vertical size extensions
    // The decoder keeps the layout it was sized for; a sequence that says
    // otherwise is not this decoder's to reconstruct.
    if (chroma_format != d->sized_chroma_format || progressive_sequence != d->sized_progressive_sequence)
        decoder_fault(d, "sequence extension: chroma_format or progressive_sequence differs from the sequence's");
}

// The order matters: a new luma matrix also replaces its chroma counterpart, and only then may the
// last two flags load separate chroma matrices. Copying after those loads would overwrite them.
void parse_quant_matrix_extension(video_decoder* d)
{
    dec_bit_reader* r = &d->bit_reader;
    if (bits_read1(r)) {
        load_matrix(d, d->intra_matrix);
        copy_matrix(d->chroma_intra_matrix, d->intra_matrix);
    }
    if (bits_read1(r)) {
        load_matrix(d, d->non_intra_matrix);
        copy_matrix(d->chroma_non_intra_matrix, d->non_intra_matrix);
    }
    if (bits_read1(r)) load_matrix(d, d->chroma_intra_matrix);
    if (bits_read1(r)) load_matrix(d, d->chroma_non_intra_matrix);
}

void parse_picture_coding_extension(video_decoder* d)
{
    dec_bit_reader* r = &d->bit_reader;
    for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t) d->f_code[s][t] = bits_read(r, 4);
    d->intra_dc_precision = bits_read(r, 2);
    d->picture_structure = bits_read(r, 2);
    d->top_field_first = bits_read1(r);
    d->frame_pred_frame_dct = bits_read1(r);
    d->concealment_motion_vectors = bits_read1(r);
    d->q_scale_type = bits_read1(r);
    d->intra_vlc_format = bits_read1(r);
    d->alternate_scan = bits_read1(r);
    if (d->picture_structure == 0) {
        // Reserved: read as a frame so that nothing is sized from it.
        d->picture_structure = PICTURE_FRAME;
        decoder_fault(d, "picture coding extension: picture_structure 0");
    }
    // Codes 1 to 9 are usable and 15 marks a direction without vectors, so 0 and 10 to 14 are
    // refused here. The r_size limit in read_motion_vector stops a macroblock that still uses a
    // direction coded 15.
    for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t)
            if (d->f_code[s][t] == 0 || (d->f_code[s][t] > 9 && d->f_code[s][t] < 15))
                decoder_fault(d, "picture coding extension: f_code out of range");
}

}  // namespace

void parse_sequence_header(video_decoder* d)
{
    dec_bit_reader* r = &d->bit_reader;
    d->p_pictures_since_i = 0;
    // horizontal_size_value, vertical_size_value: the decoder's sizes stay
    // those it was sized for.
    bits_skip(r, 24);
    bits_skip(r, 8);   // aspect_ratio_information, frame_rate_code
    bits_skip(r, 18);  // bit_rate_value
    bits_skip(r, 12);  // marker_bit, vbv_buffer_size_value, constrained_parameters_flag
    if (bits_read1(r))
        load_matrix(d, d->intra_matrix);
    else
        for (int i = 0; i < 64; ++i) d->intra_matrix[i] = default_intra_quantiser_matrix[i];
    if (bits_read1(r))
        load_matrix(d, d->non_intra_matrix);
    else
        for (int i = 0; i < 64; ++i) d->non_intra_matrix[i] = 16;
    copy_matrix(d->chroma_intra_matrix, d->intra_matrix);
    copy_matrix(d->chroma_non_intra_matrix, d->non_intra_matrix);
    // These are the MPEG-1 settings, needed because MPEG-1 has no picture coding extension to
    // supply them. In MPEG-2 the extensions that follow overwrite them.
    d->mpeg2_syntax = 0;
    d->picture_structure = PICTURE_FRAME;
    d->frame_pred_frame_dct = 1;
    // Drops a half-finished field pair, so the next picture header counts as a first field and
    // rotates the stores.
    d->second_field = 0;
}

// With the P count back at zero, references_present consults closed_gop and broken_link for B
// pictures until the next P picture arrives.
void parse_gop_header(video_decoder* d)
{
    dec_bit_reader* r = &d->bit_reader;
    d->p_pictures_since_i = 0;
    bits_skip(r, 25);  // time_code
    d->closed_gop = bits_read1(r);
    d->broken_link = bits_read1(r);
}

void parse_picture_header(video_decoder* d)
{
    dec_bit_reader* r = &d->bit_reader;
    bits_skip(r, 10);  // temporal_reference
    d->picture_coding_type = bits_read(r, 3);
    bits_skip(r, 16);  // vbv_delay
    // Parsing goes on after a fault; picture_start runs straight afterwards and turns parse_error
    // into an undecodable picture.
    if (d->picture_coding_type < 1 || d->picture_coding_type > 4)
        decoder_fault(d, "picture header: picture_coding_type out of range");
    if (d->picture_coding_type == 2 || d->picture_coding_type == 3) {
        d->full_pel_forward_vector = bits_read1(r);
        d->forward_f_code = bits_read(r, 3);
        if (d->forward_f_code == 0) decoder_fault(d, "picture header: forward_f_code 0");
    }
    if (d->picture_coding_type == 3) {
        d->full_pel_backward_vector = bits_read1(r);
        d->backward_f_code = bits_read(r, 3);
        if (d->backward_f_code == 0) decoder_fault(d, "picture header: backward_f_code 0");
    }
}

void parse_extension(video_decoder* d)
{
    switch (bits_read(&d->bit_reader, 4)) {
    case SEQUENCE_EXTENSION_ID: parse_sequence_extension(d); break;
    case QUANT_MATRIX_EXTENSION_ID: parse_quant_matrix_extension(d); break;
    case PICTURE_CODING_EXTENSION_ID: parse_picture_coding_extension(d); break;
    default: break;  // display, copyright and scalable extensions: nothing is stored
    }
}

// Code 10 gives 10 in MPEG-1, 20 on the linear MPEG-2 scale, and table entry 10 on the nonlinear
// one.
int32_t quantiser_scale_of(const video_decoder* d, uint32_t code)
{
    if (!d->mpeg2_syntax) return int32_t(code);
    return d->q_scale_type ? nonlinear_qscale_tab[code & 31] : int32_t(2 * code);
}

uint32_t parse_slice_header(video_decoder* d)
{
    dec_bit_reader* r = &d->bit_reader;
    uint32_t extension = 0;
    // Slice start codes name rows 1 to 175, enough for 175 * 16 = 2800 lines. Taller MPEG-2
    // pictures send three more bits, which picture_loop counts in steps of 128 rows.
    if (d->mpeg2_syntax == 1 && d->vertical_size > 2800) extension = bits_read(r, 3);
    const uint32_t code = bits_read(r, 5);
    if (code == 0) decoder_fault(d, "slice header: quantiser_scale_code 0");
    d->quantiser_scale = quantiser_scale_of(d, code);
    // A 1 bit announces one more byte of extra information and a 0 bit ends the list. The guard
    // and the exhausted test bound the loop on damaged data.
    for (int guard = 0; bits_read1(r) && guard < 4096 && !r->exhausted; ++guard) bits_skip(r, 8);
    return extension;
}
