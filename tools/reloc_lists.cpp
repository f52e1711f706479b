// Builds the three relocation lists from a core's relocation sections, and writes and reads their
// blob.
#include "tools/reloc_lists.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace {
// Turns the relocations of a linked core into lists of fields to patch when the core runs at
// another address. Collection walks the relocation sections, lets the classifier choose a list
// from the relocation type and whether the symbol moves, checks the field's range and sorts the
// results. Encoding puts a 0 word before each list, and decoding walks back from the end until it
// meets those words, so 0 can never be an entry.
enum : uint32_t {
    R_NONE = 0,
    R_64 = 1,
    R_PC32 = 2,
    R_PLT32 = 4,
    R_32 = 10,
    R_32S = 11,
    R_PC16 = 13,
    R_PC8 = 15,
    R_PC64 = 24,
};

// "none" means the field stays right without a patch; "unsupported" makes the whole collection
// fail.
enum class target_list { none, abs64, inverse32, abs32, unsupported };

// Where a relocation of this kind goes. A field holding an absolute address
// moves with the core when its symbol does; a PC-relative field moves when
// its symbol stays put (absolute) while the field itself moves.
target_list classify(uint32_t type, bool symbol_moves) {
    switch (type) {
    case R_NONE:
        return target_list::none;
    case R_64:
        return symbol_moves ? target_list::abs64 : target_list::none;
    case R_32:
    case R_32S:
        return symbol_moves ? target_list::abs32 : target_list::none;
    case R_PC32:
    case R_PLT32:
        // The symbol is fixed while the field moves: if the core goes up by 0x200000, the distance
        // to the symbol shrinks by 0x200000, so that amount has to be subtracted.
        return symbol_moves ? target_list::none : target_list::inverse32;
    case R_PC8:
    case R_PC16:
    case R_PC64:
        // Distances between moving parts stay; to a fixed symbol there is no list.
        return symbol_moves ? target_list::none : target_list::unsupported;
    default:
        return target_list::unsupported;
    }
}

std::string hex(uint64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Writes the lowest byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
} // namespace

std::string collect_relocs(const elf_file &f, const core_layout &layout, reloc_lists &out) {
    out = reloc_lists{};
    const uint64_t core_vstart = CORE_KERNEL_MAP + CORE_LINK_PHYS;
    std::map<size_t, std::vector<elf_symbol>> symtabs;
    for (size_t i = 0; i < f.sections.size(); i++) {
        const elf_section &rs = f.sections[i];
        if (rs.type != ELF_SHT_RELA && rs.type != ELF_SHT_REL)
            continue;
        if (rs.info >= f.sections.size())
            return "relocation section " + std::to_string(i) + " applies to a section out of range";
        if (!(f.sections[rs.info].flags & ELF_SHF_ALLOC))
            continue; // debug information and the like: not loaded
        auto it = symtabs.find(rs.link);
        if (it == symtabs.end()) {
            std::vector<elf_symbol> syms;
            std::string err = elf_symbols(f, rs.link, syms);
            if (!err.empty())
                return "relocation section " + std::to_string(i) + ": " + err;
            it = symtabs.emplace(rs.link, std::move(syms)).first;
        }
        const std::vector<elf_symbol> &syms = it->second;
        std::vector<elf_reloc> relocs;
        std::string err = elf_relocs(f, i, relocs);
        if (!err.empty())
            return err;
        for (const elf_reloc &r : relocs) {
            if (r.sym >= syms.size())
                return "relocation at " + hex(r.offset) + " refers to symbol " +
                       std::to_string(r.sym) + " out of range";
            const elf_symbol &s = syms[r.sym];
            const bool moves = r.sym != 0 && s.shndx != ELF_SHN_ABS && s.shndx != ELF_SHN_UNDEF;
            const target_list list = classify(r.type, moves);
            if (list == target_list::unsupported)
                return "unsupported relocation " + elf_reloc_label(r.type) + " at " + hex(r.offset);
            if (list == target_list::none)
                continue;
            const uint64_t width = list == target_list::abs64 ? 8 : 4;
            const uint64_t rel = r.offset - core_vstart;
            if (r.offset < core_vstart || layout.reloc_bound < width ||
                rel > layout.reloc_bound - width)
                return "relocation at " + hex(r.offset) + " lies outside the core [" +
                       hex(core_vstart) + ", " + hex(core_vstart + layout.reloc_bound) + ")";
            const auto entry = static_cast<uint32_t>(r.offset);
            (list == target_list::abs64       ? out.abs64
             : list == target_list::inverse32 ? out.inverse32
                                              : out.abs32)
                .push_back(entry);
        }
    }
    for (auto *l : {&out.abs64, &out.inverse32, &out.abs32})
        std::sort(l->begin(), l->end());
    return "";
}

// An empty list still gets its 0 word. With abs64 = {A}, inverse32 empty and abs32 = {B, C}, the
// words are 0 A 0 0 B C.
std::vector<uint8_t> encode_reloc_lists(const reloc_lists &lists) {
    std::vector<uint8_t> out;
    put32(out, 0);
    for (uint32_t e : lists.abs64)
        put32(out, e);
    put32(out, 0);
    for (uint32_t e : lists.inverse32)
        put32(out, e);
    put32(out, 0);
    for (uint32_t e : lists.abs32)
        put32(out, e);
    return out;
}

std::string decode_reloc_lists(const std::vector<uint8_t> &blob, reloc_lists &out) {
    out = reloc_lists{};
    if (blob.size() % 4)
        return "relocation lists are not a whole number of 32-bit words";
    size_t n = blob.size() / 4;
    auto word = [&](size_t i) {
        uint32_t v;
        std::memcpy(&v, blob.data() + 4 * i, 4);
        return v;
    };
    // The reverse of the order in which the encoder writes, since reading starts at the end.
    std::vector<uint32_t> *order[] = {&out.abs32, &out.inverse32, &out.abs64};
    for (std::vector<uint32_t> *list : order) {
        // For 0 A 0 0 B C this takes C, then B, and stops at the 0. The next list meets a 0 at
        // once and stays empty, and the last one takes A. Testing n first keeps the read inside
        // the blob.
        while (n && word(n - 1))
            list->push_back(word(--n));
        if (!n)
            return "relocation lists lack a terminating 0 word";
        // Steps over the terminator, so the next list starts at the word before it.
        n--;
        std::reverse(list->begin(), list->end());
    }
    // The third terminator must be the very first word of the blob.
    if (n)
        return "relocation lists have " + std::to_string(n) + " stray words before them";
    return "";
}
