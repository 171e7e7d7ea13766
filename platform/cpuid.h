// Processor identification and counts.
#pragma once

#include <cstdint>

struct cpuid_registers {
    uint32_t eax, ebx, ecx, edx;
};

// Runs the CPUID instruction for leaf (sub-leaf 0); all zero where unavailable.
cpuid_registers cpuid_query(uint32_t leaf);

// Processors of the system, processors online (the active mask), and
// processors in the calling process's affinity mask (0 when unreadable).
int32_t system_processor_count();
int32_t active_processor_count();
int32_t process_affinity_count();
