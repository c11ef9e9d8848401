#pragma once

// A hot loop compiled twice, for AVX2 and for any x86-64, and chosen once when the program
// loads. The choice is made by a resolver that runs while the loader relocates the program,
// before a sanitizer's runtime is up: instrumented, it crashes there. Sanitizer builds keep
// the one portable copy.

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define NVL_AVX2_CLONES
#elif defined(__x86_64__)
#define NVL_AVX2_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
#define NVL_AVX2_CLONES
#endif

namespace nvl
{
// Whether the processor has AVX2, for code that picks its copy itself. Read once when the
// program loads, by an ordinary initialiser, which a sanitizer's runtime is up for.
#if defined(__x86_64__)
inline const bool hasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();
#else
inline constexpr bool hasAvx2 = false;
#endif
} // namespace nvl
