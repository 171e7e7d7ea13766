// Filling the kernel table by processor feature word and stream syntax.
#include <gtest/gtest.h>

#include <array>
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

// The table's 32 slots as words, in slot order.
std::array<const void*, 32> slots_of(const kernel_table& t)
{
    std::array<const void*, 32> slots;
    std::memcpy(slots.data(), &t, sizeof t);
    return slots;
}

// One pass over the slots, for both syntaxes: slots 1 to 3 belong to the
// block coder and are left as found, 5, 6, 31 and 32 are null, every other
// slot holds a member under both feature words, and the SSE2 bit replaces
// each of them. That the two members of a slot agree is the kernel
// checker's job, through these same tables.
TEST(KernelTable, EverySlotIsFilledAndTheSse2BitOverridesItsMembers)
{
    kernel_table unset;
    std::memset(&unset, 0xFF, sizeof unset);
    const void* poison = slots_of(unset)[0];
    for (uint32_t mpeg2 : {0u, 1u}) {
        messages.clear();
        const std::array<const void*, 32> portable = slots_of(filled(0xFFFFFFFFu & ~KERNEL_CPU_SSE2, mpeg2));
        ASSERT_EQ(messages, std::vector<std::string>{"NO SIMD"});
        messages.clear();
        const std::array<const void*, 32> sse2 = slots_of(filled(KERNEL_CPU_SSE2 | 0x20 | 0x400, mpeg2));
        ASSERT_EQ(messages, std::vector<std::string>{"SIMD: SSE2 (1)"});
        for (int slot = 1; slot <= 32; ++slot) {
            const void* p = portable[size_t(slot - 1)];
            const void* s = sse2[size_t(slot - 1)];
            SCOPED_TRACE("slot " + std::to_string(slot) + (mpeg2 ? " MPEG-2" : " MPEG-1"));
            if (slot <= 3 || slot == 5 || slot == 6 || slot >= 31) {
                EXPECT_EQ(p, nullptr);
                EXPECT_EQ(s, nullptr);
                continue;
            }
            EXPECT_NE(p, nullptr);
            EXPECT_NE(s, nullptr);
            EXPECT_NE(p, poison) << "portable slot left unset";
            EXPECT_NE(s, poison) << "SSE2 slot left unset";
            EXPECT_NE(s, p) << "no SSE2 member installed";
        }
    }
}

// The syntax picks the quantiser members; the pre-encoded picture decoder's
// inverse DCT follows the same rule.
TEST(KernelTable, SyntaxChoosesTheQuantisersAndSelectIdctFollowsTheFeatureWord)
{
    EXPECT_EQ(filled(0, 0).quant_mb, quant_mb_mpeg1_c);
    EXPECT_EQ(filled(0, 1).quant_mb, quant_mb_mpeg2_c);
    EXPECT_EQ(filled(0, 0).iquant_intra_mb, iquant_intra_mb_mpeg1_c);
    EXPECT_EQ(filled(0, 1).iquant_inter_mb, iquant_inter_mb_mpeg2_c);
    const kernel_table mpeg1 = filled(KERNEL_CPU_SSE2, 0);
    EXPECT_EQ(mpeg1.quant_mb, quant_mb_mpeg1_sse2);
    EXPECT_EQ(mpeg1.iquant_intra_mb, iquant_intra_mb_mpeg1_sse2);
    EXPECT_EQ(mpeg1.iquant_inter_mb, iquant_inter_mb_mpeg1_sse2);
    const kernel_table mpeg2 = filled(KERNEL_CPU_SSE2, 1);
    EXPECT_EQ(mpeg2.quant_mb, quant_mb_mpeg2_sse2);
    EXPECT_EQ(mpeg2.iquant_intra_mb, iquant_intra_mb_mpeg2_sse2);
    EXPECT_EQ(mpeg2.iquant_inter_mb, iquant_inter_mb_mpeg2_sse2);
    // The AVX2 bit adds its members only over the SSE2 set.
    EXPECT_EQ(filled(KERNEL_CPU_SSE2 | KERNEL_CPU_AVX2, 0).quant_mb, quant_mb_mpeg1_avx2);
    EXPECT_EQ(filled(KERNEL_CPU_SSE2 | KERNEL_CPU_AVX2, 1).quant_mb, quant_mb_mpeg2_avx2);
    EXPECT_EQ(filled(KERNEL_CPU_SSE2 | KERNEL_CPU_AVX2, 1).fdct, fdct_sse2);
    EXPECT_EQ(filled(KERNEL_CPU_AVX2, 1).quant_mb, quant_mb_mpeg2_c);
    EXPECT_EQ(filled(KERNEL_CPU_SSE2, 1).idct, select_idct(KERNEL_CPU_SSE2));
    EXPECT_EQ(filled(0, 1).idct, select_idct(0));
    EXPECT_EQ(select_idct(KERNEL_CPU_SSE2), idct_sse2);
    EXPECT_EQ(select_idct(0), idct_c);
    // Without an information sink nothing is reported and the table is filled.
    kernel_table t{};
    kernel_table_init(&t, KERNEL_CPU_SSE2, 1, nullptr);
    EXPECT_EQ(t.fdct, fdct_sse2);
}

}  // namespace
