// Failing a fuzz run when a parser breaks one of its promises.
#pragma once

#include <cstdio>
#include <cstdlib>

// Unlike assert, stays on in every build type: the fuzz targets exist to find these.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)
