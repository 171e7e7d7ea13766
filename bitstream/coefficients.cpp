/*
 * Codes quantised 8x8 blocks as variable-length codes. A block is first scanned into a list that
 * gives, for each scan position, the zeros ahead and the level there; the coders then hop through
 * that list from one non-zero level to the next. select_block_coders puts the matching scan and
 * coders into the kernel table, and the coders call the scan back through that table, so it must
 * run before any block is coded. Bits go through bw_packer, which checks no room, so the caller
 * reserves it beforehand.
 */
#include "bitstream/coefficients.h"

#include <cstdlib>
#include <utility>

#include "bitstream/bit_writer.h"
#include "bitstream/vlc_tables.h"
#include "kernels/kernel_table.h"
#include "records/picture_params.h"

namespace {

// One scan position, its raster index fixed at compile time: the run of
// zeros from here on grows by one at a zero level and restarts at any other.
template <const uint8_t* Scan, int32_t N>
inline void scan_position(run_level_entry* list, const int16_t* block, uint32_t& run)
{
    constexpr int32_t raster = Scan[N];
    const int32_t level = block[raster];
    // Because positions are visited from the last to the first, list[p].run counts the zeros
    // starting at p, and the next non-zero level sits at p + run.
    run = level == 0 ? run + 1 : 0;
    list[N] = {run, level};
}

// Positions 63 down to 0, unrolled: each level is read once, no branch.
template <const uint8_t* Scan, int32_t... K>
inline void scan_positions(run_level_entry* list, const int16_t* block, std::integer_sequence<int32_t, K...>)
{
    uint32_t run = 0;
    (scan_position<Scan, 63 - K>(list, block, run), ...);
}

template <const uint8_t* Scan>
int32_t run_level_scan(run_level_entry* list, const int16_t* block)
{
    // The closing entry stops put_pairs. If position 5 holds the last level, list[6].run is 58 and
    // 6 + 58 lands here; if position 63 is non-zero, p itself becomes 64.
    list[64] = {0, 0};
    scan_positions<Scan>(list, block, std::make_integer_sequence<int32_t, 64>{});
    return list[0].level;
}

// The two syntaxes differ in how an escaped level is written: MPEG-1 takes 8 or 16 bits, MPEG-2 a
// fixed 12.
enum class escape_form { mpeg1, mpeg2 };

template <escape_form Form>
void put_escape(bw_packer& out, uint32_t run, int32_t level)
{
    out.put(dct_escape_vlc.code, dct_escape_vlc.length);
    out.put(run, 6);
    if constexpr (Form == escape_form::mpeg2) {
        // Two's complement in 12 bits: -5 becomes 0xFFB.
        out.put(static_cast<uint32_t>(level) & 0xFFF, 12);
    } else if (level >= -127 && level <= 127) {
        // Levels in this range fit one signed byte. Larger ones get a prefix byte carrying the
        // sign: 200 is sent as 0x00 0xC8 and -200 as 0x80 0x38. The second byte has room for
        // magnitudes up to 255.
        out.put(static_cast<uint32_t>(level) & 0xFF, 8);
    } else if (level > 0) {
        out.put(0x00, 8);
        out.put(static_cast<uint32_t>(level) & 0xFF, 8);
    } else {
        out.put(0x80, 8);
        out.put(static_cast<uint32_t>(level) & 0xFF, 8);
    }
}

// The (run, level) pairs from scan position p on, then the end of block.
template <escape_form Form>
void put_pairs(bw_packer& out, const run_level_entry* list, uint32_t p, const dct_code_table& table, vlc_code eob)
{
    // With levels 3, 0, 0, -1 from position 1 and zeros after, the pairs are (0, 3) at p 1 and (2,
    // -1) at p 2; p 5 then reaches the closing entry. Pairs without a table code are escaped.
    for (;;) {
        const uint32_t run = list[p].run;
        const int32_t level = list[p + run].level;
        if (level == 0) break;
        if (const vlc_code* c = dct_code_of(table, run, level))
            out.put(c->code, c->length);
        else
            put_escape<Form>(out, run, level);
        p += run + 1;
    }
    out.put(eob.code, eob.length);
}

// Number of significant bits, 0 for 0: 5 gives 3. It serves as the DC size category.
uint32_t bit_length(uint32_t v)
{
    uint32_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// The DC level in the block is not coded; the caller supplies its difference from the predictor,
// and the pairs start at position 1.
template <escape_form Form>
void put_intra_block(const kernel_table* k, const int16_t* block, bit_writer* w, int32_t dc_difference, int32_t component,
                     const dct_code_table& table, vlc_code eob)
{
    run_level_entry list[RUN_LEVEL_ENTRIES];
    k->scan_run_level(list, block);
    bw_packer out(w);
    const uint32_t size = bit_length(static_cast<uint32_t>(std::abs(dc_difference)));
    const vlc_code size_code = component == 0 ? dct_dc_size_luminance_vlc[size] : dct_dc_size_chrominance_vlc[size];
    out.put(size_code.code, size_code.length);
    if (size > 0) {
        // A negative difference is shifted so that its top bit is 0, which tells the signs apart.
        // Size 3 sends 5 as 101 and -5 as -5 + 8 - 1 = 2, or 010.
        const int32_t differential = dc_difference > 0 ? dc_difference : dc_difference + (1 << size) - 1;
        out.put(static_cast<uint32_t>(differential), size);
    }
    put_pairs<Form>(out, list, 1, table, eob);
    out.finish();
}

template <escape_form Form>
void put_inter_block(const kernel_table* k, const int16_t* block, bit_writer* w)
{
    run_level_entry list[RUN_LEVEL_ENTRIES];
    k->scan_run_level(list, block);
    bw_packer out(w);
    uint32_t p = 0;
    const int32_t first = list[0].level;
    // A level of 1 or -1 at position 0 has its own code followed by a sign bit, valid only as the
    // first coefficient. In other cases p stays 0 and the general table covers position 0 too.
    if (first == 1 || first == -1) {
        out.put(dct_first_coefficient_vlc.code, dct_first_coefficient_vlc.length);
        out.put(first < 0 ? 1 : 0, 1);
        p = 1;
    }
    put_pairs<Form>(out, list, p, dct_codes_table_zero, dct_eob_table_zero_vlc);
    out.finish();
}

}  // namespace

int32_t run_level_zigzag(run_level_entry* list, const int16_t* block)
{
    return run_level_scan<zigzag_scan>(list, block);
}

int32_t run_level_alternate(run_level_entry* list, const int16_t* block)
{
    return run_level_scan<alternate_scan>(list, block);
}

void put_intra_block_mpeg1(const kernel_table* k, const int16_t* block, bit_writer* w, int32_t dc_difference,
                           int32_t component)
{
    put_intra_block<escape_form::mpeg1>(k, block, w, dc_difference, component, dct_codes_table_zero,
                                        dct_eob_table_zero_vlc);
}

// Uses the same tables as the MPEG-1 coder; only the escape form differs.
void put_intra_block_b14(const kernel_table* k, const int16_t* block, bit_writer* w, int32_t dc_difference,
                         int32_t component)
{
    put_intra_block<escape_form::mpeg2>(k, block, w, dc_difference, component, dct_codes_table_zero,
                                        dct_eob_table_zero_vlc);
}

// Table one has its own end-of-block code, so the two must be passed as a pair.
void put_intra_block_b15(const kernel_table* k, const int16_t* block, bit_writer* w, int32_t dc_difference,
                         int32_t component)
{
    put_intra_block<escape_form::mpeg2>(k, block, w, dc_difference, component, dct_codes_table_one,
                                        dct_eob_table_one_vlc);
}

void put_inter_block_mpeg1(const kernel_table* k, const int16_t* block, bit_writer* w)
{
    put_inter_block<escape_form::mpeg1>(k, block, w);
}

void put_inter_block_mpeg2(const kernel_table* k, const int16_t* block, bit_writer* w)
{
    put_inter_block<escape_form::mpeg2>(k, block, w);
}

void select_block_coders(kernel_table& k, uint32_t mpeg2_flag, const picture_params& p)
{
    if (!mpeg2_flag) {
        k.code_intra_block = put_intra_block_mpeg1;
        k.code_inter_block = put_inter_block_mpeg1;
    } else {
        k.code_intra_block = p.intra_vlc_format ? put_intra_block_b15 : put_intra_block_b14;
        k.code_inter_block = put_inter_block_mpeg2;
    }
    // The scan follows alternate_scan alone, whichever syntax is chosen.
    k.scan_run_level = p.alternate_scan ? run_level_alternate : run_level_zigzag;
}
