// What the loader reads out of the decompressed payload: the kernel core's
// ELF header and program headers (load_elf_segments moves each load segment
// to its place in the output region) and the three relocation lists at the
// end of the data (apply_relocations patches their targets for a virtual
// displacement).
//
// Input: c[0..1] the region's room beyond the data, in 16-byte units;
// c[2..5] the relocation bound; c[6] the displacement in 2 MiB units; then
// the decompressed data. The region is exactly sized, so any access outside
// it is caught; a refusal is a fatal error (the halt fake's exception).
//
// Checks, besides the sanitizers: a run that relocates has every target of
// every list within the bound and the region, and leaves exactly the bytes a
// plain reading of the lists gives (32-bit adds, 32-bit subtractions, 64-bit
// adds of the displacement).
#include "base/unaligned.h"
#include "loader/boot_heap.h"
#include "loader/elf64.h"
#include "loader/unpack.h"
#include "tests/fuzz/fuzz_fail.h"
#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/fakes/halt_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/fakes/port_io_fake.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 7)
        return 0;
    const uint64_t extra = (data[0] | data[1] << 8) * 16ull;
    const uint64_t bound = load_unaligned<uint32_t>(data + 2);
    const uint64_t delta = (data[6] % 64 + 1) * 0x200000ull;
    const uint64_t length = size - 7;
    const uint64_t region = length + extra;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[region ? region : 1]);
    std::memcpy(buf.get(), data + 7, length);
    std::memset(buf.get() + length, 0xcc, extra);

    cpu_fake_reset();
    phys_fake_reset();
    port_fake_reset();
    halt_fake_reset();
    boot_heap_start = boot_heap;
    boot_heap_end = boot_heap + sizeof boot_heap;
    boot_heap_next = nullptr;
    boot_heap_live_count = 0;

    core_buffer core{buf.get(), length, region};
    try {
        load_elf_segments(core);
    } catch (const processor_halted &) {
        return 0;
    }
    if (boot_heap_live_count != 0)
        fail("program headers left on the heap");

    // The lists as the data holds them after the segments moved.
    std::vector<uint8_t> before(buf.get(), buf.get() + region);
    try {
        apply_relocations(core, bound, delta);
    } catch (const processor_halted &) {
        return 0;
    }
    // The same lists applied here, in the same order, to the copy: each list
    // is read backwards from where the last one ended to its 0 word, each
    // entry a 32-bit virtual address of the target (a target may lie in a
    // list still to be read, so the copy is read as it is patched).
    uint64_t pos = length;
    for (int list = 0; list < 3; list++) {
        const uint64_t width = list == 2 ? 8 : 4;
        for (;;) {
            if (pos < 4)
                fail("relocated without a list's end marker");
            pos -= 4;
            const int32_t entry =
                static_cast<int32_t>(load_unaligned<uint32_t>(before.data() + pos));
            if (entry == 0)
                break;
            const uint64_t offset =
                static_cast<uint64_t>(int64_t{entry}) - (CORE_KERNEL_MAP + CORE_LINK_PHYS);
            if (offset > bound || offset > region || width > region - offset)
                fail("relocated a target outside the bound or the region");
            uint8_t *t = before.data() + offset;
            if (width == 8) {
                uint64_t v;
                std::memcpy(&v, t, 8);
                v += delta;
                std::memcpy(t, &v, 8);
            } else {
                uint32_t v = load_unaligned<uint32_t>(t);
                v = list == 0 ? v + static_cast<uint32_t>(delta) : v - static_cast<uint32_t>(delta);
                std::memcpy(t, &v, 4);
            }
        }
    }
    if (std::memcmp(before.data(), buf.get(), region) != 0)
        fail("relocated data differs from the lists' plain reading");
    return 0;
}
