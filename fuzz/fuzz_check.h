#pragma once

#include <cstdio>
#include <cstdlib>

// A promise of the parser that the input broke: libFuzzer keeps the input
// as a crash.
inline void Require(bool kept, const char* promise) {
    if (!kept) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}
