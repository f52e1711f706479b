// Checks the linked 64-bit image code against the post-link rules of position-independent code.
#include "tools/link_check.h"

#include "tools/byte_order.h"

#include <cstdio>
#include <elf.h>
#include <optional>

namespace {

// Walks the symbols, then the sections, and for each allocated RELA section every relocation
// entry, adding a text to one shared list for each broken rule. A finding does not stop the walk,
// so a single run shows them together. Relocation targets are mapped from address to section to
// file bytes, which lets the stored value be compared with the addend.
std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(v));
    return buf;
}

// Index of the allocated section holding [addr, addr + len), or none.
std::optional<size_t> section_at(const elf_file &f, uint64_t addr, uint64_t len) {
    for (size_t i = 0; i < f.sections.size(); i++) {
        const elf_section &s = f.sections[i];
        // Compares by subtraction so that addr + len cannot wrap. In a section at 0x1000 of size
        // 0x10, 8 bytes at 0x1008 fit, while at 0x1009 only 7 remain.
        if ((s.flags & SHF_ALLOC) && s.size > 0 && addr >= s.addr && addr - s.addr < s.size &&
            len <= s.size - (addr - s.addr))
            return i;
    }
    return std::nullopt;
}

bool is_got(const std::string &name) {
    return name == ".got" || name == ".got.plt" || name == ".igot" || name == ".igot.plt";
}

// Tests the type and also the name, since .ctors and .dtors have no section type of their own. The
// name is matched as a prefix, so .ctors.65535 counts too.
bool is_constructor_section(const elf_section &s, const std::string &name) {
    if (s.type == SHT_INIT_ARRAY || s.type == SHT_FINI_ARRAY || s.type == SHT_PREINIT_ARRAY)
        return true;
    for (const char *n : {".init_array", ".fini_array", ".preinit_array", ".ctors", ".dtors"})
        if (name.rfind(n, 0) == 0)
            return true;
    return false;
}

// Reports at most one problem per entry and stops there, because later tests depend on earlier
// ones: the section must be known before its name, flags and bytes can be used.
void check_relocation(const elf_named_file &elf, const std::string &rs_name, const elf_reloc &r,
                      std::vector<std::string> &errors) {
    std::string where = rs_name + " entry at " + hex(r.offset);
    if (r.type != R_X86_64_RELATIVE) {
        errors.push_back(where + ": dynamic relocation type " + std::to_string(r.type) +
                         " (only R_X86_64_RELATIVE is applied at run time)");
        return;
    }
    // R_X86_64_RELATIVE writes a 64-bit word, so all 8 bytes must lie in one section.
    const std::optional<size_t> ti = section_at(elf.file, r.offset, 8);
    if (!ti) {
        errors.push_back(where + ": target outside every section");
        return;
    }
    const elf_section &t = elf.file.sections[*ti];
    const std::string &t_name = elf.section_names[*ti];
    // Tested before the writability rule, which a writable GOT section of type SHT_PROGBITS would
    // pass.
    if (is_got(t_name)) {
        errors.push_back(where + ": GOT entry needs a run-time address (in " + t_name + ")");
        return;
    }
    // Requiring SHT_PROGBITS also refuses .bss, which has no bytes in the file for the load below
    // to read.
    if (!(t.flags & SHF_WRITE) || t.type != SHT_PROGBITS) {
        errors.push_back(where + ": target in non-writable section " + t_name);
        return;
    }
    // Turns the address into a file offset: for a section at address 0x3000 and file offset
    // 0x2000, target 0x3010 is read at 0x2010.
    uint64_t stored = load_le<uint64_t>(elf.file.data.data() + t.offset + (r.offset - t.addr));
    if (stored != static_cast<uint64_t>(r.addend))
        errors.push_back(where + ": target holds " + hex(stored) + ", not its addend " +
                         hex(static_cast<uint64_t>(r.addend)));
}

} // namespace

std::vector<std::string> check_linked_image(const elf_named_file &elf) {
    std::vector<std::string> errors;
    const elf_file &f = elf.file;
    if (f.hdr.machine != EM_X86_64 || f.hdr.type != ET_DYN)
        errors.push_back("not a position-independent x86-64 executable");

    for (const elf_named_symbol &s : elf.symbols)
        if (s.sym.shndx == SHN_UNDEF && !s.name.empty())
            errors.push_back("unresolved symbol " + s.name);

    for (size_t i = 0; i < f.sections.size(); i++) {
        const elf_section &s = f.sections[i];
        const std::string &name = elf.section_names[i];
        if (is_constructor_section(s, name) && s.size > 0)
            errors.push_back("static constructors or destructors in " + name);
        if ((s.flags & SHF_TLS) && s.size > 0)
            errors.push_back("thread-local data in " + name);
        // Only allocated sections matter here; relocation sections kept just for tools lack
        // SHF_ALLOC and are not loaded.
        if (s.type == SHT_REL && (s.flags & SHF_ALLOC) && s.size > 0)
            errors.push_back("REL-format dynamic relocations in " + name);
        if (s.type == SHT_RELA && (s.flags & SHF_ALLOC)) {
            std::vector<elf_reloc> relocs;
            const std::string err = elf_relocs(f, i, relocs);
            if (!err.empty())
                errors.push_back(err);
            for (const elf_reloc &r : relocs)
                check_relocation(elf, name, r, errors);
        }
    }
    return errors;
}
