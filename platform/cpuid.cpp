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
