// Which instruction sets the block kernels are compiled for. With
// KESTRA_DISPATCH (x86-64), each kernel is built for the baseline, for
// x86-64-v2 and for AVX2, and the loader picks the best one the CPU has. AVX2
// is named on its own rather than as x86-64-v3, so that fused multiply-add is
// not even available to the compiler. Every variant performs the same IEEE-754
// operations in the same order, so they give the same bits. flatten inlines
// every helper into each variant, so none of them is left at the baseline.
#pragma once

#if defined(KESTRA_DISPATCH)
#define KESTRA_BLOCK_KERNEL __attribute__((flatten, target_clones("default", "arch=x86-64-v2", "avx2")))
#else
#define KESTRA_BLOCK_KERNEL __attribute__((flatten))
#endif
