// Host stand-ins for loader routines that other parts of the tree provide
// (command-line scanning, console, boot heap, random bits, the record
// pointer), with the controls the tests use. Once those parts are in the
// tree, the tests link them instead and only this header's controls need
// pointing at their host seams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What fatal_error throws on the host instead of halting.
struct fatal_stop {
    std::string message;
};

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
