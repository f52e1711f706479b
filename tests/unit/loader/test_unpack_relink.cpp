// The build's payload unpacked 2 MiB above the link address, physically and
// virtually, against the same core objects linked 2 MiB higher: the two must
// agree on every byte of every loaded segment. A difference is a field the
// relocation lists miss or patch wrongly.
#include "loader/unpack.h"

#include "loader/boot_heap.h"
#include "loader/elf64.h"
#include "tests/unit/base/console_capture.h"
#include "tests/unit/fakes/halt_fake.h"
#include "tests/unit/fakes/payload_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/loader/payload_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <sstream>

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint64_t SHIFT = SAMPLE_CORE_LINK_SHIFT;
// Where the relinked core's first byte lies, physically and in the virtual
// map (as the virtual offset the loader takes).
constexpr uint64_t OUTPUT = CORE_LINK_PHYS + SHIFT;
constexpr uint64_t VIRTUAL_OFFSET = CORE_LINK_PHYS + SHIFT;

struct elf_image {
    bytes file;
    elf64_header eh;
    std::vector<elf64_phdr> loads;
};

template <typename T> void put(bytes &b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

void move_down(bytes &b, size_t at) {
    uint64_t v;
    std::memcpy(&v, b.data() + at, sizeof v);
    put<uint64_t>(b, at, v - SHIFT);
}

// The headers and loadable segments of an ELF file, each checked to lie in it.
elf_image read_elf(const char *path) {
    elf_image e;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    e.file.assign(std::istreambuf_iterator<char>(in), {});
    auto inside = [&](uint64_t at, uint64_t n) {
        return at <= e.file.size() && n <= e.file.size() - at;
    };
    if (!inside(0, sizeof e.eh))
        throw std::runtime_error("no ELF header");
    std::memcpy(&e.eh, e.file.data(), sizeof e.eh);
    if (!inside(e.eh.e_phoff, uint64_t(e.eh.e_phnum) * sizeof(elf64_phdr)))
        throw std::runtime_error("program headers outside the file");
    for (unsigned i = 0; i < e.eh.e_phnum; ++i) {
        elf64_phdr ph;
        std::memcpy(&ph, e.file.data() + e.eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type != PT_LOAD)
            continue;
        if (!inside(ph.p_offset, ph.p_filesz))
            throw std::runtime_error("segment outside the file");
        e.loads.push_back(ph);
    }
    return e;
}

// The ELF header and program headers ride in the first segment, but they
// are the link's description of itself, not code or data the core uses:
// nothing relocates them. The relinked file's addresses there are SHIFT
// higher, and mkpayload clears the section-table fields in the payload.
// Undo exactly that, so that every other byte compares as it stands.
void as_payload_headers(elf_image &e) {
    move_down(e.file, offsetof(elf64_header, e_entry));
    put<uint64_t>(e.file, offsetof(elf64_header, e_shoff), 0);
    put<uint16_t>(e.file, offsetof(elf64_header, e_shnum), 0);
    put<uint16_t>(e.file, offsetof(elf64_header, e_shstrndx), 0);
    for (unsigned i = 0; i < e.eh.e_phnum; ++i) {
        size_t ph = e.eh.e_phoff + i * sizeof(elf64_phdr);
        uint32_t type;
        std::memcpy(&type, e.file.data() + ph, sizeof type);
        if (type != PT_LOAD)
            continue;
        move_down(e.file, ph + offsetof(elf64_phdr, p_vaddr));
        move_down(e.file, ph + offsetof(elf64_phdr, p_paddr));
    }
}

std::string hex_bytes(const uint8_t *p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%s%02x", i ? " " : "", p[i]);
        s += buf;
    }
    return s;
}

// Differences of got against want, both `length` bytes from core offset
// `start`: one line per differing 4-byte group (aligned in the core), with
// its offset from the core's first byte and its relinked virtual address.
std::string differences(const uint8_t *got, const uint8_t *want, uint64_t start, uint64_t length) {
    std::ostringstream out;
    int total = 0;
    uint64_t end = start + length;
    for (uint64_t group = start & ~uint64_t(3); group < end; group += 4) {
        uint64_t lo = std::max(group, start), hi = std::min(group + 4, end);
        if (!std::memcmp(got + (lo - start), want + (lo - start), hi - lo))
            continue;
        if (++total > 32)
            continue;
        char head[80];
        snprintf(head, sizeof head, "offset 0x%llx (vaddr 0x%llx): unpacked ",
                 static_cast<unsigned long long>(lo),
                 static_cast<unsigned long long>(CORE_KERNEL_MAP + CORE_LINK_PHYS + SHIFT + lo));
        out << head << hex_bytes(got + (lo - start), hi - lo) << ", relinked "
            << hex_bytes(want + (lo - start), hi - lo) << "\n";
    }
    if (total > 32)
        out << "... " << total << " differing groups in all\n";
    return out.str();
}

TEST(unpack_relink, relocated_payload_equals_the_core_linked_2mib_higher) {
    payload_file p = read_payload_file(PAYLOAD_BIN);
    elf_image relinked = read_elf(SAMPLE_CORE_RELINKED_ELF);

    // The same layout, moved: any other change would make the comparison
    // meaningless.
    ASSERT_EQ(relinked.loads.size(), p.loads.size());
    for (size_t i = 0; i < p.loads.size(); ++i) {
        EXPECT_EQ(relinked.loads[i].p_paddr, p.loads[i].p_paddr + SHIFT) << "segment " << i;
        EXPECT_EQ(relinked.loads[i].p_vaddr, p.loads[i].p_vaddr + SHIFT) << "segment " << i;
        EXPECT_EQ(relinked.loads[i].p_filesz, p.loads[i].p_filesz) << "segment " << i;
    }
    ASSERT_FALSE(testing::Test::HasFailure());

    bytes region(std::max<uint64_t>(PAYLOAD_DECOMPRESSED_SIZE, CORE_MEM_SIZE), 0xcc);
    phys_fake_reset();
    phys_fake_map(OUTPUT, region.data(), region.size());
    payload_fake_set(p.layout(p.bytes.data()));
    boot_heap_start = boot_heap_next = nullptr;
    boot_heap_live_count = 0;
    console_capture_start();

    int64_t entry = unpack_load_relocate(OUTPUT, VIRTUAL_OFFSET, fatal_error);
    EXPECT_EQ(console_captured(), "");
    EXPECT_EQ(entry, int64_t(relinked.eh.e_entry - OUTPUT));

    as_payload_headers(relinked);
    for (const elf64_phdr &ph : relinked.loads) {
        uint64_t at = ph.p_paddr - OUTPUT;
        ASSERT_LE(at + ph.p_filesz, region.size());
        const uint8_t *got = region.data() + at;
        const uint8_t *want = relinked.file.data() + ph.p_offset;
        EXPECT_EQ(0, std::memcmp(got, want, ph.p_filesz))
            << "segment at paddr 0x" << std::hex << ph.p_paddr << " differs:\n"
            << differences(got, want, at, ph.p_filesz);
    }
}

} // namespace
