// The main extraction routine run to its end on a small packed core. The
// executable is linked without position independence, so that its boot heap
// lies below the loader's destination address limit, as the image's does.
#include "base/console.h"
#include "loader/boot_heap.h"
#include "loader/elf64.h"
#include "loader/exceptions.h"
#include "loader/extract.h"
#include "loader/unpack.h"
#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/fakes/halt_fake.h"
#include "tests/unit/fakes/payload_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/fakes/port_io_fake.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t CMDLINE_AT = 0x200000;
// Aligned as the destination checks demand; a misaligned output would halt the run before
// unpacking.
constexpr uint64_t OUTPUT = 0x1000000;
// The ELF header and one program header take 64 + 56 = 120 bytes, so they end below the segment at
// 0x100. The entry point lies 0x40 into the segment.
constexpr uint64_t SEGMENT_AT = 0x100, SEGMENT_SIZE = 0x100, ENTRY_AT = 0x40;

// An ELF header and one loaded segment, then three empty relocation lists.
std::vector<uint8_t> small_core() {
    // The 12 extra bytes stay zero and are the three lists, each just a 32-bit zero terminator.
    // The file is 0x20c bytes in all.
    std::vector<uint8_t> file(SEGMENT_AT + SEGMENT_SIZE + 12, 0);
    elf64_header eh{};
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape. The bytes after the magic mean 64-bit, little-endian, version 1.
    std::memcpy(eh.e_ident,
                "\x7f"
                "ELF\x02\x01\x01",
                7);
    // Type 2 is an executable file and machine 62 is x86-64.
    eh.e_type = 2;
    eh.e_machine = 62;
    eh.e_version = 1;
    eh.e_entry = CORE_LINK_PHYS + ENTRY_AT;
    eh.e_phoff = sizeof eh;
    eh.e_ehsize = sizeof eh;
    eh.e_phentsize = sizeof(elf64_phdr);
    eh.e_phnum = 1;
    elf64_phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = SEGMENT_AT;
    ph.p_vaddr = CORE_KERNEL_MAP + CORE_LINK_PHYS;
    // Loading at the link address itself puts the segment at the very start of the output region.
    ph.p_paddr = CORE_LINK_PHYS;
    ph.p_filesz = ph.p_memsz = SEGMENT_SIZE;
    ph.p_align = 0x200000;
    std::memcpy(file.data(), &eh, sizeof eh);
    std::memcpy(file.data() + sizeof eh, &ph, sizeof ph);
    // Gives 256 different byte values, so a segment copied from a shifted offset cannot compare
    // equal.
    for (uint64_t i = 0; i < SEGMENT_SIZE; i++)
        file[SEGMENT_AT + i] = static_cast<uint8_t>(0x5a ^ i);
    return file;
}

// One zstd frame followed by the u32 decompressed size, as the build packs it.
std::vector<uint8_t> pack(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()) + 4);
    size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    // EXPECT rather than ASSERT, which returns without a value and so cannot be used in a function
    // returning a vector.
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n + 4);
    uint32_t size = static_cast<uint32_t>(data.size());
    std::memcpy(out.data() + n, &size, sizeof size);
    return out;
}

TEST(ExtractRun, AWholeRunEndsWithTheStrayNmiReport) {
    // Checked first, because with the heap above the limit the run would halt in the destination
    // checks.
    ASSERT_LT(reinterpret_cast<uint64_t>(boot_heap), DESTINATION_ADDRESS_LIMIT);
    const std::vector<uint8_t> core = small_core();
    const std::vector<uint8_t> payload = pack(core);
    std::vector<uint8_t> region(core.size(), 0xcc);
    // With nokaslr the output stays where it was given, which makes the returned entry address
    // predictable.
    const std::string line = "nokaslr earlyprintk=serial";

    for (int count : {0, 3}) {
        SCOPED_TRACE(count);
        cpu_fake_reset();
        phys_fake_reset();
        port_fake_reset();
        halt_fake_reset();
        payload_fake_set({payload.data(), static_cast<uint32_t>(payload.size()),
                          static_cast<uint32_t>(core.size()), SEGMENT_SIZE, SEGMENT_SIZE});
        serial_base_port = 0;
        // Left unset, so the routine has to set up the heap itself on each pass.
        boot_heap_start = boot_heap_end = boot_heap_next = nullptr;
        boot_heap_live_count = 0;
        // Wipes the segment left by the first pass, which would otherwise let the second succeed
        // without copying anything.
        std::fill(region.begin(), region.end(), 0xcc);
        phys_fake_map(OUTPUT, region.data(), region.size());
        unsigned char *text = phys_fake_alloc(CMDLINE_AT, line.size() + 1);
        std::memcpy(text, line.c_str(), line.size() + 1);
        boot_params bp{};
        bp.hdr.cmd_line_ptr = static_cast<uint32_t>(CMDLINE_AT);
        bp.hdr.init_size = static_cast<uint32_t>(core.size());
        stray_nmi_count = count;

        // The entry point moves with the image: 0x1000000 + 0x40 is 0x1000040.
        EXPECT_EQ(run_kernel_extraction(&bp, OUTPUT), OUTPUT + ENTRY_AT);
        EXPECT_EQ(halt_fake_count(), 0);
        // The region must begin with the segment's 0x5a, not the ELF header's 0x7f or the 0xcc
        // filling.
        EXPECT_EQ(std::memcmp(region.data(), core.data() + SEGMENT_AT, SEGMENT_SIZE), 0)
            << "the segment is in place";
        std::string out;
        for (char c : port_fake_written(0x3f8))
            if (c != '\r')
                out += c;
        const std::string report = "Spurious early NMIs ignored: 3\n";
        // The report must be the last output, so the end of the text is compared. The size test
        // keeps the subtraction from wrapping on short output.
        if (count)
            EXPECT_TRUE(out.size() >= report.size() &&
                        out.compare(out.size() - report.size(), report.size(), report) == 0)
                << out;
        else
            EXPECT_EQ(out.find("Spurious"), std::string::npos) << out;
    }
    stray_nmi_count = 0;
    serial_base_port = 0;
    // The fakes still refer to the local vectors region and payload, so they are reset before
    // those go out of scope.
    phys_fake_reset();
    payload_fake_reset();
}

} // namespace
