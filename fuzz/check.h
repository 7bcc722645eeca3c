// An invariant a target checks on what the code under test returned: a broken
// one names itself on stderr and aborts, which the fuzzer reports as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace fuzz
