#pragma once
// A property of a fuzz target: when it does not hold, the input is reported and the run ends.
#include <cstdio>
#include <cstdlib>

#define KT_FUZZ_CHECK(condition)                                                             \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "fuzz: property broken at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
