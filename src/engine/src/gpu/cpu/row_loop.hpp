#pragma once
// The CPU path's row loops are plain loops the compiler vectorises; where the machine has AVX2
// and FMA they run in a clone built for it, chosen once when the program loads. Not under
// ThreadSanitizer: the clone's resolver runs while the program is relocated, before the
// sanitizer's runtime is up, and its instrumented code crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QV_ROW_LOOP __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QV_ROW_LOOP
#endif
