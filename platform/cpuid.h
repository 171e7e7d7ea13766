// Processor identification and counts.
#pragma once

#include <cstdint>

struct cpuid_registers {
    uint32_t eax, ebx, ecx, edx;
};

// Runs the CPUID instruction for leaf (sub-leaf 0); all zero where unavailable.
cpuid_registers cpuid_query(uint32_t leaf);

// Bit of the processor feature word for AVX2, next above the SSE3 bit: set
// when the processor has AVX2 and the operating system saves the YMM
// registers ("avx2" in a CPUFeatures list).
inline constexpr uint32_t CPU_AVX2 = 0x10000;

// True when AVX2 instructions may run: the processor reports AVX and AVX2
// and the operating system has enabled the SSE and AVX register state.
bool cpuid_avx2_usable();

// Processors of the system, processors online (the active mask), and
// processors in the calling process's affinity mask (0 when unreadable).
int32_t system_processor_count();
int32_t active_processor_count();
int32_t process_affinity_count();
