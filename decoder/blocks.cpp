// Coefficient blocks: DC differentials, run/level codes with their escapes,
// inverse quantisation of ISO/IEC 11172-2 (oddification) and ISO/IEC
// 13818-2 (saturation and mismatch control).
#include "decoder/decoder_internal.h"
#include "decoder/vlc_lookup.h"

namespace {

// A size code gives the number of bits that follow, and a clear top bit in those marks a negative
// difference. With size 3, bits 101 give 5, while 010 gives 2 + 1 - 8 = -5.
int32_t read_dc_diff(video_decoder* d, int component_table)
{
    dec_bit_reader* r = &d->bit_reader;
    const dec_vlc_entry e = dec_dc_size_tables[component_table][bits_peek(r, 10)];
    bits_skip(r, e.length);
    const int32_t size = e.value;
    // Size 0 has no further bits; going on would shift by -1 below and by 32 in bits_peek, both
    // undefined.
    if (size == 0) return 0;
    const auto v = int32_t(bits_read(r, size));
    return (v & (1 << (size - 1))) ? v : v + 1 - (1 << size);
}

int component_of(int32_t block_number) { return block_number < 4 ? 0 : ((block_number & 1) ? 2 : 1); }

// The DC predictor after a differential, held in the range a valid stream
// can reach and far beyond, so no sum overflows.
int32_t next_dc(int32_t predictor, int32_t differential)
{
    const int32_t v = predictor + differential;
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

// One coefficient code: run and signed level, or the end of the block.
struct coefficient {
    int32_t run;
    int32_t level;  // signed
    bool end;
    bool invalid;
};

template <bool MPEG2>
coefficient read_coefficient(dec_bit_reader* r, const dct_lookup_table& table)
{
    const uint32_t lookahead = bits_peek(r, 16);
    // Twelve leading zeros begin no code, so they are rejected before the table lookup and without
    // consuming bits.
    if (lookahead < 16) return {0, 0, false, true};
    const dct_lookup_entry& e = dct_lookup(table, lookahead);
    if (e.length == 0) return {0, 0, false, true};
    bits_skip(r, e.length);
    if (e.run == DCT_RUN_EOB) return {0, 0, true, false};
    if (e.run != DCT_RUN_ESCAPE) {
        const int32_t level = e.level;
        return {e.run, bits_read1(r) ? -level : level, false, false};
    }
    const auto run = int32_t(bits_read(r, 6));
    if constexpr (MPEG2) {
        const auto v = int32_t(bits_read(r, 12));
        // Catches 0 and 2048, the two 12-bit values that are not allowed as levels; 4095 becomes
        // -1.
        if ((v & 0x7FF) == 0) return {0, 0, false, true};
        return {run, v >= 2048 ? v - 4096 : v, false, false};
    } else {
        const auto b = int32_t(bits_read(r, 8));
        int32_t level;
        // Levels beyond one signed byte take a second byte: 0 then 200 gives 200, 128 then 56
        // gives -200. As a first byte, 200 means -56.
        if (b == 0)
            level = int32_t(bits_read(r, 8));
        else if (b == 128)
            level = int32_t(bits_read(r, 8)) - 256;
        else
            level = b > 128 ? b - 256 : b;
        return {run, level, false, false};
    }
}

int16_t saturate_mpeg1(int32_t m, bool negative)
{
    // Even magnitudes move one towards zero, 6 to 5, and odd ones stay; 0 is left out because it
    // would become -1.
    if (m != 0) m = (m - 1) | 1;
    if (!negative) return int16_t(m > 2047 ? 2047 : m);
    return int16_t(m > 2048 ? -2048 : -m);
}

int32_t saturate_mpeg2(int32_t v) { return v < -2048 ? -2048 : (v > 2047 ? 2047 : v); }

// The AC loop shared by the four readers; index is the position of the
// first coefficient to read. Returns the sum of the stored coefficients.
template <bool MPEG2, bool INTRA>
int32_t read_coefficients(video_decoder* d, dec_bit_reader* r, const dct_lookup_table& table, const uint8_t* scan,
                          const int32_t* weights, int32_t index, int16_t* block)
{
    const int32_t q = d->quantiser_scale;
    int32_t sum = 0;
    for (;;) {
        const coefficient c = read_coefficient<MPEG2>(r, table);
        if (c.invalid) {
            decoder_fault(d, "block: invalid DCT coefficient code");
            return sum;
        }
        if (c.end) return sum;
        // Positions jumped over by the run are not written, so the block has to arrive zeroed.
        index += c.run;
        // Tested before scan[index] is read, as a run can lead past the 64 entries. After a
        // coefficient at position 63 the index is 64, and just an end-of-block code is then
        // accepted.
        if (index > 63) {
            decoder_fault(d, "block: coefficients beyond the 64th");
            return sum;
        }
        const int32_t j = scan[index];
        const bool negative = c.level < 0;
        const int32_t l = negative ? -c.level : c.level;
        int32_t value;
        if constexpr (MPEG2) {
            // The shift works on the magnitude, so results truncate towards zero. Level 2, weight
            // 16 and scale 4 give 128 >> 4 = 8 for intra and 320 >> 5 = 10 for non-intra.
            const int32_t m = INTRA ? (l * weights[j] * q) >> 4 : ((2 * l + 1) * weights[j] * q) >> 5;
            value = saturate_mpeg2(negative ? -m : m);
        } else {
            const int32_t m = INTRA ? (l * weights[j] * q) >> 3 : ((2 * l + 1) * weights[j] * q) >> 4;
            value = saturate_mpeg1(m, negative);
        }
        block[j] = int16_t(value);
        sum += value;
        ++index;
    }
}

// A non-intra block starts with "1s" for run 0, level 1, or with a table code.
template <bool MPEG2>
int32_t read_inter(video_decoder* d, int32_t block_number, int16_t* block)
{
    // The block is read through a local copy of the reader, which must be stored back at the end
    // or the next block would read the same bits again.
    dec_bit_reader r = d->bit_reader;
    const uint8_t* scan = (MPEG2 && d->alternate_scan) ? alternate_scan : zigzag_scan;
    const int32_t* weights = (MPEG2 && block_number >= 4) ? d->chroma_non_intra_matrix : d->non_intra_matrix;
    int32_t index = 0;
    int32_t sum = 0;
    // A non-intra block cannot start with end of block, so a leading 1 here means level 1; the
    // general table would take 10 as the end.
    if (bits_peek(&r, 1)) {
        const bool negative = bits_peek(&r, 2) & 1;
        bits_skip(&r, 2);
        const int32_t q = d->quantiser_scale;
        int32_t value;
        if constexpr (MPEG2) {
            const int32_t m = (3 * weights[scan[0]] * q) >> 5;
            value = saturate_mpeg2(negative ? -m : m);
        } else {
            value = saturate_mpeg1((3 * weights[scan[0]] * q) >> 4, negative);
        }
        block[scan[0]] = int16_t(value);
        sum = value;
        index = 1;
    }
    sum += read_coefficients<MPEG2, false>(d, &r, dct_lookup_zero, scan, weights, index, block);
    d->bit_reader = r;
    return sum;
}

// Just the parity of the sum matters: an even sum flips the lowest bit of the last coefficient, so
// a block[63] of 0 becomes 1 and a 1 becomes 0.
void mismatch_control(int16_t* block, int32_t sum)
{
    if ((sum & 1) == 0) block[63] = int16_t(block[63] ^ 1);
}

}  // namespace

int32_t read_dc_diff_luma(video_decoder* d) { return read_dc_diff(d, 0); }
int32_t read_dc_diff_chroma(video_decoder* d) { return read_dc_diff(d, 1); }

void read_intra_block_mpeg1(video_decoder* d, int32_t block_number, int32_t dc_pred[3], int16_t* block)
{
    const int c = component_of(block_number);
    dc_pred[c] = next_dc(dc_pred[c], c == 0 ? read_dc_diff_luma(d) : read_dc_diff_chroma(d));
    block[0] = int16_t(dc_pred[c] * 8);
    // Type 4, the D picture of MPEG-1, carries DC values alone, without even an end-of-block code.
    if (d->parse_error || d->picture_coding_type == 4) return;
    dec_bit_reader r = d->bit_reader;
    read_coefficients<false, true>(d, &r, dct_lookup_zero, zigzag_scan, d->intra_matrix, 1, block);
    d->bit_reader = r;
}

void read_inter_block_mpeg1(video_decoder* d, int32_t block_number, int16_t* block)
{
    read_inter<false>(d, block_number, block);
}

void read_intra_block_mpeg2(video_decoder* d, int32_t block_number, int32_t dc_pred[3], int16_t* block)
{
    const int c = component_of(block_number);
    dc_pred[c] = next_dc(dc_pred[c], c == 0 ? read_dc_diff_luma(d) : read_dc_diff_chroma(d));
    // Precisions 0 to 3 multiply by 8, 4, 2 and 1; a predictor of 300 at precision 1 gives 1200.
    const int32_t dc = saturate_mpeg2(dc_pred[c] * (1 << (3 - d->intra_dc_precision)));
    block[0] = int16_t(dc);
    if (d->parse_error) return;
    dec_bit_reader r = d->bit_reader;
    const uint8_t* scan = d->alternate_scan ? alternate_scan : zigzag_scan;
    const int32_t* weights = block_number >= 4 ? d->chroma_intra_matrix : d->intra_matrix;
    const dct_lookup_table& table = d->intra_vlc_format ? dct_lookup_one : dct_lookup_zero;
    // The DC value counts towards the parity as well, so it joins the sum before mismatch_control.
    const int32_t sum = dc + read_coefficients<true, true>(d, &r, table, scan, weights, 1, block);
    d->bit_reader = r;
    mismatch_control(block, sum);
}

void read_inter_block_mpeg2(video_decoder* d, int32_t block_number, int16_t* block)
{
    mismatch_control(block, read_inter<true>(d, block_number, block));
}
