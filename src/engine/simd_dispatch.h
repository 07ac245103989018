// Which instruction sets the batch kernel (solve_batch) is compiled for. Every
// variant performs the same IEEE-754 operations in the same order, so they give
// the same bits. AVX2 is named on its own rather than as x86-64-v3, so that
// fused multiply-add is not even available to the compiler. Everything the
// kernel calls is inlined into each variant, so none of it is left at the
// baseline.
//
// The build picks one of three ways (src/engine/CMakeLists.txt):
// - KESTRA_DISPATCH_CLONES, where a configure probe showed that target_clones
//   works (ELF with glibc's ifunc): the compiler emits the variants and the
//   dynamic loader picks the best one the processor has.
// - KESTRA_DISPATCH_POINTER, on other x86-64 targets of GCC and Clang (musl,
//   macOS, Windows): the variants are written out with the target attribute
//   and a function pointer set from CPUID on first use picks one.
// - Neither: one kernel for the build's own instruction set.
#pragma once

// Every function that the kernel calls is declared KESTRA_INLINE: GCC's
// flatten inlines the whole call tree, but Clang's inlines only the calls
// made by the flattened function itself, and a deeper call left out of line
// would run at the baseline.
// KESTRA_NO_UNROLL keeps the loop after it rolled (see gaussian_block.h).
#if defined(__GNUC__)
#define KESTRA_FLATTEN __attribute__((flatten))
#define KESTRA_INLINE __attribute__((always_inline)) inline
#define KESTRA_NO_UNROLL _Pragma("GCC unroll 1")
#else
#define KESTRA_FLATTEN
#define KESTRA_INLINE inline
#define KESTRA_NO_UNROLL
#endif

#if defined(KESTRA_DISPATCH_CLONES)
#define KESTRA_BATCH_KERNEL __attribute__((flatten, target_clones("default", "arch=x86-64-v2", "avx2")))
#else
#define KESTRA_BATCH_KERNEL KESTRA_FLATTEN
#endif

#if defined(KESTRA_DISPATCH_POINTER)
#define KESTRA_KERNEL_X86_64_V2 __attribute__((flatten, target("arch=x86-64-v2")))
#define KESTRA_KERNEL_AVX2 __attribute__((flatten, target("avx2")))
#endif
