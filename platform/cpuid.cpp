/*
 * Reads processor features with CPUID and counts processors through sysconf and the affinity mask;
 * on other architectures the feature queries report nothing, while the counts still work.
 */
#include "platform/cpuid.h"

#include <sched.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

cpuid_registers cpuid_query(uint32_t leaf)
{
    cpuid_registers r{0, 0, 0, 0};
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
#endif
    return r;
}

bool cpuid_avx2_usable()
{
#if defined(__x86_64__) || defined(__i386__)
    // Leaf 7 holds the AVX2 bit, so a processor whose highest leaf is lower is ruled out first.
    if (cpuid_query(0).eax < 7) return false;
    const uint32_t ecx = cpuid_query(1).ecx;
    const bool osxsave = (ecx & (1u << 27)) != 0, avx = (ecx & (1u << 28)) != 0;
    // XGETBV faults unless the system has set OSXSAVE, so this return must come before it.
    if (!osxsave || !avx) return false;
    uint32_t xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    (void)xcr0_high;
    if ((xcr0_low & 0x6u) != 0x6u) return false;  // XMM and YMM state
    return (cpuid_query(7).ebx & (1u << 5)) != 0;
#else
    return false;
#endif
}

int32_t system_processor_count()
{
    const long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

int32_t active_processor_count()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

int32_t process_affinity_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}
