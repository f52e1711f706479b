// Writes the small kernel-core ELF files the tool tests read.
#include "elf_fixture.h"

#include <cstring>
#include <string>

namespace {
// Writes v at a byte offset in host byte order, growing the buffer with zeros when needed and
// never shrinking it. The type of v sets the width written, so a field passed without an explicit
// type must have its ELF width.
template <typename T> void put(std::vector<uint8_t> &d, uint64_t at, T v) {
    if (d.size() < at + sizeof v)
        d.resize(at + sizeof v);
    std::memcpy(d.data() + at, &v, sizeof v);
}

// The relocations start right after the 0x100 bytes of .debug_info, so these two offsets must move
// together.
constexpr uint64_t TEXT_OFF = 0x1000, DATA_OFF = 0x2000, DEBUG_OFF = 0x3000, RELA_OFF = 0x3100;
} // namespace

// The first segment maps the file from offset 0, headers included, which puts .text at
// FIX_TEXT_VADDR. The second has 0x1000 bytes in the file but 0x2000 in memory; the difference is
// .bss.
std::vector<elf_segment> fixture_options::default_segments() {
    return {
        {ELF_PT_LOAD, 5, 0, 0xffffffff81000000ull, 0x1000000, 0x2000, 0x2000, 0x200000},
        {ELF_PT_LOAD, 6, 0x2000, FIX_DATA_VADDR, 0x1002000, 0x1000, 0x2000, 0x200000},
    };
}

// Repeats the placement done in make_core_elf, so both must change together. Without relocations
// the symbols are at 0x3100, the strings at 0x3178 and the section headers at 0x3278.
uint64_t fixture_shoff(const fixture_options &o) {
    const uint64_t rela_size = 24 * (o.text_relocs.size() + o.debug_relocs.size());
    const uint64_t sym_off = (RELA_OFF + rela_size + 7) & ~7ull;
    const uint64_t str_off = sym_off + 24 * FIX_SYM_COUNT;
    return (str_off + 0x100 + 7) & ~7ull;
}

// Builds the file front to back, appending each table at the current end, and fills in the section
// header fields of the ELF header last. .text keeps the 0x90 filler. Up to 72 program headers fit
// before .text at 0x1000.
std::vector<uint8_t> make_core_elf(const fixture_options &o) {
    std::vector<uint8_t> d(0x3000, 0x90);
    std::memset(d.data(), 0, 0x1000);
    // The literal is split because \x7f would otherwise take the E as another hex digit.
    std::memcpy(d.data(),
                "\x7f"
                "ELF\x02\x01\x01",
                7);
    put<uint16_t>(d, 0x10, o.type);
    put<uint16_t>(d, 0x12, o.machine);
    put<uint32_t>(d, 0x14, 1);
    put<uint64_t>(d, 0x18, o.entry);
    put<uint64_t>(d, 0x20, FIX_PHOFF);
    put<uint16_t>(d, 0x34, 64);
    put<uint16_t>(d, 0x36, 56);
    put<uint16_t>(d, 0x38, static_cast<uint16_t>(o.segments.size()));
    for (size_t i = 0; i < o.segments.size(); i++) {
        const elf_segment &s = o.segments[i];
        const uint64_t at = FIX_PHOFF + 56 * i;
        put(d, at, s.type);
        put(d, at + 4, s.flags);
        put(d, at + 8, s.offset);
        put(d, at + 0x10, s.vaddr);
        put(d, at + 0x18, s.paddr);
        put(d, at + 0x20, s.filesz);
        put(d, at + 0x28, s.memsz);
        put(d, at + 0x30, s.align);
    }
    for (uint64_t i = DATA_OFF; i < DATA_OFF + 0x1000; i++)
        d[i] = static_cast<uint8_t>(i * 7);
    d.resize(DEBUG_OFF + 0x100, 0x11);

    // Returns the offset after the last entry, so the second table follows the first directly: one
    // text relocation puts the debug table at 0x3118.
    auto put_relocs = [&](uint64_t at, const std::vector<elf_reloc> &rs) {
        for (const elf_reloc &r : rs) {
            put<uint64_t>(d, at, r.offset);
            put<uint64_t>(d, at + 8, (uint64_t{r.sym} << 32) | r.type);
            put<int64_t>(d, at + 16, 0);
            at += 24;
        }
        return at;
    };
    const uint64_t rela_text = RELA_OFF;
    const uint64_t rela_debug = put_relocs(rela_text, o.text_relocs);
    const uint64_t rela_end = put_relocs(rela_debug, o.debug_relocs);
    d.resize(RELA_OFF + 24 * (o.text_relocs.size() + o.debug_relocs.size()), 0);

    const uint64_t sym_off = (rela_end + 7) & ~7ull;
    d.resize(sym_off, 0);
    static const char strtab_text[] = "\0anchor\0abs_mark\0undef";
    // The length is passed explicitly because the text starts with a NUL and would otherwise give
    // an empty string. Names are found by offset: anchor at 1, abs_mark at 8, undef at 17.
    const std::string strtab(strtab_text, sizeof strtab_text);
    struct sym {
        uint32_t name;
        uint8_t info;
        uint16_t shndx;
        uint64_t value;
    } syms[FIX_SYM_COUNT] = {{0, 0, 0, 0},
                             {0, 3, FIX_SEC_TEXT, FIX_TEXT_VADDR},
                             {1, 0x10, FIX_SEC_DATA, FIX_DATA_VADDR + 0x10},
                             {8, 0x10, ELF_SHN_ABS, 0x5a000},
                             {17, 0x20, ELF_SHN_UNDEF, 0}};
    for (unsigned i = 0; i < FIX_SYM_COUNT; i++) {
        const uint64_t at = sym_off + 24 * i;
        put(d, at, syms[i].name);
        put(d, at + 4, syms[i].info);
        put<uint8_t>(d, at + 5, 0);
        put(d, at + 6, syms[i].shndx);
        put(d, at + 8, syms[i].value);
        put<uint64_t>(d, at + 16, 0);
    }
    const uint64_t str_off = sym_off + 24 * FIX_SYM_COUNT;
    d.resize(str_off, 0);
    d.insert(d.end(), strtab.begin(), strtab.end());
    const uint64_t shstr_off = d.size();
    static const char shstr_text[] = "\0.text\0.data\0.bss\0.debug_info\0.rela.text\0.rela.debug_"
                                     "info\0.symtab\0.strtab\0.shstrtab";
    const std::string shstr(shstr_text, sizeof shstr_text);
    d.insert(d.end(), shstr.begin(), shstr.end());
    const uint64_t shoff = fixture_shoff(o);
    // The two string tables take 23 + 84 = 107 of the 0x100 bytes reserved; if they outgrew that,
    // this resize would cut them off.
    d.resize(shoff, 0);

    // Type 0 makes the two relocation headers inactive but keeps their slots, so the later section
    // indexes stay valid.
    const uint32_t rela_type = o.relocation_sections ? ELF_SHT_RELA : 0;
    // Rows must stay in the order of the FIX_SEC_ indexes. .bss shares file offset 0x3000 with
    // .debug_info because a NOBITS section occupies no file bytes.
    struct sec {
        uint32_t name, type;
        uint64_t flags, addr, offset, size;
        uint32_t link, info;
        uint64_t entsize;
    } secs[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 6, FIX_TEXT_VADDR, TEXT_OFF, 0x1000, 0, 0, 0},
        {7, 1, 3, FIX_DATA_VADDR, DATA_OFF, 0x1000, 0, 0, 0},
        {13, ELF_SHT_NOBITS, 3, FIX_BSS_VADDR, 0x3000, 0x1000, 0, 0, 0},
        {18, 1, 0, 0, DEBUG_OFF, 0x100, 0, 0, 0},
        {30, rela_type, 0x40, 0, rela_text, 24 * o.text_relocs.size(), FIX_SEC_SYMTAB,
         o.text_rela_info, 24},
        {41, rela_type, 0x40, 0, rela_debug, 24 * o.debug_relocs.size(), FIX_SEC_SYMTAB,
         FIX_SEC_DEBUG, 24},
        {58, ELF_SHT_SYMTAB, 0, 0, sym_off, 24 * FIX_SYM_COUNT, FIX_SEC_STRTAB, 1, 24},
        {66, ELF_SHT_STRTAB, 0, 0, str_off, strtab.size(), 0, 0, 0},
        {74, ELF_SHT_STRTAB, 0, 0, shstr_off, shstr.size(), 0, 0, 0},
    };
    const uint16_t shnum = sizeof secs / sizeof secs[0];
    for (unsigned i = 0; i < shnum; i++) {
        const uint64_t at = shoff + 64 * i;
        put(d, at, secs[i].name);
        put(d, at + 4, secs[i].type);
        put(d, at + 8, secs[i].flags);
        put(d, at + 0x10, secs[i].addr);
        put(d, at + 0x18, secs[i].offset);
        put(d, at + 0x20, secs[i].size);
        put(d, at + 0x28, secs[i].link);
        put(d, at + 0x2c, secs[i].info);
        put<uint64_t>(d, at + 0x30, 8);
        put(d, at + 0x38, secs[i].entsize);
    }
    put<uint64_t>(d, 0x28, shoff);
    put<uint16_t>(d, 0x3a, 64);
    put<uint16_t>(d, 0x3c, shnum);
    put<uint16_t>(d, 0x3e, FIX_SEC_SHSTRTAB);
    return d;
}
