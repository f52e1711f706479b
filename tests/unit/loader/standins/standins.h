// Controls of the placement tests' stand-ins: the console and the random
// mixer (which replace the real ones by link order, see console_standin.cpp
// and random_standin.cpp), and the real boot heap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What fatal_error throws on the host instead of halting.
struct fatal_stop {
    std::string message;
};

// In a test: runs stmt and expects it to stop the boot through fatal_error
// with message.
#define EXPECT_FATAL(stmt, msg)                                                                    \
    do {                                                                                           \
        bool stopped_ = false;                                                                     \
        try {                                                                                      \
            stmt;                                                                                  \
        } catch (const fatal_stop &f) {                                                            \
            stopped_ = true;                                                                       \
            EXPECT_EQ(f.message, std::string(msg));                                                \
        }                                                                                          \
        EXPECT_TRUE(stopped_) << "no fatal error";                                                 \
    } while (0)

// Everything written to the early console since the last reset.
std::string &console_text();

// Values mix_random_bits returns, in order (the last repeats); the purpose
// texts it was called with.
void random_script(std::vector<uint64_t> values);
std::vector<std::string> &random_purposes();

// Boot heap (the real one): set it up fresh, refusing every allocation when
// fail is set; count of live blocks.
void boot_heap_fail(bool fail);
int boot_heap_live();

void standins_reset();
