#include "tools/link_check.h"

#include "tools/byte_order.h"

#include <cstdio>

namespace {

std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(v));
    return buf;
}

const elf_section *section_at(const elf_file &elf, uint64_t addr, uint64_t len) {
    for (const elf_section &s : elf.sections)
        if ((s.flags & SHF_ALLOC) && s.size > 0 && addr >= s.addr && addr - s.addr < s.size &&
            len <= s.size - (addr - s.addr))
            return &s;
    return nullptr;
}

bool is_got(const std::string &name) {
    return name == ".got" || name == ".got.plt" || name == ".igot" || name == ".igot.plt";
}

bool is_constructor_section(const elf_section &s) {
    if (s.type == SHT_INIT_ARRAY || s.type == SHT_FINI_ARRAY || s.type == SHT_PREINIT_ARRAY)
        return true;
    for (const char *n : {".init_array", ".fini_array", ".preinit_array", ".ctors", ".dtors"})
        if (s.name.rfind(n, 0) == 0)
            return true;
    return false;
}

void check_relocation(const elf_file &elf, const elf_section &rs, const elf_rela &r,
                      std::vector<std::string> &errors) {
    std::string where = rs.name + " entry at " + hex(r.offset);
    if (r.type != R_X86_64_RELATIVE) {
        errors.push_back(where + ": dynamic relocation type " + std::to_string(r.type) +
                         " (only R_X86_64_RELATIVE is applied at run time)");
        return;
    }
    const elf_section *t = section_at(elf, r.offset, 8);
    if (!t) {
        errors.push_back(where + ": target outside every section");
        return;
    }
    if (is_got(t->name)) {
        errors.push_back(where + ": GOT entry needs a run-time address (in " + t->name + ")");
        return;
    }
    if (!(t->flags & SHF_WRITE) || t->type != SHT_PROGBITS) {
        errors.push_back(where + ": target in non-writable section " + t->name);
        return;
    }
    uint64_t stored = load_le<uint64_t>(elf.bytes.data() + t->offset + (r.offset - t->addr));
    if (stored != static_cast<uint64_t>(r.addend))
        errors.push_back(where + ": target holds " + hex(stored) + ", not its addend " +
                         hex(static_cast<uint64_t>(r.addend)));
}

} // namespace

std::vector<std::string> check_linked_image(const elf_file &elf) {
    std::vector<std::string> errors;
    if (elf.machine != EM_X86_64 || elf.type != ET_DYN)
        errors.push_back("not a position-independent x86-64 executable");

    for (const elf_symbol &s : elf.symbols)
        if (s.shndx == SHN_UNDEF && !s.name.empty())
            errors.push_back("unresolved symbol " + s.name);

    for (const elf_section &s : elf.sections) {
        if (is_constructor_section(s) && s.size > 0)
            errors.push_back("static constructors or destructors in " + s.name);
        if ((s.flags & SHF_TLS) && s.size > 0)
            errors.push_back("thread-local data in " + s.name);
        if (s.type == SHT_REL && (s.flags & SHF_ALLOC) && s.size > 0)
            errors.push_back("REL-format dynamic relocations in " + s.name);
        if (s.type == SHT_RELA && (s.flags & SHF_ALLOC))
            for (const elf_rela &r : elf.relocations(s))
                check_relocation(elf, s, r, errors);
    }
    return errors;
}
