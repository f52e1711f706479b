// Reads a kernel core ELF's layout and checks that the loader can place and relocate it in place.
#include "tools/core_layout.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
std::string hex(uint64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// A core linked with --emit-relocs keeps the relocation sections its
// inputs had; without them no field of the core can be moved.
bool has_relocation_sections(const elf_file &f) {
    for (const elf_section &s : f.sections)
        if (s.type == ELF_SHT_RELA || s.type == ELF_SHT_REL)
            return true;
    return false;
}

// The loader places a segment by moving its file bytes to the core's first
// byte + (p_paddr - 16 MiB), in table order and downward only.
std::string check_segment(const elf_segment &s, const std::string &seg) {
    if (s.align % CORE_SEGMENT_ALIGN)
        return seg + "alignment " + hex(s.align) + " is not a multiple of 2 MiB";
    if (s.vaddr - s.paddr != CORE_KERNEL_MAP)
        return seg + "virtual address " + hex(s.vaddr) +
               " is not its physical address in the kernel mapping";
    const uint64_t place = s.paddr - CORE_LINK_PHYS;
    if (place > s.offset)
        return seg + "lies " + hex(place) +
               " bytes above the core's first byte but at file offset " + hex(s.offset) +
               ": the loader moves segments only downward, so no segment may lie further above "
               "the core's first byte than its file offset (a memory gap or zero-initialised "
               "data before a segment must not exceed the file's gap)";
    if (s.memsz > UINT32_MAX || place > UINT32_MAX)
        return seg + "too large";
    return "";
}
} // namespace

std::string analyse_core(const elf_file &f, core_layout &out) {
    out = core_layout{};
    if (f.hdr.type != ELF_TYPE_EXEC)
        return "not an executable ELF file";
    if (f.hdr.machine != ELF_MACHINE_X86_64)
        return "not an x86-64 ELF file";
    if (!has_relocation_sections(f))
        return "the core carries no relocation sections: link it with --emit-relocs";
    std::vector<size_t> loads;
    uint64_t lowest = UINT64_MAX;
    for (size_t i = 0; i < f.segments.size(); i++)
        if (f.segments[i].type == ELF_PT_LOAD) {
            loads.push_back(i);
            lowest = std::min(lowest, f.segments[i].paddr);
        }
    if (loads.empty())
        return "no loadable segment";
    if (lowest != CORE_LINK_PHYS)
        return "the core's lowest load address must be 16 MiB (" + hex(CORE_LINK_PHYS) + "), not " +
               hex(lowest);
    uint64_t mem_end = 0, file_end = 0, text_end = 0, prev_src_end = 0;
    for (size_t i : loads) {
        const elf_segment &s = f.segments[i];
        const std::string seg = "segment " + std::to_string(i) + ": ";
        std::string err = check_segment(s, seg);
        if (!err.empty())
            return err;
        // Segments move in table order; a later one must not have its bytes
        // overwritten by an earlier move.
        if (s.offset < prev_src_end)
            return seg + "file bytes overlap or precede those of an earlier segment";
        const uint64_t place = s.paddr - CORE_LINK_PHYS;
        prev_src_end = s.offset + s.filesz;
        mem_end = std::max(mem_end, place + s.memsz);
        file_end = std::max(file_end, place + s.filesz);
        if (s.flags & ELF_PF_X)
            text_end = std::max(text_end, place + s.memsz);
        out.file_end = std::max(out.file_end, s.offset + s.filesz);
    }
    // A move onto another segment's place would overwrite what it holds.
    for (size_t a = 0; a < loads.size(); a++)
        for (size_t b = a + 1; b < loads.size(); b++) {
            const elf_segment &x = f.segments[loads[a]], &y = f.segments[loads[b]];
            if (x.paddr < y.paddr + y.memsz && y.paddr < x.paddr + x.memsz)
                return "segments " + std::to_string(loads[a]) + " and " + std::to_string(loads[b]) +
                       " overlap in memory: [" + hex(x.paddr) + ", " + hex(x.paddr + x.memsz) +
                       ") and [" + hex(y.paddr) + ", " + hex(y.paddr + y.memsz) + ")";
        }
    const uint64_t entry = f.hdr.entry;
    if (entry < CORE_LINK_PHYS || entry - CORE_LINK_PHYS >= mem_end)
        return "entry point " + hex(entry) + " is not a physical address inside the core";
    bool entry_in_code = false;
    for (size_t i : loads) {
        const elf_segment &s = f.segments[i];
        if ((s.flags & ELF_PF_X) && entry >= s.paddr && entry - s.paddr < s.filesz)
            entry_in_code = true;
    }
    if (!entry_in_code)
        return "entry point " + hex(entry) +
               " does not lie in the file-backed bytes of an executable load segment";
    out.mem_size = mem_end;
    out.reloc_bound = file_end;
    out.text_size = (text_end + 0xfff) & ~uint64_t{0xfff};
    out.entry_offset = entry - CORE_LINK_PHYS;
    out.file_end =
        std::max<uint64_t>(out.file_end, f.hdr.phoff + uint64_t{f.hdr.phnum} * ELF_PHDR_SIZE);
    out.file_end = std::max<uint64_t>(out.file_end, ELF_HEADER_SIZE);
    return "";
}
