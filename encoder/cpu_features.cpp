/*
 * Builds the word of processor feature bits and counts processors. A feature list in the profile
 * takes precedence; without one, or with "auto", CPUID is asked. A mode either masks that word or
 * replaces it by a fixed one. Nothing is cached, so each call of cpu_features reads the profile
 * again.
 */
#include <cstring>
#include <strings.h>

#include "encoder/host_services.h"
#include "platform/cpuid.h"
#include "platform/profile.h"

namespace {

struct feature_word {
    const char* word;
    uint32_t bits;
};

constexpr feature_word feature_words[] = {
    {"tsc", CPU_TSC},        {"mmx", CPU_MMX},          {"cmov", CPU_CMOV},
    {"3dnow", CPU_MMX},      {"3dnowext", CPU_MMX},     {"mmxext", CPU_MMX_EXT},
    {"sse", 0x600},          {"sse2", CPU_SSE2},        {"sse3", CPU_SSE3},
    {"ht", CPU_HT},          {"k6_mtrr", CPU_K6_MTRR},  {"p6_mtrr", CPU_P6_MTRR},
    {"avx2", CPU_AVX2},
};

constexpr uint32_t base_bits = CPU_ALWAYS | CPU_STANDARD_LEAVES | CPU_EXTENDED_LEAVES;

}  // namespace

// Returns -1 when detection should decide. Otherwise "sse2, avx2" gives CPU_SSE2 | CPU_AVX2 |
// base_bits, and unknown words add nothing. The result must keep bit 31 clear, as the caller takes
// a negative value for no list.
int32_t cpu_features_from_list(const char* list)
{
    if (list[0] == '\0' || std::strcmp(list, "auto") == 0) return -1;
    // A copy is needed because strtok_r writes into its input; text beyond 255 characters is cut
    // off.
    char words[256];
    std::strncpy(words, list, sizeof words - 1);
    words[sizeof words - 1] = '\0';
    uint32_t bits = 0;
    char* rest = nullptr;
    for (char* word = strtok_r(words, " ,\t\n", &rest); word; word = strtok_r(nullptr, " ,\t\n", &rest)) {
        for (const feature_word& known : feature_words)
            if (strcasecmp(word, known.word) == 0) bits |= known.bits;
    }
    return static_cast<int32_t>(bits | base_bits);
}

int32_t cpu_features_from_profile()
{
    char list[256];
    profile_get_string(PROFILE_SECTION, "CPUFeatures", "", list, sizeof list);
    return cpu_features_from_list(list);
}

uint32_t cpu_features()
{
    if (const int32_t from_profile = cpu_features_from_profile(); from_profile >= 0)
        return static_cast<uint32_t>(from_profile);

    uint32_t word = CPU_ALWAYS;
    const cpuid_registers leaf0 = cpuid_query(0);
    char vendor[13];
    // CPUID spreads the vendor string over EBX, EDX and ECX in this order.
    std::memcpy(vendor + 0, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    vendor[12] = '\0';
    // EAX is the highest standard leaf, so leaf 1 is read when it is above 0.
    if (leaf0.eax != 0) {
        word |= CPU_STANDARD_LEAVES;
        const cpuid_registers leaf1 = cpuid_query(1);
        const uint32_t edx = leaf1.edx;
        if (edx & (1u << 4)) word |= CPU_TSC;
        if (edx & (1u << 23)) word |= CPU_MMX;
        if (edx & (1u << 15)) word |= CPU_CMOV;
        if (edx & (1u << 25)) word |= 0x600;
        if (edx & (1u << 12)) word |= CPU_P6_MTRR;
        if (edx & (1u << 26)) word |= CPU_SSE2;
        if (edx & (1u << 28)) word |= CPU_HT;
        if (leaf1.ecx & 1u) word |= CPU_SSE3;
        if (cpuid_avx2_usable()) word |= CPU_AVX2;
    }
    const cpuid_registers extended = cpuid_query(0x80000000u);
    if (extended.eax != 0) word |= CPU_EXTENDED_LEAVES;
    // These two bits are AMD's own, hence the vendor test.
    if (extended.eax >= 0x80000001u && std::strcmp(vendor, "AuthenticAMD") == 0) {
        const uint32_t edx = cpuid_query(0x80000001u).edx;
        if (edx & (1u << 30)) word |= CPU_3DNOW_EXT;
        if (edx & (1u << 22)) word |= CPU_MMX_EXT;
    }
    return word;
}

uint32_t cpu_flags_for_mode(int32_t cpu_mode)
{
    switch (cpu_mode) {
    // The mask takes bits 5, 7, 8 and 9 out of the detected word.
    case -1: return cpu_features() & ~0x3A0u;
    case 1: return 0x20;
    case 2: return 0xA0;
    case 3: return 0x260;
    case 4: return 0x1E0;
    case 5: return 0x2260;
    default: return 0;
    }
}

int32_t cpu_count(int32_t mode)
{
    if (mode == 0) return system_processor_count();
    if (mode == 2) return active_processor_count();
    // An affinity count of 0 or less falls back to the active processors.
    const int32_t affinity = process_affinity_count();
    return affinity > 0 ? affinity : active_processor_count();
}
