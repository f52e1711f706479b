// Post-link rules for the position-independent 64-bit image code (and the
// freestanding test program linked the same way):
// - no unresolved symbol;
// - run-time fix-ups are R_X86_64_RELATIVE only, each in writable data,
//   none in a GOT (a GOT entry needing a run-time address), each target
//   holding its addend (so applying them from link base 0 is correct);
// - no static constructors or destructors, no thread-local data.
#pragma once

#include "tools/elf64_reader.h"

#include <string>
#include <vector>

// Every rule the file breaks, one text each; empty when it passes.
std::vector<std::string> check_linked_image(const elf_named_file &elf);
