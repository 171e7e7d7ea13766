// Filling the kernel table by processor feature word and stream syntax.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/block_measures.h"
#include "kernels/fdct.h"
#include "kernels/halfpel.h"
#include "kernels/idct.h"
#include "kernels/iquant.h"
#include "kernels/kernel_table.h"
#include "kernels/quant.h"
#include "kernels/sad.h"

namespace {

std::vector<std::string> messages;
void capture(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    messages.emplace_back(text);
}

kernel_table filled(uint32_t cpu_flags, uint32_t mpeg2)
{
    kernel_table t;
    std::memset(&t, 0xFF, sizeof t);  // catch slots left unset
    t.scan_run_level = nullptr;
    t.code_intra_block = nullptr;
    t.code_inter_block = nullptr;
    kernel_table_init(&t, cpu_flags, mpeg2, capture);
    return t;
}

TEST(KernelTable, Sse2BitSelectsTheSse2Members)
{
    messages.clear();
    const kernel_table t = filled(0x2000 | 0x20 | 0x400, 1);
    ASSERT_EQ(messages, std::vector<std::string>{"SIMD: SSE2 (1)"});
    EXPECT_EQ(t.frame_field_swap, frame_field_swap_sse2);
    EXPECT_EQ(t.block_energy, block_energy_sse2);
    EXPECT_EQ(t.block_variance, block_variance_sse2);
    EXPECT_EQ(t.abs_dev_16, abs_dev_16_sse2);
    EXPECT_EQ(t.fdct, fdct_sse2);
    EXPECT_EQ(t.idct, idct_sse2);
    EXPECT_EQ(t.quant_mb, quant_mb_mpeg2_sse2);
    EXPECT_EQ(t.iquant_intra_mb, iquant_intra_mb_mpeg2_sse2);
    EXPECT_EQ(t.iquant_inter_mb, iquant_inter_mb_mpeg2_sse2);
    EXPECT_EQ(t.sad_16_flat, sad_16_flat_sse2);
    EXPECT_EQ(t.halfpel_planes, halfpel_planes_sse2);
    EXPECT_EQ(t.sad4_halfpel, sad4_halfpel_sse2);
    EXPECT_EQ(t.sad_halfpel, sad_halfpel_sse2);
    EXPECT_EQ(t.sad_16x16, sad_16x16_sse2);
    EXPECT_EQ(t.sad_16x8, sad_16x8_sse2);
    EXPECT_EQ(t.recon_add, recon_add_sse2);
    EXPECT_EQ(t.recon_intra, recon_intra_sse2);
    EXPECT_EQ(t.block_diff, block_diff_sse2);
    EXPECT_EQ(t.intra_shift, intra_shift_sse2);
    EXPECT_EQ(t.sad_16x8_exit, sad_16x8_sse2);  // the row-by-row member serves both 16x8 slots
    EXPECT_EQ(t.sad_16x16_exit, sad_16x16_exit_sse2);
    EXPECT_EQ(t.sse_halfpel, sse_halfpel_sse2);
    EXPECT_EQ(t.sad_bidir, sad_bidir_sse2);
    EXPECT_EQ(t.sse_bidir, sse_bidir_sse2);
    EXPECT_EQ(select_idct(0x2000), idct_sse2);

    const kernel_table mpeg1 = filled(0x2000, 0);
    EXPECT_EQ(mpeg1.quant_mb, quant_mb_mpeg1_sse2);
    EXPECT_EQ(mpeg1.iquant_intra_mb, iquant_intra_mb_mpeg1_sse2);
    EXPECT_EQ(mpeg1.iquant_inter_mb, iquant_inter_mb_mpeg1_sse2);
}

TEST(KernelTable, WithoutTheSse2BitOnlyPortableMembers)
{
    messages.clear();
    const kernel_table t = filled(0xFFFFFFFFu & ~0x2000u, 0);
    ASSERT_EQ(messages, std::vector<std::string>{"NO SIMD"});
    EXPECT_EQ(t.frame_field_swap, frame_field_swap_c);
    EXPECT_EQ(t.block_energy, block_energy_c);
    EXPECT_EQ(t.block_variance, block_variance_c);
    EXPECT_EQ(t.abs_dev_16, abs_dev_16_c);
    EXPECT_EQ(t.fdct, fdct_c);
    EXPECT_EQ(t.idct, idct_c);
    EXPECT_EQ(t.quant_mb, quant_mb_mpeg1_c);
    EXPECT_EQ(t.iquant_intra_mb, iquant_intra_mb_mpeg1_c);
    EXPECT_EQ(t.iquant_inter_mb, iquant_inter_mb_mpeg1_c);
    EXPECT_EQ(t.sad_16_flat, sad_16_flat_c);
    EXPECT_EQ(t.halfpel_planes, halfpel_planes_c);
    EXPECT_EQ(t.sad4_halfpel, sad4_halfpel_c);
    EXPECT_EQ(t.sad_halfpel, sad_halfpel_c);
    EXPECT_EQ(t.sad_16x16, sad_16x16_c);
    EXPECT_EQ(t.sad_16x8, sad_16x8_c);
    EXPECT_EQ(t.recon_add, recon_add_c);
    EXPECT_EQ(t.recon_intra, recon_intra_c);
    EXPECT_EQ(t.block_diff, block_diff_c);
    EXPECT_EQ(t.intra_shift, intra_shift_c);
    EXPECT_EQ(t.sad_16x8_exit, sad_16x8_c);
    EXPECT_EQ(t.sad_16x16_exit, sad_16x16_c);
    EXPECT_EQ(t.sse_halfpel, sse_halfpel_c);
    EXPECT_EQ(t.sad_bidir, sad_bidir_c);
    EXPECT_EQ(t.sse_bidir, sse_bidir_c);
    EXPECT_EQ(select_idct(0), idct_c);
    EXPECT_EQ(filled(0, 1).quant_mb, quant_mb_mpeg2_c);
}

TEST(KernelTable, SharedMembersNullSlotsAndPerPictureSlots)
{
    for (uint32_t flags : {0u, 0x2000u}) {
        const kernel_table t = filled(flags, 1);
        EXPECT_EQ(t.box_mean_16x8, box_mean_16x8_c);
        EXPECT_EQ(t.unused_5, nullptr);
        EXPECT_EQ(t.unused_6, nullptr);
        EXPECT_EQ(t.unused_31, nullptr);
        EXPECT_EQ(t.unused_32, nullptr);
        // Slots 1 to 3 belong to the block coder and are left as found.
        EXPECT_EQ(t.scan_run_level, nullptr);
        EXPECT_EQ(t.code_intra_block, nullptr);
        EXPECT_EQ(t.code_inter_block, nullptr);
    }
    // Without an information sink nothing is reported and the table is filled.
    kernel_table t{};
    kernel_table_init(&t, 0x2000, 1, nullptr);
    EXPECT_EQ(t.fdct, fdct_sse2);
}

}  // namespace
