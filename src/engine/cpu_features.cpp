#include "cpu_features.h"

#include <cpuid.h>

namespace kestra {
namespace {

struct Registers {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Leaf and subleaf, or all zeros where the processor has no such leaf.
Registers cpuid(unsigned leaf, unsigned subleaf = 0) {
  Registers r;
  if (__get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx) == 0) return {};
  return r;
}

bool has(unsigned reg, int bit) { return ((reg >> bit) & 1u) != 0; }

// Whether the operating system saves the SSE and AVX register state on a
// context switch (XCR0 bits 1 and 2), without which AVX code must not run.
bool os_saves_avx_state() {
  unsigned eax = 0, edx = 0;
  __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (eax & 6u) == 6u;
}

}  // namespace

SimdLevel cpu_simd_level() {
  const Registers basic = cpuid(1);
  const Registers extended = cpuid(0x80000001u);
  // x86-64-v2: CMPXCHG16B, LAHF/SAHF, POPCNT, SSE3, SSE4.1, SSE4.2, SSSE3.
  const bool v2 = has(basic.ecx, 13) && has(extended.ecx, 0) && has(basic.ecx, 23) && has(basic.ecx, 0) &&
                  has(basic.ecx, 19) && has(basic.ecx, 20) && has(basic.ecx, 9);
  if (!v2) return SimdLevel::baseline;
  // AVX2 needs AVX, and OSXSAVE to ask the operating system about its state.
  const bool avx = has(basic.ecx, 28) && has(basic.ecx, 27) && os_saves_avx_state();
  const bool avx2 = avx && has(cpuid(7).ebx, 5);
  return avx2 ? SimdLevel::avx2 : SimdLevel::x86_64_v2;
}

}  // namespace kestra
