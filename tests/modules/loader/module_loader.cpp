// The user-space module loader of the tests, doing the kernel core's part.
#include "loader/module_loader.h"

#include "loader/relocate.h"

#include "fake_core.h"

#include "vorna/export.h"
#include "vorna/moduleparam.h"
#include "vorna/printk.h"

#include <elf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A module bigger than this is refused rather than mapped.
constexpr size_t max_module_size = 64u << 20;

// The order is the order of the groups in the mapping, code first. GROUPS is the size of the array
// they index, not a group.
enum group_kind { TEXT, RODATA, DATA, GROUPS };

// start is an offset from the mapping's base and a multiple of the page size. size counts the
// bytes in use without the padding to the page's end, so range checks against it refuse pointers
// into the padding.
struct group {
    size_t start = 0;
    size_t size = 0;
};

// Sets the reason and hands back err, so that a refusal is one return statement. text may be error
// itself, as when load_module passes on the reason of a helper; assigning a string to itself
// leaves it as it was.
int fail(std::string &error, int err, const std::string &text) {
    error = text;
    return err;
}

// a must be a power of two, or the mask is wrong. With a = 4096, 0 stays 0, 4096 stays 4096 and
// 4097 becomes 8192.
size_t align_up(size_t v, size_t a) {
    return (v + a - 1) & ~(a - 1);
}

bool inside(const low_mapping &m, uint64_t addr, uint64_t len) {
    auto base = reinterpret_cast<uint64_t>(m.base);
    // Compares differences instead of forming addr + len, which could wrap for a huge address from
    // the file. With m.size 0x2000 and addr at base + 0x1ff0, a len of 0x10 passes (0x1ff0 <=
    // 0x1ff0) and one of 0x20 fails (0x1ff0 > 0x1fe0).
    return addr >= base && len <= m.size && addr - base <= m.size - len;
}

// A NUL-terminated string that lies wholly inside the mapping.
bool mapped_string(const low_mapping &m, uint64_t addr, std::string &out) {
    // Must come first: it proves addr >= base with at least one byte left, which the subtraction
    // in the memchr length relies on.
    if (!inside(m, addr, 1))
        return false;
    auto base = reinterpret_cast<uint64_t>(m.base);
    // The search stops at the mapping's end, so a string without a terminator is refused instead
    // of being read past the last page.
    const void *nul = std::memchr(reinterpret_cast<const void *>(addr), 0, m.size - (addr - base));
    if (!nul)
        return false;
    out.assign(reinterpret_cast<const char *>(addr), static_cast<const char *>(nul));
    return true;
}

// The first record of that name wins. The pointer goes into the caller's vector and holds only
// while that vector is unchanged; null means no record.
const version_record *find_record(const std::vector<version_record> &v, const std::string &name) {
    for (const auto &r : v)
        if (r.name == name)
            return &r;
    return nullptr;
}

// Bytes a parameter of these core operations reads and writes through arg;
// 0 for a pointer that is not one of the core's exported operations.
size_t param_value_width(const symbol_table &symbols, const kernel_param_ops *ops) {
    static const struct {
        const char *name;
        size_t width;
    } kinds[] = {
        {"param_ops_int", sizeof(int)},
        {"param_ops_uint", sizeof(unsigned int)},
        {"param_ops_bool", sizeof(bool)},
    };
    for (const auto &k : kinds) {
        // A record is recognised by the address of its operations, which relocation has filled in
        // by now. The owner is compared as well, so an export of the same name from another module
        // does not count.
        const exported_symbol *e = find_export(symbols, k.name);
        if (e && e->owner == fake::core_module_name &&
            e->address == reinterpret_cast<uint64_t>(ops))
            return k.width;
    }
    return 0;
}

// Every record of the parameter table, before anything calls through it:
// its name a string of the module, its module the module's own record, its
// operations the core's, its value inside the module's writable data and
// aligned to its width.
int check_params(const loaded_module &m, const symbol_table &symbols, uint64_t data_start,
                 uint64_t data_size, std::string &error) {
    // Without a parameter section both pointers are null and the loop does not run.
    for (const kernel_param *p = m.params_begin; p < m.params_end; ++p) {
        std::string entry = "parameter table entry " + std::to_string(p - m.params_begin);
        std::string pname;
        if (!mapped_string(m.map, reinterpret_cast<uint64_t>(p->name), pname))
            return fail(error, -ENOEXEC, entry + " has a name outside the module");
        // m.record must be set before this call; load_module does so right after protecting the
        // pages.
        if (p->mod != m.record)
            return fail(error, -ENOEXEC, entry + " (" + pname + ") names another module");
        size_t width = param_value_width(symbols, p->ops);
        if (!width)
            return fail(error, -ENOEXEC,
                        entry + " (" + pname + ") has operations that are not the core's");
        auto arg = reinterpret_cast<uint64_t>(p->arg);
        // width > data_size is tested before data_size - width, which would otherwise wrap. With 6
        // bytes of data and a width of 4, offset 2 is the last to pass here (2 <= 6 - 4), and the
        // alignment check below then refuses it.
        if (arg < data_start || width > data_size || arg - data_start > data_size - width)
            return fail(error, -ENOEXEC,
                        entry + " (" + pname + ") has a value outside the module's data");
        // The operations store the value through a pointer of its type.
        if (arg % width != 0)
            return fail(error, -ENOEXEC, entry + " (" + pname + ") has a misaligned value");
    }
    return 0;
}

// Every record of the debug call-site table, before the core's queries read
// it: each of its strings one of the module's.
int check_dyndbg(const loaded_module &m, std::string &error) {
    for (const _ddebug *d = m.dyndbg_begin; d < m.dyndbg_end; ++d) {
        const struct {
            const char *what;
            const char *text;
        } strings[] = {
            {"module name", d->modname},
            {"function name", d->function},
            {"file name", d->filename},
            {"format", d->format},
        };
        // A null string is refused like any other address outside the mapping, so a record must
        // have all four.
        for (const auto &s : strings) {
            std::string text;
            if (!mapped_string(m.map, reinterpret_cast<uint64_t>(s.text), text))
                return fail(error, -ENOEXEC,
                            "debug call-site table entry " + std::to_string(d - m.dyndbg_begin) +
                                " has a " + s.what + " outside the module");
        }
    }
    return 0;
}

// Sets the module's parameters from "name=value ..." before its init runs.
int set_params(loaded_module &m, const std::string &params, std::string &error) {
    // Tokens are split at spaces only, with no quoting, so a value cannot contain one. For "a=1
    // b" the first round takes positions 0 to 3 and sets pos to 3; the second skips to 5, finds no
    // further space, takes "b" and sets pos to 6, the size, which ends the loop.
    size_t pos = 0;
    while (pos < params.size()) {
        // Runs of spaces are skipped here; when only spaces remain there is no token left and the
        // loop ends.
        size_t start = params.find_first_not_of(' ', pos);
        if (start == std::string::npos)
            break;
        size_t end = params.find(' ', start);
        std::string token = params.substr(start, end == std::string::npos ? end : end - start);
        pos = end == std::string::npos ? params.size() : end;
        // The first '=' splits, so "x=a=b" gives the value "a=b". Without one eq is npos, and
        // substr(0, npos) takes the whole token as the name.
        size_t eq = token.find('=');
        std::string name = token.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : token.substr(eq + 1);
        kernel_param *found = nullptr;
        // The search does not stop at a match, so of several records with the same name the last
        // one is set.
        for (kernel_param *p = m.params_begin; p < m.params_end; ++p) {
            std::string pname;
            if (mapped_string(m.map, reinterpret_cast<uint64_t>(p->name), pname) && pname == name)
                found = p;
        }
        // An unknown name only warns; the remaining parameters are still set and the load goes on.
        if (!found) {
            _printk(KERN_WARNING "%s: unknown parameter '%s' ignored\n", m.name.c_str(),
                    name.c_str());
            continue;
        }
        // A bare name passes null while "name=" passes an empty string, so the operation can tell
        // them apart. This calls through a pointer from the module's table, so check_params must
        // have accepted the table first. Whatever error the operation returns, the caller gets
        // -EINVAL.
        int err = found->ops->set(eq == std::string::npos ? nullptr : value.c_str(), found);
        if (err)
            return fail(error, -EINVAL,
                        m.name + ": bad value '" + value + "' for parameter '" + name + "'");
    }
    return 0;
}

} // namespace

// Names need not be unique in an object file: the first match is returned, even if it is an
// unmapped section whose address is 0.
uint64_t section_address(const loaded_module &mod, const std::string &section) {
    for (size_t i = 0; i < mod.section_names.size(); ++i)
        if (mod.section_names[i] == section)
            return mod.section_address[i];
    return 0;
}

// Until map_low the work is on the file's bytes and a refusal simply returns; after it a refusal
// must go through undo to release the mapping. The symbol table is changed only once init has
// returned 0, so a failed load has nothing to take back there. Sections are copied, then
// relocated, then protected, and only then are the module's tables read through their pointers.
int load_module(std::span<const uint8_t> file, const load_options &opt, symbol_table &symbols,
                loaded_module &out, std::string &error) {
    // Cleared first and filled only at the very end, so a refused load or a dry run leaves it
    // empty whatever it held before.
    out = loaded_module{};
    std::span<const uint8_t> bytes;
    module_signature_part sig;
    if (int err = split_signature(file, bytes, sig, error))
        return err;
    // Comes before the ELF parser sees the file, so with a verifier set nothing of a refused
    // module is parsed.
    if (opt.verify_signature) {
        if (!sig.present)
            return fail(error, -ENOKEY, "module is not signed");
        if (int err = opt.verify_signature(bytes, sig))
            return fail(error, err, "module signature rejected");
    }

    elf_object elf;
    module_facts facts;
    std::string why = elf_parse_object({bytes.begin(), bytes.end()}, elf);
    // The facts are read only if the parse gave no reason; either step leaves its reason in why.
    if (!why.empty() || read_module_facts(elf, facts, why) != 0)
        return fail(error, -ENOEXEC, "bad module file: " + why);

    auto vermagic = modinfo_value(facts, "vermagic");
    if (!vermagic)
        return fail(error, -ENOEXEC, "module has no version magic");
    if (*vermagic != fake::core_vermagic)
        return fail(error, -ENOEXEC,
                    "version magic '" + *vermagic + "' should be '" + fake::core_vermagic + "'");
    auto name = modinfo_value(facts, "name");
    if (!name || name->empty())
        return fail(error, -ENOEXEC, "module has no name");
    auto license = modinfo_value(facts, "license");
    if (!license || license->empty())
        return fail(error, -ENOEXEC, "module " + *name + " has no license string");

    // Index 0 is ELF's reserved null section, so 0 can stand for "not found". The exact size means
    // one record and no more, and SHT_PROGBITS means its bytes are in the file to be copied below.
    size_t rec = elf_section_index(elf, MODULE_RECORD_SECTION);
    if (rec == 0 || elf.file.sections[rec].type != SHT_PROGBITS ||
        elf.file.sections[rec].size != sizeof(module) ||
        (elf.file.sections[rec].flags & (SHF_ALLOC | SHF_WRITE)) != (SHF_ALLOC | SHF_WRITE))
        return fail(error, -ENOEXEC, "no module record of the core's layout");
    module record_copy;
    // Copied out because the file's bytes need not be aligned for a module. The record's pointers
    // are not relocated yet, so only its size and name are used here.
    std::memcpy(&record_copy, elf_section_bytes(elf, rec).data(), sizeof record_copy);
    // The memchr must precede the comparison, which reads the name as a C string and would run
    // past the array if it had no terminator.
    if (record_copy.record_size != sizeof(module) ||
        !std::memchr(record_copy.name, 0, sizeof record_copy.name) || *name != record_copy.name)
        return fail(error, -ENOEXEC, "module record does not match the module's name");
    // Owners and users are recorded by name, so two loaded modules with one name could not be told
    // apart at unload.
    if (find_loaded(symbols, *name))
        return fail(error, -EEXIST, "module " + *name + " is loaded already");
    if (!facts.forbidden.empty())
        return fail(error, -ENOEXEC, "section " + facts.forbidden[0]);
    if (!facts.unsupported_relocations.empty())
        return fail(error, -ENOEXEC, "unsupported relocation " + facts.unsupported_relocations[0]);

    // Tables read in the module's mapping as records: one without
    // SHF_ALLOC is not mapped at all, one aligned less than its records
    // would be read through misaligned pointers, and one the core writes
    // (the debug call sites' flags) would be mapped read-only without
    // SHF_WRITE.
    static const struct {
        const char *section;
        size_t record_align;
        bool core_writes;
    } tables[] = {
        {MODULE_RECORD_SECTION, alignof(module), false},
        {KSYMTAB_SECTION, alignof(kernel_symbol), false},
        {PARAM_SECTION, alignof(kernel_param), false},
        {DYNDBG_SECTION, alignof(_ddebug), true},
    };
    for (const auto &t : tables) {
        size_t i = elf_section_index(elf, t.section);
        // A missing table is fine: a module may have no exports, parameters or debug call sites.
        if (!i)
            continue;
        if (!(elf.file.sections[i].flags & SHF_ALLOC))
            return fail(error, -ENOEXEC,
                        std::string("section ") + t.section + " is not allocated (no SHF_ALLOC)");
        // The section's alignment carries over to its run-time address, because its offset is
        // rounded up to it inside a group that starts on a page.
        if (elf.file.sections[i].addralign < t.record_align)
            return fail(error, -ENOEXEC,
                        std::string("section ") + t.section + " is aligned to " +
                            std::to_string(elf.file.sections[i].addralign) + ", its records to " +
                            std::to_string(t.record_align));
        if (t.core_writes && !(elf.file.sections[i].flags & SHF_WRITE))
            return fail(error, -ENOEXEC,
                        std::string("section ") + t.section + " is not writable (no SHF_WRITE)");
    }

    // Imports, each with a version record of the exporter's checksum.
    std::vector<uint64_t> value(elf.symbols.size());
    std::vector<bool> resolved(elf.symbols.size());
    std::vector<std::string> uses;
    for (size_t i = 1; i < elf.symbols.size(); ++i) {
        const elf_named_symbol &s = elf.symbols[i];
        // Symbols the module defines itself get their values after the mapping exists, since these
        // depend on where their sections land.
        if (s.sym.shndx != SHN_UNDEF || s.name.empty())
            continue;
        const version_record *v = find_record(facts.versions, s.name);
        if (!v)
            return fail(error, -ENOEXEC, *name + ": no version record for symbol " + s.name);
        const exported_symbol *e = find_export(symbols, s.name);
        if (!e)
            return fail(error, -ENOENT, *name + ": unknown symbol " + s.name);
        // The checksum recorded in the module must equal the exporter's present one, so a module
        // built against a different version of the symbol is refused before anything is mapped.
        if (e->crc != v->crc)
            return fail(error, -EINVAL, *name + ": disagrees about version of symbol " + s.name);
        value[i] = e->address;
        resolved[i] = true;
        // Each exporting module is noted once, however many of its symbols are imported. The core
        // is left out, being no loaded module with a list of users.
        if (e->owner != fake::core_module_name &&
            std::find(uses.begin(), uses.end(), e->owner) == uses.end())
            uses.push_back(e->owner);
    }

    // Layout: code, read-only data and writable data, each on its own pages.
    group groups[GROUPS];
    const std::vector<elf_section> &sections = elf.file.sections;
    std::vector<size_t> offset(sections.size());
    // -1 marks a section that is not mapped; the copy and relocation loops skip by it.
    std::vector<int> kind(sections.size(), -1);
    for (size_t i = 1; i < sections.size(); ++i) {
        const elf_section &sh = sections[i];
        if (!(sh.flags & SHF_ALLOC))
            continue;
        // ELF gives 0 and 1 the same meaning, no constraint, but align_up needs a power of two.
        size_t align = sh.addralign ? sh.addralign : 1;
        // Groups start on page boundaries, so no stricter alignment could be promised.
        if (align > page_size)
            return fail(error, -ENOEXEC,
                        "section " + elf.section_names[i] + " asks for alignment " +
                            std::to_string(align));
        // Checked before the sum below, which a huge size from the file could wrap to a small one
        // that passes.
        if (sh.size > max_module_size)
            return fail(error, -ENOEXEC, "section " + elf.section_names[i] + " is too large");
        // Executable wins over writable: a section with both flags goes to the code, which is
        // mapped without write access.
        int k = (sh.flags & SHF_EXECINSTR) ? TEXT : (sh.flags & SHF_WRITE) ? DATA : RODATA;
        kind[i] = k;
        // If the group holds 10 bytes and a section of 5 with alignment 8 follows, its offset is
        // 16 and the group grows to 21.
        offset[i] = align_up(groups[k].size, align);
        groups[k].size = offset[i] + sh.size;
        if (groups[k].size > max_module_size)
            return fail(error, -ENOEXEC, "module is too large");
    }
    size_t total = 0;
    // Rounding each size to whole pages lets the groups have different protection. With 4096-byte
    // pages, 5000 bytes of code put the read-only data at 8192, and 100 bytes of that put the
    // writable data at 12288.
    for (auto &g : groups) {
        g.start = total;
        total += align_up(g.size, page_size);
    }

    loaded_module m;
    m.name = *name;
    // The low address is what lets 32-bit absolute relocations hold the module's addresses.
    if (int err = map_low(total, m.map))
        return fail(error, err, "no memory below 2 GiB for " + *name);
    // Every refusal from here on must pass through this, or the mapping leaks.
    auto undo = [&](int err, const std::string &text) {
        unmap_low(m.map);
        return fail(error, err, text);
    };
    auto base = reinterpret_cast<uint64_t>(m.map.base);
    m.section_address.assign(sections.size(), 0);
    m.section_names = elf.section_names;
    for (size_t i = 1; i < sections.size(); ++i) {
        if (kind[i] < 0)
            continue;
        size_t at = groups[kind[i]].start + offset[i];
        m.section_address[i] = base + at;
        auto data = elf_section_bytes(elf, i);
        // A section without bytes in the file still gets its address recorded, but nothing is
        // copied.
        if (!data.empty())
            std::memcpy(m.map.base + at, data.data(), data.size());
    }

    // The other half of the symbol values: imports were resolved above, and defined symbols become
    // section address plus offset. One in an unmapped section stays unresolved, which matters only
    // if a relocation of a mapped section uses it.
    for (size_t i = 1; i < elf.symbols.size(); ++i) {
        const elf_symbol &s = elf.symbols[i].sym;
        if (s.shndx == SHN_UNDEF)
            continue;
        // An absolute symbol has no section, so its value is taken as it is and does not move with
        // the mapping.
        if (s.shndx == SHN_ABS) {
            value[i] = s.value;
            resolved[i] = true;
        } else if (m.section_address[s.shndx]) {
            value[i] = m.section_address[s.shndx] + s.value;
            resolved[i] = true;
        }
    }

    for (const auto &rs : elf.relocations) {
        // Relocations of unmapped sections, such as debug information, have no place in memory to
        // write to.
        if (kind[rs.target] < 0)
            continue;
        for (const auto &r : rs.relas) {
            size_t sym = r.sym;
            if (!resolved[sym])
                return undo(-ENOEXEC, "relocation in " + elf.section_names[rs.target] +
                                          " against a symbol of a section that is not loaded");
            // P is both the place written to and the P of the PC-relative formula. With S =
            // 0x5000, A = -4 and P = 0x1000 the field gets 0x5000 - 4 - 0x1000 = 0x3ffc.
            uint64_t P = m.section_address[rs.target] + r.offset;
            std::string why_reloc;
            if (int err = apply_relocation(r.type, reinterpret_cast<void *>(P), P, value[sym],
                                           r.addend, why_reloc))
                return undo(err, "relocation in " + elf.section_names[rs.target] + " against " +
                                     elf_symbol_label(elf, sym) + ": " + why_reloc);
        }
    }

    // Must follow the copying and relocating, which write into these very pages. The writable data
    // keeps the access map_low gave it.
    if (protect_low(m.map, groups[TEXT].start, align_up(groups[TEXT].size, page_size), false,
                    true) ||
        protect_low(m.map, groups[RODATA].start, align_up(groups[RODATA].size, page_size), false,
                    false))
        return undo(-ENOMEM, "cannot protect the module's pages");

    m.record = reinterpret_cast<module *>(m.section_address[rec]);
    auto in_text = [&](const void *fn) {
        auto a = reinterpret_cast<uint64_t>(fn);
        // Uses the code's real size, so a pointer into the padding of its last page is refused.
        return a >= base + groups[TEXT].start && a < base + groups[TEXT].start + groups[TEXT].size;
    };
    // Read from the mapped record, since relocation is what fills in these pointers. init is
    // required; a module without exit loads but cannot be unloaded.
    if (!m.record->init || !in_text(reinterpret_cast<const void *>(m.record->init)) ||
        (m.record->exit && !in_text(reinterpret_cast<const void *>(m.record->exit))))
        return undo(-ENOEXEC, "module record's init or exit lies outside the module's code");

    std::vector<exported_symbol> exports;
    if (size_t k = elf_section_index(elf, KSYMTAB_SECTION)) {
        auto *table = reinterpret_cast<const kernel_symbol *>(m.section_address[k]);
        size_t count = sections[k].size / sizeof(kernel_symbol);
        for (size_t i = 0; i < count; ++i) {
            std::string ename;
            auto addr = reinterpret_cast<uint64_t>(table[i].value);
            // The mapped table must match the names read from the file, entry by entry and in the
            // same order. The test of i against the list's size comes before the list is indexed.
            if (!mapped_string(m.map, reinterpret_cast<uint64_t>(table[i].name), ename) ||
                !inside(m.map, addr, 1) || i >= facts.exports.size() || ename != facts.exports[i])
                return undo(-ENOEXEC, "export table entry " + std::to_string(i) + " is malformed");
            const version_record *c = find_record(facts.export_crcs, ename);
            if (!c)
                return undo(-ENOEXEC, "export " + ename + " has no checksum");
            if (const exported_symbol *other = find_export(symbols, ename))
                return undo(-EEXIST, *name + " exports " + ename + ", which " + other->owner +
                                         " exports already");
            // find_export above sees only what is already published; names taken earlier from this
            // same table are still in the local list.
            if (std::any_of(exports.begin(), exports.end(),
                            [&](const exported_symbol &e) { return e.name == ename; }))
                return undo(-EEXIST, *name + " exports " + ename + " twice");
            // Collected locally and published only after init succeeds, so other modules cannot
            // link against a module that failed.
            exports.push_back({ename, addr, c->crc, *name});
        }
    }

    if (size_t p = elf_section_index(elf, PARAM_SECTION)) {
        // Makes the division below exact, so params_end falls right behind the last whole record.
        if (sections[p].size % sizeof(kernel_param) != 0)
            return undo(-ENOEXEC, "parameter table is not a whole number of records");
        m.params_begin = reinterpret_cast<kernel_param *>(m.section_address[p]);
        m.params_end = m.params_begin + sections[p].size / sizeof(kernel_param);
    }
    // Must precede set_params, which calls through the operations and writes to the values checked
    // here.
    if (int err = check_params(m, symbols, base + groups[DATA].start, groups[DATA].size, error))
        return undo(err, error);
    if (int err = set_params(m, opt.params, error))
        return undo(err, error);

    if (size_t d = elf_section_index(elf, DYNDBG_SECTION)) {
        if (sections[d].size % sizeof(_ddebug) != 0)
            return undo(-ENOEXEC, "debug call-site table is not a whole number of records");
        m.dyndbg_begin = reinterpret_cast<_ddebug *>(m.section_address[d]);
        m.dyndbg_end = m.dyndbg_begin + sections[d].size / sizeof(_ddebug);
        if (int err = check_dyndbg(m, error))
            return undo(err, error);
        // From here the core holds pointers into the mapping, so each path that unmaps must call
        // dyndbg_remove first.
        fake::dyndbg_add(m.dyndbg_begin, m.dyndbg_end);
    }

    // Everything but init has been done by now. Neither symbols nor out has been touched, so
    // dropping the call sites and the mapping undoes it all.
    if (opt.dry_run) {
        if (m.dyndbg_begin)
            fake::dyndbg_remove(m.dyndbg_begin);
        unmap_low(m.map);
        return 0;
    }

    // The first of the module's own code to run. Its parameters are already set and its debug call
    // sites known to the core.
    int ret = m.record->init();
    if (ret != 0) {
        if (m.dyndbg_begin)
            fake::dyndbg_remove(m.dyndbg_begin);
        return undo(ret, "init of " + *name + " failed with error " + std::to_string(ret));
    }

    for (auto &e : exports) {
        // The name is copied before the next line moves the whole record away.
        m.exports.push_back(e.name);
        symbols.symbols.push_back(std::move(e));
    }
    // Exports the test program provides itself (a fake framework) have no
    // module to hold.
    for (const auto &u : uses)
        if (auto *owner = find_loaded(symbols, u))
            owner->users.push_back(*name);
    // The module enters with no users; later loads that import from it add themselves.
    symbols.modules.push_back({*name, {}});
    m.uses = uses;
    m.facts = std::move(facts);
    m.signature_present = sig.present;
    out = std::move(m);
    return 0;
}

// Undoes load_module: all refusals come before exit runs, so a refused unload leaves the module
// loaded and unchanged.
int unload_module(loaded_module &mod, symbol_table &symbols, std::string &error) {
    symbol_table::loaded_entry *entry = find_loaded(symbols, mod.name);
    // Both are needed: the name must be in the table and mod must hold a mapping, which a default
    // or dry-run loaded_module does not.
    if (!entry || !mod.map.base)
        return fail(error, -ENOENT, "module " + mod.name + " is not loaded");
    if (!entry->users.empty())
        return fail(error, -EBUSY, "module " + mod.name + " is in use by " + entry->users[0]);
    if (!mod.record->exit)
        return fail(error, -EBUSY, "module " + mod.name + " has no exit and cannot be unloaded");
    // Runs while the module is still mapped and its imports are still held by its entries in their
    // owners' user lists.
    mod.record->exit();
    symbols.symbols.erase(
        std::remove_if(symbols.symbols.begin(), symbols.symbols.end(),
                       [&](const exported_symbol &s) { return s.owner == mod.name; }),
        symbols.symbols.end());
    // Takes back the user entries made at load, so that the modules this one imported from can be
    // unloaded in turn.
    for (const auto &u : mod.uses)
        if (auto *owner = find_loaded(symbols, u))
            owner->users.erase(std::remove(owner->users.begin(), owner->users.end(), mod.name),
                               owner->users.end());
    // Invalidates entry and may shift the other modules' entries, so no pointer from find_loaded
    // may be used past this point.
    symbols.modules.erase(std::find_if(symbols.modules.begin(), symbols.modules.end(),
                                       [&](const auto &e) { return e.name == mod.name; }));
    // The records lie in the mapping, so the core must let go of them before it is released.
    if (mod.dyndbg_begin)
        fake::dyndbg_remove(mod.dyndbg_begin);
    unmap_low(mod.map);
    // These pointed into the released mapping; the other fields of mod keep their contents.
    mod.record = nullptr;
    mod.params_begin = mod.params_end = nullptr;
    return 0;
}
