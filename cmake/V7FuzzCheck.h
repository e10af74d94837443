// A broken expectation in a fuzz target: say which one and abort, so that libFuzzer
// and the replay driver both record the input as a crash.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

inline volatile unsigned fuzz_sink;

// Reads every byte so that the address sanitizer sees an over-read, and keeps the
// compiler from dropping the reads.
inline void fuzz_touch(const void* data, size_t size) {
  const volatile unsigned char* p = static_cast<const volatile unsigned char*>(data);
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) {
    sum += p[i];
  }
  fuzz_sink = sum;
}
