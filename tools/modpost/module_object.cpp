// Reads what a module object says about itself from its sections and symbols.
#include "tools/modpost/module_object.h"

#include "vorna/export.h"
#include "vorna/module.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// rfind with position 0 can match only at the start, so it does not search the rest of the string.
bool starts_with(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

int fail(std::string &error, std::string text) {
    error = std::move(text);
    return -1;
}

// Serves both the version records and the export checksums, which share the modversion_info
// layout. A missing section is not an error and adds no records.
int read_crc_records(const elf_object &elf, const char *section, std::vector<version_record> &out,
                     std::string &error) {
    size_t idx = elf_section_index(elf, section);
    if (idx == 0)
        return 0;
    auto data = elf_section_bytes(elf, idx);
    // The whole-number test lets the loop below copy full records without checking for a short
    // last one.
    if (elf.file.sections[idx].type == SHT_NOBITS || data.size() % sizeof(modversion_info) != 0)
        return fail(error, std::string(section) + " is not a whole number of records");
    for (size_t off = 0; off < data.size(); off += sizeof(modversion_info)) {
        modversion_info rec;
        std::memcpy(&rec, data.data() + off, sizeof rec);
        // The name must be terminated within its own field, because building a std::string from it
        // reads up to the first NUL.
        const void *nul = std::memchr(rec.name, 0, sizeof rec.name);
        if (!nul)
            return fail(error, std::string(section) + " record name is not terminated");
        out.push_back({std::string(rec.name), static_cast<uint32_t>(rec.crc)});
        // Refuses a wide value instead of accepting its low half: 0x100000001 would otherwise pass
        // for checksum 1. The record has been appended by then, so out must not be used after a
        // failure.
        if (rec.crc > 0xffffffffull)
            return fail(error, std::string(section) + " record of " + rec.name +
                                   " has a checksum wider than 32 bits");
    }
    return 0;
}

int read_ksymtab(const elf_object &elf, module_facts &out, std::string &error) {
    size_t idx = elf_section_index(elf, KSYMTAB_SECTION);
    if (idx == 0)
        return 0;
    const elf_section &sh = elf.file.sections[idx];
    if (sh.type == SHT_NOBITS || sh.size % sizeof(kernel_symbol) != 0)
        return fail(error, KSYMTAB_SECTION " is not a whole number of entries");
    // The loader applies every relocation of the table, of whichever RELA
    // section, in order: each must fill one whole address and no address
    // may have two, or the export checked here would not be the one loaded.
    constexpr size_t slot_size = sizeof(uint64_t);
    static_assert(sizeof(kernel_symbol) == 2 * slot_size);
    auto entry_of = [](uint64_t off) {
        return KSYMTAB_SECTION " entry " + std::to_string(off / sizeof(kernel_symbol));
    };
    auto field_of = [](uint64_t off) {
        return off % sizeof(kernel_symbol) < __builtin_offsetof(kernel_symbol, name) ? "value"
                                                                                     : "name";
    };
    std::vector<const elf_reloc *> slot(sh.size / slot_size, nullptr);
    for (const auto &rs : elf.relocations) {
        if (rs.target != idx)
            continue;
        for (const auto &r : rs.relas) {
            if (r.offset % slot_size != 0 || r.offset / slot_size >= slot.size())
                return fail(error, entry_of(r.offset) + " has a relocation at " + hex(r.offset) +
                                       ", inside its " + field_of(r.offset));
            if (slot[r.offset / slot_size])
                return fail(error, entry_of(r.offset) + " has two relocations at its " +
                                       field_of(r.offset));
            slot[r.offset / slot_size] = &r;
        }
    }
    for (uint64_t off = 0; off < sh.size; off += sizeof(kernel_symbol)) {
        std::string entry = entry_of(off);
        const elf_reloc *value = slot[(off + __builtin_offsetof(kernel_symbol, value)) / slot_size];
        const elf_reloc *name = slot[(off + __builtin_offsetof(kernel_symbol, name)) / slot_size];
        if (!value || !name || value->type != R_X86_64_64 || name->type != R_X86_64_64)
            return fail(error, entry + " is not a pair of addresses");
        const elf_named_symbol &nsym = elf.symbols[name->sym];
        std::string text;
        uint16_t shndx = nsym.sym.shndx;
        if (shndx == SHN_UNDEF || shndx == SHN_ABS ||
            !elf_section_string(elf, shndx, nsym.sym.value + name->addend, text))
            return fail(error, entry + " has no name string");
        const elf_named_symbol &vsym = elf.symbols[value->sym];
        if (vsym.name != text || vsym.sym.shndx == SHN_UNDEF ||
            ELF64_ST_BIND(vsym.sym.info) != STB_GLOBAL || value->addend != 0)
            return fail(error, entry + " (" + text +
                                   ") does not name a global symbol defined in the module");
        out.exports.push_back(text);
    }
    return 0;
}

} // namespace

int read_module_facts(const elf_object &elf, module_facts &out, std::string &error) {
    out = module_facts{};
    for (size_t i = 1; i < elf.file.sections.size(); ++i) {
        const elf_section &s = elf.file.sections[i];
        const std::string &name = elf.section_names[i];
        if (s.type == SHT_INIT_ARRAY || s.type == SHT_FINI_ARRAY || s.type == SHT_PREINIT_ARRAY ||
            starts_with(name, ".init_array") || starts_with(name, ".fini_array") ||
            starts_with(name, ".ctors") || starts_with(name, ".dtors") ||
            starts_with(name, ".preinit_array"))
            out.forbidden.push_back(name +
                                    ": constructors or destructors do not run in the kernel core");
        else if (s.flags & SHF_TLS)
            out.forbidden.push_back(name + ": thread-local data has no place in the kernel core");
    }
    for (size_t i = 1; i < elf.symbols.size(); ++i) {
        const auto &s = elf.symbols[i];
        if (s.sym.shndx == SHN_UNDEF) {
            if (!s.name.empty() && std::find(out.undefined.begin(), out.undefined.end(), s.name) ==
                                       out.undefined.end())
                out.undefined.push_back(s.name);
            continue;
        }
        if (ELF64_ST_BIND(s.sym.info) == STB_LOCAL)
            continue;
        if (s.name == "init_module")
            out.defines_init = true;
        if (s.name == "cleanup_module")
            out.defines_cleanup = true;
    }
    for (const auto &rs : elf.relocations) {
        if (!(elf.file.sections[rs.target].flags & SHF_ALLOC))
            continue;
        for (const auto &r : rs.relas) {
            if (elf_reloc_width(r.type) == 0)
                out.unsupported_relocations.push_back(
                    "type " + std::to_string(r.type) + " at " + elf.section_names[rs.target] + "+" +
                    hex(r.offset) + " against " + elf_symbol_label(elf, r.sym));
        }
    }
    if (read_crc_records(elf, VERSIONS_SECTION, out.versions, error) != 0 ||
        read_crc_records(elf, KCRCTAB_SECTION, out.export_crcs, error) != 0 ||
        read_ksymtab(elf, out, error) != 0)
        return -1;
    if (size_t idx = elf_section_index(elf, MODINFO_SECTION)) {
        auto data = elf_section_bytes(elf, idx);
        size_t start = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            if (data[i] != 0)
                continue;
            if (i > start)
                out.modinfo.emplace_back(reinterpret_cast<const char *>(data.data() + start),
                                         i - start);
            start = i + 1;
        }
        if (start < data.size())
            return fail(error, MODINFO_SECTION " ends inside a string");
    }
    return 0;
}

// Returns the first match. An entry "key=" gives an empty string, which differs from the nullopt
// of a missing key.
std::optional<std::string> modinfo_value(const module_facts &facts, const std::string &key) {
    std::string prefix = key + "=";
    for (const auto &s : facts.modinfo)
        if (s.rfind(prefix, 0) == 0)
            return s.substr(prefix.size());
    return std::nullopt;
}

// Keeps duplicates, so a caller can tell one entry from several. The '=' in the prefix stops key
// "name" from matching "namespace=x".
std::vector<std::string> modinfo_values(const module_facts &facts, const std::string &key) {
    std::vector<std::string> values;
    std::string prefix = key + "=";
    for (const auto &s : facts.modinfo)
        if (s.rfind(prefix, 0) == 0)
            values.push_back(s.substr(prefix.size()));
    return values;
}
