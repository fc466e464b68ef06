// The per-pixel loops of this library are written for the compiler to vectorise (the
// library builds at -O3 outside debug builds). Marked with ORVANE_PIXEL_LOOP, a loop is
// also compiled for AVX2 and the wider form is picked at load time on processors that
// have it; the results are the same bit for bit, only the speed differs.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && !defined(__SANITIZE_ADDRESS__)
#define ORVANE_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define ORVANE_PIXEL_LOOP
#endif
