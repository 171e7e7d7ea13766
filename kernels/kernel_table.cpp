/*
 * Fills tables of function pointers according to processor flags and, for the quantiser slots, the
 * coding standard. Sets are laid down in layers: portable functions first, then SSE2 over them,
 * then AVX2 over that, so a slot without a newer member keeps the one below. AVX2 counts only when
 * the SSE2 flag is set as well. The motion-search table follows the same layering by itself, and
 * two selectors hand out a single transform pointer without a table.
 */
#include "kernels/kernel_table.h"

#include "kernels/block_measures.h"
#include "kernels/fdct.h"
#include "kernels/halfpel.h"
#include "kernels/idct.h"
#include "kernels/iquant.h"
#include "kernels/quant.h"
#include "kernels/sad.h"

namespace {

// Every slot the table fills, with the portable member; a processor feature
// then overrides the slots it has a member for.
void install_portable(kernel_table* table, bool mpeg2)
{
    table->box_mean_16x8 = box_mean_16x8_c;
    // The four unused slots stay null in every configuration, because neither later installer
    // writes them.
    table->unused_5 = nullptr;
    table->unused_6 = nullptr;
    table->frame_field_swap = frame_field_swap_c;
    table->block_energy = block_energy_c;
    table->block_variance = block_variance_c;
    table->abs_dev_16 = abs_dev_16_c;
    table->recon_add = recon_add_c;
    table->recon_intra = recon_intra_c;
    table->block_diff = block_diff_c;
    table->intra_shift = intra_shift_c;
    table->fdct = fdct_c;
    // The standard is settled here, once. Callers go through one slot with no test of their own,
    // so changing the standard means filling the table again.
    table->quant_mb = mpeg2 ? quant_mb_mpeg2_c : quant_mb_mpeg1_c;
    table->idct = idct_c;
    table->iquant_intra_mb = mpeg2 ? iquant_intra_mb_mpeg2_c : iquant_intra_mb_mpeg1_c;
    table->iquant_inter_mb = mpeg2 ? iquant_inter_mb_mpeg2_c : iquant_inter_mb_mpeg1_c;
    table->sad_16_flat = sad_16_flat_c;
    table->halfpel_planes = halfpel_planes_c;
    table->sad4_halfpel = sad4_halfpel_c;
    table->sad_halfpel = sad_halfpel_c;
    // In the portable set the two exit slots hold the same functions as the plain SAD slots below.
    table->sad_16x8_exit = sad_16x8_c;
    table->sad_16x16_exit = sad_16x16_c;
    table->sad_16x8 = sad_16x8_c;
    table->sad_16x16 = sad_16x16_c;
    table->sse_halfpel = sse_halfpel_c;
    table->sad_bidir = sad_bidir_c;
    table->sse_bidir = sse_bidir_c;
    table->unused_31 = nullptr;
    table->unused_32 = nullptr;
}

// The SSE2 members. Every one gives the portable member's result on every
// input, the early-exit SADs included, so both sets code the same stream.
void install_sse2(kernel_table* table, bool mpeg2)
{
    // Replaces each slot that the portable installer filled with a function. A slot added there
    // keeps its portable member under SSE2 until a line is added here too.
    table->box_mean_16x8 = box_mean_16x8_sse2;
    table->frame_field_swap = frame_field_swap_sse2;
    table->block_energy = block_energy_sse2;
    table->block_variance = block_variance_sse2;
    table->abs_dev_16 = abs_dev_16_sse2;
    table->recon_add = recon_add_sse2;
    table->recon_intra = recon_intra_sse2;
    table->block_diff = block_diff_sse2;
    table->intra_shift = intra_shift_sse2;
    table->fdct = fdct_sse2;
    table->quant_mb = mpeg2 ? quant_mb_mpeg2_sse2 : quant_mb_mpeg1_sse2;
    table->idct = idct_sse2;
    table->iquant_intra_mb = mpeg2 ? iquant_intra_mb_mpeg2_sse2 : iquant_intra_mb_mpeg1_sse2;
    table->iquant_inter_mb = mpeg2 ? iquant_inter_mb_mpeg2_sse2 : iquant_inter_mb_mpeg1_sse2;
    table->sad_16_flat = sad_16_flat_sse2;
    table->halfpel_planes = halfpel_planes_sse2;
    table->sad4_halfpel = sad4_halfpel_sse2;
    table->sad_halfpel = sad_halfpel_sse2;
    table->sad_16x8_exit = sad_16x8_sse2;
    // The 16x16 exit slot has its own function here, while the 16x8 exit slot shares the plain
    // one.
    table->sad_16x16_exit = sad_16x16_exit_sse2;
    table->sad_16x8 = sad_16x8_sse2;
    table->sad_16x16 = sad_16x16_sse2;
    table->sse_halfpel = sse_halfpel_sse2;
    table->sad_bidir = sad_bidir_sse2;
    table->sse_bidir = sse_bidir_sse2;
}

// The AVX2 members, over the SSE2 set, of the slots where one pays (the
// others stay SSE2): each gives the portable member's result on every input.
void install_avx2(kernel_table* table, bool mpeg2)
{
    // Writes two slots and no more, so it depends on the earlier installers for the rest of the
    // table.
    table->box_mean_16x8 = box_mean_16x8_avx2;
    table->quant_mb = mpeg2 ? quant_mb_mpeg2_avx2 : quant_mb_mpeg1_avx2;
}

}  // namespace

// Logs the chosen level and then fills the table; a null inf_printf skips the messages and changes
// nothing else.
void kernel_table_init(kernel_table* table, uint32_t cpu_flags, uint32_t mpeg2_flag, host_printf_fn inf_printf)
{
    const bool sse2 = (cpu_flags & KERNEL_CPU_SSE2) != 0;
    // Exactly 1 selects MPEG-2; any other value, 2 included, selects MPEG-1.
    const bool mpeg2 = mpeg2_flag == 1;
    if (inf_printf) inf_printf(sse2 ? "SIMD: SSE2 (1)" : "NO SIMD");
    // The AVX2 members serve the motion searches beside this table and some
    // of its slots, on top of the SSE2 set.
    const bool avx2 = sse2 && (cpu_flags & KERNEL_CPU_AVX2) != 0;
    if (inf_printf && avx2) inf_printf("SIMD: AVX2 searches");

    // The order matters, as later calls overwrite earlier ones: running the portable installer
    // last would undo both SIMD sets.
    install_portable(table, mpeg2);
    if (sse2) install_sse2(table, mpeg2);
    if (avx2) install_avx2(table, mpeg2);
}

// Sets portable defaults first and returns as soon as a flag is missing, so the struct is
// completely filled at each exit. With SSE2 alone, the dense_low and dense_sum_bounds members
// remain portable.
void search_sads_init(search_sads* sads, uint32_t cpu_flags)
{
    sads->walk_sads_16 = sad_16x16_batch_c;
    sads->walk_sads_8 = sad_16x8_batch_c;
    sads->walk_low_16 = sad_16x16_batch_low_c;
    sads->walk_low_8 = sad_16x8_batch_low_c;
    sads->search_sad_8 = sad_16x8_c;
    // The two run-of-eight members have no portable or SSE2 form here. They stay null unless both
    // flags are set, so callers must test them before a call.
    sads->dense_run8_16 = nullptr;
    sads->dense_run8_8 = nullptr;
    sads->dense_low_first = low_u16_first_c;
    sads->dense_low_last = low_u16_last_c;
    sads->dense_sum_bounds = sum_bounds_below_c;
    sads->halfpel_neighbours = halfpel_neighbours_c;
    if (!(cpu_flags & KERNEL_CPU_SSE2)) return;
    sads->halfpel_neighbours = halfpel_neighbours_sse2;
    sads->walk_sads_16 = sad_16x16_batch_sse2;
    sads->walk_sads_8 = sad_16x8_batch_sse2;
    sads->walk_low_16 = sad_16x16_batch_low_sse2;
    sads->walk_low_8 = sad_16x8_batch_low_sse2;
    sads->search_sad_8 = sad_16x8_whole_sse2;
    // Reached only with SSE2 present, so an AVX2 flag by itself leaves the portable set in place.
    if (!(cpu_flags & KERNEL_CPU_AVX2)) return;
    sads->walk_sads_16 = sad_16x16_batch_avx2;
    sads->walk_sads_8 = sad_16x8_batch_avx2;
    sads->walk_low_16 = sad_16x16_batch_low_avx2;
    sads->walk_low_8 = sad_16x8_batch_low_avx2;
    sads->search_sad_8 = sad_16x8_whole_avx2;
    sads->dense_run8_16 = sad_16x16_run8_avx2;
    sads->dense_run8_8 = sad_16x8_run8_avx2;
    sads->dense_low_first = low_u16_first_avx2;
    sads->dense_low_last = low_u16_last_avx2;
    sads->dense_sum_bounds = sum_bounds_below_avx2;
    sads->halfpel_neighbours = halfpel_neighbours_avx2;
}

// Makes the same choice as the table's idct slot, for callers that hold no table.
transform_fn select_idct(uint32_t cpu_flags) { return (cpu_flags & KERNEL_CPU_SSE2) ? idct_sse2 : idct_c; }

// Returns null unless both flags are set, so a caller must check the result and have another way
// to transform its blocks.
transform_blocks_fn select_fdct_blocks(uint32_t cpu_flags)
{
    const bool avx2 = (cpu_flags & KERNEL_CPU_SSE2) && (cpu_flags & KERNEL_CPU_AVX2);
    return avx2 ? fdct_blocks_avx2 : nullptr;
}
