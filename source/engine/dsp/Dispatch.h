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
