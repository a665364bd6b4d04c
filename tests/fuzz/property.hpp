#pragma once
// The one way a fuzz target reports a broken property: a line saying which,
// then abort, so libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace tarnwick::fuzz {

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

}  // namespace tarnwick::fuzz
