// The exponential that the engine calls. glibc's exp is a wrapper: it calls
// the core that the loader picked for the CPU, then sets errno when the result
// overflowed or underflowed, and returns the core's result unchanged. The
// engine never reads errno, and the wrapper's extra call and tests cost about
// a fifth of each exponential. Where the build found the core (exported by
// glibc as __exp_finite), the engine calls it directly: the same function, so
// the same bits, for every argument.
#pragma once

#include <cmath>

#if defined(KESTRA_EXP_CORE)
// __exp_finite is a compatibility symbol, bound by its version.
__asm__(".symver kestra_exp_core, __exp_finite@GLIBC_2.15");
extern "C" double kestra_exp_core(double);
#endif

namespace kestra {

inline double libm_exp(double x) {
#if defined(KESTRA_EXP_CORE)
  return kestra_exp_core(x);
#else
  return std::exp(x);
#endif
}

}  // namespace kestra
