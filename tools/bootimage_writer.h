// Assembles the boot image file from the linked real-mode part (raw bytes,
// file offsets [0, PM_START)) and the linked protected-mode ELF: PE headers
// and section table, the computed setup_header fields, the .compat entry,
// and the image CRC.
#pragma once

#include "tools/elf64_reader.h"
#include "tools/tool_io.h"

#include <string>
#include <vector>

struct bootimage_result {
    byte_buffer image;
    std::vector<std::string> errors; // empty on success
};

bootimage_result build_bootimage(const byte_buffer &setup, const elf_named_file &pm);
