// Tests of unpacking on built payloads: decoder failures, segment moves and relocations.
#include "loader/unpack.h"

#include "loader/boot_heap.h"
#include "loader/elf64.h"
#include "loader/zstd_env.h"
#include "tests/unit/base/console_capture.h"
#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/fakes/halt_fake.h"
#include "tests/unit/fakes/payload_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Physical address of the output. The fake maps the region vector there, so OUTPUT + x in the
// unpacker is region[x] in the test.
constexpr uint64_t OUTPUT = 0x4000000;
// Extra bytes behind the output region that must keep their fill value.
constexpr size_t GUARD = 0x1000;
// Added to KERNEL_LINK_PHYS to form a virtual offset, this is the amount by which relocated fields
// must change.
constexpr uint64_t DELTA = 0x200000;

// A kernel core file as the build would pack it: ELF header, program
// headers, segment data, then the relocation lists.
struct core_spec {
    uint64_t entry = CORE_LINK_PHYS + 0x40;
    uint64_t phoff = sizeof(elf64_header);
    int phnum = -1; // -1: phdrs.size()
    bool bad_magic = false;
    std::vector<elf64_phdr> phdrs;
    std::vector<std::pair<uint64_t, bytes>> contents; // at file offsets
    // Size before the relocation lists are appended. It must cover everything in contents, because
    // build_core copies those bytes without a check.
    size_t file_size = 0;
    bool lists = true;
    // Entries are the low 32 bits of link-time virtual addresses, as entry_for makes them.
    std::vector<int32_t> rel32, inv32, rel64;
    uint64_t memory_size = 0;
    // Highest target offset from the output address that a relocation may have.
    uint64_t reloc_bound = 0;
};

// Copies bytes instead of storing through a pointer because offsets such as 0x593 are not aligned.
// The caller must make sure that the value fits in the buffer.
template <typename T> void put(bytes &b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
template <typename T> T get(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bytes pattern(size_t n, unsigned mul, unsigned add) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * mul + add);
    return b;
}

elf64_phdr phdr(uint32_t type, uint64_t offset, uint64_t paddr, uint64_t filesz, uint64_t memsz,
                uint64_t align) {
    elf64_phdr p{};
    p.p_type = type;
    p.p_offset = offset;
    p.p_vaddr = paddr + CORE_KERNEL_MAP;
    p.p_paddr = paddr;
    p.p_filesz = filesz;
    p.p_memsz = memsz;
    p.p_align = align;
    return p;
}

// Fields the relocation cases patch, at offsets inside the text segment.
constexpr uint64_t ABS32_AT = 0x593, INV32_AT = 0x600, ABS64_AT = 0x700;

// Text at 16 MiB, a note entry full of nonsense (never looked at), data with
// zero-initialised space behind it 2 MiB higher.
core_spec standard_core() {
    core_spec s;
    bytes text = pattern(0x3000, 13, 1);
    put<uint32_t>(text, ABS32_AT, 0x81000593);
    put<uint32_t>(text, INV32_AT, 0x12345678);
    put<uint64_t>(text, ABS64_AT, 0xffffffff81000700);
    s.phdrs = {phdr(PT_LOAD, 0x1000, CORE_LINK_PHYS, 0x3000, 0x3000, 0x200000),
               phdr(4, 0xdeadbeef000, 0, 0x7fffffff, 0x7fffffff, 1),
               phdr(PT_LOAD, 0x4000, CORE_LINK_PHYS + 0x200000, 0x800, 0x1800, 0x200000)};
    s.contents = {{0x1000, text}, {0x4000, pattern(0x800, 5, 3)}};
    s.file_size = 0x4800;
    s.memory_size = 0x201800;
    s.reloc_bound = 0x200800;
    return s;
}

bytes build_core(const core_spec &s) {
    bytes file(s.file_size);
    // A file too short for a header stays all zero, which is what the 16-byte case needs.
    if (file.size() >= sizeof(elf64_header)) {
        elf64_header eh{};
        // The literal is split after \x7f because the E that follows is a hexadecimal digit and
        // would be read as part of the escape.
        std::memcpy(eh.e_ident,
                    "\x7f"
                    "ELF\x02\x01\x01",
                    7);
        if (s.bad_magic)
            eh.e_ident[1] = 'e';
        eh.e_type = 2;
        eh.e_machine = 62;
        eh.e_version = 1;
        eh.e_entry = s.entry;
        eh.e_phoff = s.phoff;
        eh.e_ehsize = sizeof eh;
        eh.e_phentsize = sizeof(elf64_phdr);
        eh.e_phnum = static_cast<uint16_t>(s.phnum < 0 ? s.phdrs.size() : size_t(s.phnum));
        put(file, 0, eh);
        // Headers that would not fit are left out. Testing phoff against the size first keeps the
        // subtraction from wrapping when a case sets phoff to a huge value.
        for (size_t i = 0; i < s.phdrs.size(); ++i)
            if (s.phoff <= file.size() && (i + 1) * sizeof(elf64_phdr) <= file.size() - s.phoff)
                put(file, s.phoff + i * sizeof(elf64_phdr), s.phdrs[i]);
    }
    for (const auto &[at, b] : s.contents)
        std::memcpy(file.data() + at, b.data(), b.size());
    if (s.lists) {
        // Writes a zero word and then the entries. The reader goes from the end of the data
        // towards its start, so the zero in front of a list is its end marker.
        auto list = [&](const std::vector<int32_t> &entries) {
            file.insert(file.end(), 4, 0);
            for (int32_t e : entries) {
                size_t at = file.size();
                file.resize(at + 4);
                put(file, at, e);
            }
        };
        // Read backwards, the lists come out as rel32, inv32, rel64. Three empty lists still take
        // 12 bytes, which makes the standard core 0x480c bytes long.
        list(s.rel64);
        list(s.inv32);
        list(s.rel32);
    }
    return file;
}

// One zstd frame (content checksum, no content size, as the build writes
// it) followed by the u32 decompressed size.
bytes compress(const bytes &data) {
    ZSTD_CCtx *cctx = ZSTD_createCCtx();
    // The checksum forms the last four bytes of the frame, directly before the size word. The
    // checksum case relies on this when it flips a bit in the fifth byte from the end.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    // Without a size in the frame, the decoder cannot learn from it how much output to expect.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    bytes out(ZSTD_compressBound(data.size()) + 4);
    size_t n = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(cctx);
    EXPECT_FALSE(ZSTD_isError(n));
    // Cuts the worst-case buffer down to the frame and four bytes for the size.
    out.resize(n + 4);
    put(out, n, static_cast<uint32_t>(data.size()));
    return out;
}

// Decompression failures reported through the callback.
std::vector<std::string> reported;
// Returns to the unpacker, unlike fatal_error, so a decoder failure ends in a return value of -1
// instead of a halt.
void record_error(const char *message) {
    reported.push_back(message);
}

uint32_t entry_for(uint64_t offset) {
    return static_cast<uint32_t>(CORE_KERNEL_MAP + CORE_LINK_PHYS + offset);
}

struct unpack_test : ::testing::Test {
    // The uncompressed core, its compressed form, and the output memory with its guard. The layout
    // holds a pointer into payload, so tests may change payload bytes in place but must not resize
    // it.
    bytes data, payload, region;
    uint64_t region_size = 0;
    payload_layout layout{};

    void SetUp() override {
        cpu_fake_reset();
        phys_fake_reset();
        payload_fake_reset();
        console_capture_start();
        reported.clear();
        // Gives the allocator its whole area with nothing handed out. Tests that want a missing or
        // small heap change these globals after SetUp.
        boot_heap_start = boot_heap;
        boot_heap_end = boot_heap + sizeof boot_heap;
        boot_heap_next = nullptr;
        boot_heap_live_count = 0;
    }

    // Packs the core and sets up an output region of the size both roads
    // give it, filled with 0xcc and followed by guard bytes.
    void prepare(const core_spec &s) {
        data = build_core(s);
        payload = compress(data);
        // The compressed length includes the trailing size word. The decompressed size includes
        // the relocation lists.
        layout = {payload.data(), static_cast<uint32_t>(payload.size()),
                  static_cast<uint32_t>(data.size()), s.memory_size, s.reloc_bound};
        payload_fake_set(layout);
        region_size = std::max<uint64_t>(data.size(), s.memory_size);
        region.assign(region_size + GUARD, 0xcc);
        // The guard is mapped as well, so a write just past the region lands in it and is found by
        // guard_intact.
        phys_fake_map(OUTPUT, region.data(), region.size());
    }

    // An offset equal to KERNEL_LINK_PHYS means no displacement, and the relocation lists are then
    // not read.
    int64_t run(uint64_t virtual_offset) {
        return unpack_load_relocate(OUTPUT, virtual_offset, record_error);
    }

    bool guard_intact() const {
        for (size_t i = region_size; i < region.size(); ++i)
            if (region[i] != 0xcc)
                return false;
        return true;
    }

    const uint8_t *at(uint64_t offset) const { return region.data() + offset; }
};

TEST_F(unpack_test, places_segments_without_relocating_at_the_link_offset) {
    core_spec s = standard_core();
    s.rel32 = {0x7fffffff}; // would be fatal if the lists were read
    s.inv32 = {0x7fffffff};
    s.rel64 = {0x7fffffff};
    prepare(s);
    EXPECT_EQ(run(CORE_LINK_PHYS), 0x40);

    EXPECT_EQ(0, std::memcmp(at(0), data.data() + 0x1000, 0x3000));
    EXPECT_EQ(0, std::memcmp(at(0x200000), data.data() + 0x4000, 0x800));
    // Space between p_filesz and p_memsz is not touched.
    for (uint64_t i = 0x200800; i < 0x201800; ++i)
        ASSERT_EQ(*at(i), 0xcc) << i;
    EXPECT_TRUE(guard_intact());
    EXPECT_EQ(console_captured(), "");
    EXPECT_TRUE(reported.empty());
    // The heap is empty again.
    EXPECT_EQ(boot_heap_live_count, 0);
    EXPECT_EQ(boot_heap_alloc(8), boot_heap_start);
}

TEST_F(unpack_test, sets_the_heap_up_when_nobody_has) {
    boot_heap_start = boot_heap_end = nullptr;
    prepare(standard_core());
    EXPECT_EQ(run(CORE_LINK_PHYS), 0x40);
    EXPECT_EQ(boot_heap_start, boot_heap);
    EXPECT_EQ(boot_heap_end, boot_heap + sizeof boot_heap);
    EXPECT_EQ(boot_heap_live_count, 0);
}

TEST_F(unpack_test, one_entry_per_list_at_a_2mib_displacement) {
    core_spec s = standard_core();
    s.rel32 = {static_cast<int32_t>(entry_for(ABS32_AT))};
    s.inv32 = {static_cast<int32_t>(entry_for(INV32_AT))};
    s.rel64 = {static_cast<int32_t>(entry_for(ABS64_AT))};
    prepare(s);
    EXPECT_EQ(run(CORE_LINK_PHYS + DELTA), 0x40);

    EXPECT_EQ(get<uint32_t>(at(ABS32_AT)), 0x81200593u);
    EXPECT_EQ(get<uint32_t>(at(INV32_AT)), 0x12145678u);
    EXPECT_EQ(get<uint64_t>(at(ABS64_AT)), 0xffffffff81200700u);
    // Nothing else changed.
    bytes expect(data.begin() + 0x1000, data.begin() + 0x4000);
    put<uint32_t>(expect, ABS32_AT, 0x81200593);
    put<uint32_t>(expect, INV32_AT, 0x12145678);
    put<uint64_t>(expect, ABS64_AT, 0xffffffff81200700);
    EXPECT_EQ(0, std::memcmp(at(0), expect.data(), expect.size()));
    EXPECT_TRUE(guard_intact());
}

TEST_F(unpack_test, a_smaller_virtual_offset_wraps_the_fields) {
    core_spec s = standard_core();
    s.rel32 = {static_cast<int32_t>(entry_for(ABS32_AT))};
    s.rel64 = {static_cast<int32_t>(entry_for(ABS64_AT))};
    prepare(s);
    run(CORE_LINK_PHYS - 0x200000);
    EXPECT_EQ(get<uint32_t>(at(ABS32_AT)), 0x80e00593u);
    EXPECT_EQ(get<uint64_t>(at(ABS64_AT)), 0xffffffff80e00700u);
}

enum which_list { L32, LINV, L64 };

struct bound_case {
    const char *name;
    which_list list;
    int64_t offset;    // of the target from the output address
    const char *fatal; // nullptr: patched
    // The default matches standard_core. Rows that test the end of the region raise it to
    // 0x201800, so that the field's width decides rather than the bound.
    uint64_t bound = 0x200800;
};

const char OUT32[] = "32-bit relocation outside of kernel!\n";
const char OUTINV[] = "inverse 32-bit relocation outside of kernel!\n";
const char OUT64[] = "64-bit relocation outside of kernel!\n";

// Targets are checked against [output, output + bound], the upper end
// included, and must also fit the output region (0x201800 bytes).
const bound_case bound_cases[] = {
    {"32-bit at the bound", L32, 0x200800, nullptr},
    {"inverse at the bound", LINV, 0x200800, nullptr},
    {"64-bit at the bound", L64, 0x200800, nullptr},
    {"32-bit one above", L32, 0x200801, OUT32},
    {"inverse one above", LINV, 0x200801, OUTINV},
    {"64-bit one above", L64, 0x200801, OUT64},
    {"32-bit just below output", L32, -1, OUT32},
    {"inverse far below output", LINV, -0x1000000, OUTINV},
    {"64-bit far above", L64, 0x7e000000, OUT64},
    {"32-bit at the region end", L32, 0x201800 - 4, nullptr, 0x201800},
    {"64-bit at the region end", L64, 0x201800 - 8, nullptr, 0x201800},
    {"64-bit running past the region", L64, 0x201800 - 4, OUT64, 0x201800},
    {"inverse past the region", LINV, 0x201800 - 3, OUTINV, 0x201800},
};

TEST_F(unpack_test, relocation_targets_are_bounded) {
    for (const bound_case &c : bound_cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        core_spec s = standard_core();
        s.reloc_bound = c.bound;
        int32_t e = static_cast<int32_t>(entry_for(static_cast<uint64_t>(c.offset)));
        (c.list == L32 ? s.rel32 : c.list == LINV ? s.inv32 : s.rel64).push_back(e);
        prepare(s);
        if (c.fatal) {
            EXPECT_THROW(run(CORE_LINK_PHYS + DELTA), processor_halted);
            EXPECT_EQ(console_captured(), fatal_text(c.fatal));
        } else {
            uint32_t before = get<uint32_t>(at(c.offset));
            int64_t entry = -1;
            EXPECT_NO_THROW(entry = run(CORE_LINK_PHYS + DELTA)) << console_captured();
            EXPECT_EQ(entry, 0x40);
            uint32_t expect = c.list == LINV ? before - DELTA : before + DELTA;
            EXPECT_EQ(get<uint32_t>(at(c.offset)), expect);
        }
        EXPECT_TRUE(guard_intact());
    }
}

struct elf_case {
    const char *name;
    // Edits the core before it is packed, so the frame itself decodes and the failure comes from
    // the ELF contents.
    std::function<void(core_spec &)> change;
    const char *fatal;
};

const char NOT_ELF[] = "Kernel is not a valid ELF file";
const char BAD_SEGMENT[] = "LOAD segment outside of kernel!\n";

const elf_case elf_cases[] = {
    {"wrong magic", [](core_spec &s) { s.bad_magic = true; }, NOT_ELF},
    {"shorter than a header",
     [](core_spec &s) {
         s = core_spec{};
         s.file_size = 16;
         s.lists = false;
         s.memory_size = 0x1000;
     },
     NOT_ELF},
    {"program headers beyond the data", [](core_spec &s) { s.phoff = 0x100000; }, NOT_ELF},
    {"program header table wrapping around", [](core_spec &s) { s.phoff = ~0ull - 8; }, NOT_ELF},
    {"too many program headers", [](core_spec &s) { s.phnum = 0xffff; },
     "Failed to allocate space for phdrs"},
    {"4 KiB alignment", [](core_spec &s) { s.phdrs[2].p_align = 0x1000; },
     "Alignment of LOAD segment isn't multiple of 2MB"},
    {"1 MiB alignment", [](core_spec &s) { s.phdrs[0].p_align = 0x100000; },
     "Alignment of LOAD segment isn't multiple of 2MB"},
    {"source beyond the data", [](core_spec &s) { s.phdrs[2].p_filesz = 0x10000; }, BAD_SEGMENT},
    {"source offset wrapping", [](core_spec &s) { s.phdrs[0].p_offset = ~0ull - 4; }, BAD_SEGMENT},
    {"destination beyond the region",
     [](core_spec &s) { s.phdrs[2].p_paddr = CORE_LINK_PHYS + 0x201800 - 0x7ff; }, BAD_SEGMENT},
    {"destination below the link address",
     [](core_spec &s) { s.phdrs[0].p_paddr = CORE_LINK_PHYS - 0x200000; }, BAD_SEGMENT},
};

TEST_F(unpack_test, elf_failures_are_fatal) {
    for (const elf_case &c : elf_cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        core_spec s = standard_core();
        c.change(s);
        prepare(s);
        EXPECT_THROW(run(CORE_LINK_PHYS), processor_halted);
        EXPECT_EQ(console_captured(), fatal_text(c.fatal));
        EXPECT_TRUE(reported.empty());
        EXPECT_TRUE(guard_intact());
    }
}

TEST_F(unpack_test, alignment_zero_and_exact_fit_are_accepted) {
    core_spec s = standard_core();
    s.phdrs[0].p_align = 0;
    s.phdrs[2].p_paddr = CORE_LINK_PHYS + 0x201800 - 0x800; // ends on the region end
    prepare(s);
    EXPECT_EQ(run(CORE_LINK_PHYS), 0x40);
    EXPECT_EQ(0, std::memcmp(at(0x201000), data.data() + 0x4000, 0x800));
    EXPECT_TRUE(guard_intact());
}

struct decode_case {
    const char *name;
    // Runs after prepare and works on the finished payload, the layout or the heap limits.
    std::function<void(unpack_test &)> change;
    const char *message;
};

// The row with the small recorded size also clears core_memory_size, so neither size covers the
// decoded data. The last row leaves a heap of 4 KiB, far less than a zstd decompression context
// takes.
const decode_case decode_cases[] = {
    {"wrong magic", [](unpack_test &t) { t.payload[0] ^= 0xff; },
     "Input is not in the ZSTD format (wrong magic bytes)"},
    {"checksum mismatch", [](unpack_test &t) { t.payload[t.payload.size() - 5] ^= 0x01; },
     "ZSTD-compressed data is corrupt"},
    {"recorded size too small",
     [](unpack_test &t) {
         t.layout.decompressed_size -= 1;
         t.layout.core_memory_size = 0;
     },
     "ZSTD-compressed data is corrupt"},
    // The frame decodes cleanly but to fewer bytes than the build recorded.
    {"recorded size larger than the decoded data",
     [](unpack_test &t) { t.layout.decompressed_size += 0x100; },
     "ZSTD-compressed data is corrupt"},
    {"payload cut short", [](unpack_test &t) { t.layout.length = 20; },
     "ZSTD-compressed data is probably corrupt"},
    {"heap too small for the context", [](unpack_test &) { boot_heap_end = boot_heap + 0x1000; },
     "Out of memory while allocating zstd_dctx"},
};

TEST_F(unpack_test, decoder_failures_go_to_the_callback) {
    for (const decode_case &c : decode_cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        prepare(standard_core());
        c.change(*this);
        payload_fake_set(layout);
        EXPECT_EQ(run(CORE_LINK_PHYS + DELTA), -1);
        EXPECT_EQ(reported, std::vector<std::string>{c.message});
        EXPECT_EQ(boot_heap_live_count, 0);
        EXPECT_EQ(halt_fake_count(), 0);
        EXPECT_TRUE(guard_intact());
    }
}

TEST_F(unpack_test, fatal_error_as_callback_stops_on_a_decoder_failure) {
    prepare(standard_core());
    payload[0] ^= 0xff;
    EXPECT_THROW(unpack_load_relocate(OUTPUT, CORE_LINK_PHYS, fatal_error), processor_halted);
    EXPECT_EQ(console_captured(),
              fatal_text("Input is not in the ZSTD format (wrong magic bytes)"));
}

TEST_F(unpack_test, without_a_recorded_size_the_decoder_fills_at_most_the_memory_image) {
    core_spec s = standard_core();
    s.rel32 = {static_cast<int32_t>(entry_for(ABS32_AT))};
    prepare(s);
    layout.decompressed_size = 0;
    payload_fake_set(layout);
    EXPECT_EQ(run(CORE_LINK_PHYS + DELTA), 0x40);
    EXPECT_EQ(get<uint32_t>(at(ABS32_AT)), 0x81200593u);
    EXPECT_TRUE(guard_intact());
}

// What the processor looked like when the callback ran.
struct machine_state {
    uint64_t cr0, cr4, fs_base;
};
std::vector<machine_state> states_at_callback;
// Samples the fake registers while the callback runs; looking at them after the unpacker returns
// would not show when they were restored.
void record_state(const char *) {
    states_at_callback.push_back({cpu_fake().cr0, cpu_fake().cr4, cpu_fake().msr[MSR_FS_BASE]});
}

TEST_F(unpack_test, the_library_runs_in_its_own_machine_state_and_the_callback_outside) {
    // The loader road: no SSE yet, FS base as the loader left it.
    cpu_fake().cr0 = 0x80000015;
    cpu_fake().cr4 = 0x20;
    cpu_fake().msr[MSR_FS_BASE] = 0x1234;
    std::vector<uint64_t> fs_writes;
    cpu_fake().on_write_msr = [&](uint32_t msr, uint64_t v) {
        if (msr == MSR_FS_BASE)
            fs_writes.push_back(v);
    };
    states_at_callback.clear();
    prepare(standard_core());
    payload[0] ^= 0xff;

    EXPECT_EQ(unpack_load_relocate(OUTPUT, CORE_LINK_PHYS, record_state), -1);
    EXPECT_EQ(fs_writes,
              (std::vector<uint64_t>{reinterpret_cast<uint64_t>(zstd_canary_block), 0x1234}));
    ASSERT_EQ(states_at_callback.size(), 1u);
    EXPECT_EQ(states_at_callback[0].cr0, 0x80000015u);
    EXPECT_EQ(states_at_callback[0].cr4, 0x20u);
    EXPECT_EQ(states_at_callback[0].fs_base, 0x1234u);
    EXPECT_EQ(cpu_fake().cr0, 0x80000015u);
    EXPECT_EQ(cpu_fake().cr4, 0x20u);
}

struct zstd_result_case {
    // Either a byte count or an error code subtracted from zero, the way zstd returns errors in a
    // size_t.
    size_t result;
    const char *message; // nullptr: no error
};

// The border lies between 120 and 119: zero minus 120 still counts as a size, and zero minus 119
// is the first error. Codes without a message of their own share the "probably corrupt" text.
const zstd_result_case zstd_result_cases[] = {
    {0, nullptr},
    {0x36f8b8c, nullptr},
    {size_t(0) - 120, nullptr},
    {size_t(0) - 119, "ZSTD-compressed data is probably corrupt"},
    {size_t(0) - 10, "Input is not in the ZSTD format (wrong magic bytes)"},
    {size_t(0) - 64, "ZSTD decompressor ran out of memory"},
    {size_t(0) - 20, "ZSTD-compressed data is corrupt"},
    {size_t(0) - 22, "ZSTD-compressed data is corrupt"},
    {size_t(0) - 70, "ZSTD-compressed data is corrupt"},
    {size_t(0) - 72, "ZSTD-compressed data is probably corrupt"},
    {size_t(0) - 1, "ZSTD-compressed data is probably corrupt"},
};

TEST(check_zstd_result, maps_error_codes_to_messages) {
    for (const zstd_result_case &c : zstd_result_cases) {
        SCOPED_TRACE(c.result);
        reported.clear();
        EXPECT_EQ(check_zstd_result(c.result, record_error), c.message ? -1 : 0);
        if (c.message)
            EXPECT_EQ(reported, std::vector<std::string>{c.message});
        else
            EXPECT_TRUE(reported.empty());
    }
}

TEST(apply_relocations, a_list_without_end_marker_stops_at_the_data_start) {
    console_capture_start();
    bytes buf(0x100, 0);
    // Sixteen nonzero entries fill all 0x40 bytes of data, leaving no zero word to stop at. They
    // target offset 0x40, just behind the list and below the bound of 0x80, so patching neither
    // changes the entries nor fails by itself.
    for (size_t i = 0; i < 0x40; i += 4)
        put<uint32_t>(buf, i, entry_for(0x40));
    core_buffer core{buf.data(), 0x40, buf.size()};
    EXPECT_THROW(apply_relocations(core, 0x80, DELTA), processor_halted);
    EXPECT_EQ(console_captured(), fatal_text("Relocation list without end marker!\n"));
}

// The walk reads every word down to the data's first one: three empty
// lists that fill the data exactly end there without a complaint.
TEST(apply_relocations, the_last_end_marker_may_be_the_first_word) {
    console_capture_start();
    bytes buf(0x100, 0);
    core_buffer core{buf.data(), 12, buf.size()};
    EXPECT_NO_THROW(apply_relocations(core, 0x80, DELTA));
    EXPECT_EQ(console_captured(), "");
}

} // namespace
