// The instruction sets of the batch kernel's variants that this processor and
// its operating system support, read with CPUID. Only for builds that pick the
// variant through a function pointer (simd_dispatch.h).
#pragma once

namespace kestra {

enum class SimdLevel { baseline, x86_64_v2, avx2 };

// The highest level whose every instruction can run here.
SimdLevel cpu_simd_level();

}  // namespace kestra
