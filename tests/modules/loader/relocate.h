// One relocation of a module section.
#pragma once

#include <cstdint>
#include <string>

// Writes S + A (R_X86_64_64, R_X86_64_32, R_X86_64_32S) or S + A - P
// (R_X86_64_PC32, R_X86_64_PLT32: calls go straight to their target) at
// place, whose run-time address is P. 0, or -ENOEXEC with the reason in
// error when the type is another or the value does not fit its field:
// R_X86_64_32 takes 0 to 2^32 - 1, the others -2^31 to 2^31 - 1.
int apply_relocation(uint32_t type, void *place, uint64_t P, uint64_t S, int64_t A,
                     std::string &error);
