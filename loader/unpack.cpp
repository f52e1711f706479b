// Unpacking the payload: decompression, ELF segment placement and relocation.
#include "loader/unpack.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "base/console.h"
#include "base/cpu_ops.h"
#include "base/phys_mem.h"
#include "base/unaligned.h"
#include "loader/boot_heap.h"
#include "loader/elf64.h"
#include "loader/payload.h"
#include "loader/zstd_env.h"

namespace {

constexpr uint64_t SEGMENT_ALIGN_MASK = 0x1fffff;
constexpr size_t ZSTD_ERROR_LIMIT = size_t(0) - 120;

const char NOT_ELF[] = "Kernel is not a valid ELF file";
const char DCTX_NO_MEMORY[] = "Out of memory while allocating zstd_dctx";
const char DATA_CORRUPT[] = "ZSTD-compressed data is corrupt";

// [offset, offset + length) inside [0, limit), without overflow.
bool fits(uint64_t offset, uint64_t length, uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

enum class patch_kind { add32, sub32, add64 };

// Walks one list backwards from *pos (the offset just past its last entry) to
// its 0 word, patching each target; leaves *pos at that 0 word.
void apply_list(const core_buffer &core, uint64_t *pos, uint64_t bound, uint64_t delta,
                patch_kind kind, const char *outside) {
    uint64_t width = kind == patch_kind::add64 ? 8 : 4;
    for (;;) {
        // The ELF file lies below the lists; a walk that reaches the start of
        // the data has lost its end marker.
        if (*pos < 4)
            fatal_error("Relocation list without end marker!\n");
        *pos -= 4;
        int32_t entry = static_cast<int32_t>(load_unaligned<uint32_t>(core.base + *pos));
        if (entry == 0)
            return;

        // Offset of the target from base, modulo 2^64: an address below base
        // comes out huge and fails the bound.
        uint64_t offset =
            static_cast<uint64_t>(int64_t(entry)) - (CORE_KERNEL_MAP + CORE_LINK_PHYS);
        if (offset > bound || !fits(offset, width, core.size))
            fatal_error(outside);

        uint8_t *target = core.base + offset;
        switch (kind) {
        case patch_kind::add32:
            store_unaligned<uint32_t>(target, load_unaligned<uint32_t>(target) +
                                                  static_cast<uint32_t>(delta));
            break;
        case patch_kind::sub32:
            store_unaligned<uint32_t>(target, load_unaligned<uint32_t>(target) -
                                                  static_cast<uint32_t>(delta));
            break;
        case patch_kind::add64:
            store_unaligned<uint64_t>(target, load_unaligned<uint64_t>(target) + delta);
            break;
        }
    }
}

// SSE is usable as the library needs it: CR0.EM clear and CR4.OSFXSR set, as
// firmware leaves it; the loader road has to switch it on.
bool sse_ready() {
    return !(cpu_read_cr0() & CR0_EM) && (cpu_read_cr4() & CR4_OSFXSR);
}

// Decompresses the payload's first frame into [out, out + capacity); returns
// the bytes produced, or -1 after reporting a failure.
int64_t decompress_payload(const payload_layout &payload, uint8_t *out, uint64_t capacity,
                           error_callback on_error) {
    // All library calls run inside the machine state the library needs; the
    // callback runs outside it, since it may return into firmware.
    uint64_t saved_fs = zstd_canary_enter();
    zstd_sse_state saved_sse;
    bool switch_sse = !sse_ready();
    if (switch_sse)
        zstd_sse_enable(&saved_sse);

    size_t workspace_size = ZSTD_estimateDCtxSize();
    void *workspace = boot_heap_alloc(static_cast<int>(workspace_size));
    ZSTD_DCtx *dctx = workspace ? ZSTD_initStaticDCtx(workspace, workspace_size) : nullptr;
    // The frame's length drops the size trailer after it.
    size_t frame = dctx ? ZSTD_findFrameCompressedSize(payload.frame, payload.length) : 0;
    bool frame_ok = dctx && frame <= ZSTD_ERROR_LIMIT;
    size_t produced = frame_ok ? ZSTD_decompressDCtx(dctx, out, capacity, payload.frame, frame) : 0;

    if (switch_sse)
        zstd_sse_restore(&saved_sse);
    zstd_canary_leave(saved_fs);

    if (workspace)
        boot_heap_free(workspace);
    if (!dctx) {
        on_error(DCTX_NO_MEMORY);
        return -1;
    }
    if (check_zstd_result(frame, on_error) || check_zstd_result(produced, on_error))
        return -1;
    // A frame that decodes to fewer bytes than the build recorded is not the
    // payload that was packed: the relocation lists would be read from the
    // recorded end, past what was written.
    if (payload.decompressed_size && produced != payload.decompressed_size) {
        on_error(DATA_CORRUPT);
        return -1;
    }
    return static_cast<int64_t>(produced);
}

} // namespace

uint64_t load_elf_segments(const core_buffer &core) {
    elf64_header eh;
    if (core.data_length < sizeof eh)
        fatal_error(NOT_ELF);
    __builtin_memcpy(&eh, core.base, sizeof eh);
    if (load_unaligned<uint32_t>(eh.e_ident) != ELF_MAGIC)
        fatal_error(NOT_ELF);

    uint64_t table_size = uint64_t(eh.e_phnum) * sizeof(elf64_phdr);
    auto *phdrs = static_cast<elf64_phdr *>(boot_heap_alloc(static_cast<int>(table_size)));
    if (!phdrs)
        fatal_error("Failed to allocate space for phdrs");
    if (!fits(eh.e_phoff, table_size, core.data_length))
        fatal_error(NOT_ELF);
    __builtin_memcpy(phdrs, core.base + eh.e_phoff, table_size);

    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        const elf64_phdr &ph = phdrs[i];
        if (ph.p_type != PT_LOAD)
            continue;
        if (ph.p_align & SEGMENT_ALIGN_MASK)
            fatal_error("Alignment of LOAD segment isn't multiple of 2MB");
        // Both ends of the move come from the file: the source must lie in
        // the decompressed data, the destination in the region.
        uint64_t dest = ph.p_paddr - CORE_LINK_PHYS;
        if (!fits(ph.p_offset, ph.p_filesz, core.data_length) || ph.p_paddr < CORE_LINK_PHYS ||
            !fits(dest, ph.p_filesz, core.size))
            fatal_error("LOAD segment outside of kernel!\n");
        __builtin_memmove(core.base + dest, core.base + ph.p_offset, ph.p_filesz);
    }

    boot_heap_free(phdrs);
    return eh.e_entry;
}

void apply_relocations(const core_buffer &core, uint64_t bound, uint64_t delta) {
    // From the end: the 32-bit list, the inverse 32-bit list, the 64-bit list.
    uint64_t pos = core.data_length;
    apply_list(core, &pos, bound, delta, patch_kind::add32,
               "32-bit relocation outside of kernel!\n");
    apply_list(core, &pos, bound, delta, patch_kind::sub32,
               "inverse 32-bit relocation outside of kernel!\n");
    apply_list(core, &pos, bound, delta, patch_kind::add64,
               "64-bit relocation outside of kernel!\n");
}

extern "C" {

int check_zstd_result(size_t result, error_callback on_error) {
    if (result <= ZSTD_ERROR_LIMIT)
        return 0;

    const char *message;
    switch (0 - result) {
    case ZSTD_error_prefix_unknown:
        message = "Input is not in the ZSTD format (wrong magic bytes)";
        break;
    case ZSTD_error_memory_allocation:
        message = "ZSTD decompressor ran out of memory";
        break;
    case ZSTD_error_corruption_detected:
    case ZSTD_error_checksum_wrong:
    case ZSTD_error_dstSize_tooSmall:
        message = DATA_CORRUPT;
        break;
    default:
        message = "ZSTD-compressed data is probably corrupt";
        break;
    }
    on_error(message);
    return -1;
}

int64_t unpack_load_relocate(uint64_t output, uint64_t virtual_offset, error_callback on_error) {
    // On the firmware road nothing has set the heap up yet.
    if (!boot_heap_start) {
        boot_heap_start = boot_heap;
        boot_heap_end = boot_heap + sizeof boot_heap;
    }

    const payload_layout payload = image_payload();
    // Both roads size the output region to hold the decompressed data and the
    // core's memory image; no write goes beyond that. Without a recorded
    // size the decoder may fill only the memory image.
    uint64_t region = payload.decompressed_size > payload.core_memory_size
                          ? payload.decompressed_size
                          : payload.core_memory_size;
    uint64_t capacity = payload.decompressed_size ? payload.decompressed_size : region;
    auto *out = phys_as<uint8_t>(output, region);
    if (!out)
        fatal_error("Kernel output region is not mapped");

    int64_t produced = decompress_payload(payload, out, capacity, on_error);
    if (produced < 0)
        return -1;

    core_buffer core{out, static_cast<uint64_t>(produced), region};
    uint64_t entry = load_elf_segments(core);

    uint64_t delta = virtual_offset - CORE_LINK_PHYS;
    if (delta)
        apply_relocations(core, payload.reloc_bound, delta);

    return static_cast<int64_t>(entry - CORE_LINK_PHYS);
}
}
