// How a fuzz target stops on a property its input broke: the property's
// name on stderr, then abort, which libFuzzer reports as a crash and keeps
// the input of.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}
