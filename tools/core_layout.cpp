// Reads a kernel core ELF's layout and checks that the loader can place and relocate it in place.
#include "tools/core_layout.h"

#include <cstdio>

namespace {
std::string hex(uint64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}
} // namespace

// Walks the loadable segments in table order, refusing the first one that breaks a placement rule,
// and gathers the extents along the way. On failure out is only partly filled.
std::string analyse_core(const elf_file &f, core_layout &out) {
    out = core_layout{};
    if (f.hdr.type != ELF_TYPE_EXEC)
        return "not an executable ELF file";
    if (f.hdr.machine != ELF_MACHINE_X86_64)
        return "not an x86-64 ELF file";
    uint64_t mem_end = 0, file_end = 0, text_end = 0, prev_src_end = 0;
    bool any = false;
    for (size_t i = 0; i < f.segments.size(); i++) {
        const elf_segment &s = f.segments[i];
        if (s.type != ELF_PT_LOAD)
            continue;
        const std::string seg = "segment " + std::to_string(i) + ": ";
        if (s.align % CORE_SEGMENT_ALIGN)
            return seg + "alignment " + hex(s.align) + " is not a multiple of 2 MiB";
        // Also keeps the subtraction that computes place from wrapping.
        if (s.paddr < CORE_LINK_PHYS)
            return seg + "physical address " + hex(s.paddr) + " lies below the core's start " +
                   hex(CORE_LINK_PHYS);
        if (s.vaddr - s.paddr != CORE_KERNEL_MAP)
            return seg + "virtual address " + hex(s.vaddr) +
                   " is not its physical address in the kernel mapping";
        // Offset from the core's first byte once placed. A segment at physical 0x1200000 goes to
        // 0x200000, so its file offset must be at least 0x200000.
        const uint64_t place = s.paddr - CORE_LINK_PHYS;
        if (place > s.offset)
            return seg + "would move upward during placement (file offset " + hex(s.offset) +
                   ", place " + hex(place) + ")";
        // Segments move in table order; a later one must not have its bytes
        // overwritten by an earlier move.
        if (s.offset < prev_src_end)
            return seg + "file bytes overlap or precede those of an earlier segment";
        // Bounding both values keeps place + memsz well inside 64 bits.
        if (s.memsz > UINT32_MAX || place > UINT32_MAX)
            return seg + "too large";
        prev_src_end = s.offset + s.filesz;
        mem_end = std::max(mem_end, place + s.memsz);
        file_end = std::max(file_end, place + s.filesz);
        if (s.flags & ELF_PF_X)
            text_end = std::max(text_end, place + s.memsz);
        // This is a position in the file, unlike the local file_end, which is measured in the
        // placed core.
        out.file_end = std::max(out.file_end, s.offset + s.filesz);
        any = true;
    }
    if (!any)
        return "no loadable segment";
    // The first comparison has to come first, or an entry below the core would wrap in the
    // subtraction.
    if (f.hdr.entry < CORE_LINK_PHYS || f.hdr.entry - CORE_LINK_PHYS >= mem_end)
        return "entry point " + hex(f.hdr.entry) + " is not a physical address inside the core";
    out.mem_size = mem_end;
    out.reloc_bound = file_end;
    // Rounds up to a 4 KiB page: 0x1234 becomes 0x2000, while 0x2000 stays.
    out.text_size = (text_end + 0xfff) & ~uint64_t{0xfff};
    out.entry_offset = f.hdr.entry - CORE_LINK_PHYS;
    // The program headers may lie after the segment data, so they count as well.
    out.file_end =
        std::max<uint64_t>(out.file_end, f.hdr.phoff + uint64_t{f.hdr.phnum} * ELF_PHDR_SIZE);
    out.file_end = std::max<uint64_t>(out.file_end, ELF_HEADER_SIZE);
    return "";
}
