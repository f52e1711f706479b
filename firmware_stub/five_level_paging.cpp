// The paging-level switch of the stub. Turning paging off needs code and a
// top-level table below 4 GiB, so the area for both is allocated early; the
// switch itself waits until the firmware is gone.
#include "firmware_stub/five_level_paging.h"

#include "base/cpu_ops.h"
#include "base/phys_mem.h"
#include "firmware_stub/efi_call.h"
#include "firmware_stub/gdt_load.h"
#include "firmware_stub/memory_map.h"
#include "firmware_stub/stub_options.h"
#include "firmware_stub/stub_seams.h"
#include "guest/loader_hooks.h"
#include "loader/paging_switch.h"
#include "loader/trampoline_call.h"

namespace {

constexpr uint64_t PAGE = 0x1000;
constexpr uint32_t CPUID_LA57 = 1u << 16;
// With PCIDE set the processor refuses (#GP) the trampoline's clearing of
// CR0.PG; with the firmware gone nothing could report it.
constexpr uint64_t CR4_PCIDE = 1u << 17;
// Address bits of a table entry: no-execute and other high flag bits would
// send the copy to a page that does not exist.
constexpr uint64_t ENTRY_ADDRESS_BITS = 0x000ffffffffff000ull;

uint64_t entry_address(uint64_t entry) {
    return entry & ENTRY_ADDRESS_BITS & ~memory_encryption_mask;
}

} // namespace

extern "C" {

uint64_t trampoline_copy;
const uint64_t paging_switch_gdt[3] = {0, 0x00cf9b000000ffffull, 0x00af9b000000ffffull};

efi_status efi_setup_5level_paging(void) {
    if (!efi_is_native64() || !cpu_supports_la57())
        return EFI_SUCCESS;

    uint64_t area = 0;
    const efi_status status =
        allocate_pages_below(TRAMPOLINE_AREA_SIZE, &area, TRAMPOLINE_AREA_MAX);
    if (status != EFI_SUCCESS)
        return status;

    auto *code = static_cast<unsigned char *>(phys_ptr(area, PAGE));
    // The patch word comes along only for the patching; the fill covers it.
    __builtin_memcpy(code, toggle_trampoline, TRAMPOLINE_CODE_SIZE + sizeof(uint16_t));
    patch_trampoline_copy(code, static_cast<uint32_t>(area));
    __builtin_memset(code + TRAMPOLINE_CODE_SIZE, TRAMPOLINE_FILL, PAGE - TRAMPOLINE_CODE_SIZE);
    trampoline_copy = area;

    // The firmware may map its allocations non-executable; if it will not
    // change that, the switch faults, but the boot can still go on in the
    // current mode when no switch is wanted.
    set_kernel_code_protection(area, PAGE);
    return EFI_SUCCESS;
}

void efi_switch_paging_levels(void) {
    const bool wanted = !stub_options.no5lvl;
    const bool current = (cpu_read_cr4() & CR4_LA57) != 0;
    if (wanted == current || !trampoline_copy)
        return;

    const uint64_t table_page = trampoline_copy + PAGE;
    auto *table = static_cast<uint64_t *>(phys_ptr(table_page, PAGE));
    const uint64_t cr3 = cpu_read_cr3();
    uint64_t top = table_page;
    if (wanted) {
        // The current four-level top table becomes the first table below
        // the new fifth level. Only CR3's table address goes into the
        // entry (its encryption bit says how the table is read): the low
        // bits are a PCID, or cache bits that mean nothing in an entry.
        __builtin_memset(table, 0, PAGE);
        table[0] = (cr3 & ENTRY_ADDRESS_BITS) | SWITCH_TOP_ENTRY_FLAGS;
    } else {
        // The first fourth-level table becomes the top; CR3 is loaded with
        // paging off, from 32-bit code, so it must lie below 4 GiB.
        const auto *current_top = static_cast<const uint64_t *>(phys_ptr(entry_address(cr3), PAGE));
        const uint64_t first = entry_address(current_top[0]);
        if (first > TRAMPOLINE_AREA_MAX)
            __builtin_memcpy(table, phys_ptr(first, PAGE), PAGE);
        else
            top = first;
    }

    const desc_ptr gdt{PAGING_SWITCH_GDT_LIMIT, reinterpret_cast<uint64_t>(paging_switch_gdt)};
    stub_load_gdt(&gdt);
    // An interrupt while paging is off could not be delivered.
    const uint64_t flags = cpu_read_flags();
    cpu_write_flags(flags & ~RFLAGS_IF);
    // Not set again afterwards: the new CR3 carries no PCID, and the kernel
    // core turns PCIDs on itself when it wants them.
    const uint64_t cr4 = cpu_read_cr4();
    if (cr4 & CR4_PCIDE)
        cpu_write_cr4(cr4 & ~CR4_PCIDE);
    call_paging_trampoline(trampoline_copy, top);
    cpu_write_flags(flags);
}
}

bool cpu_supports_la57() {
    cpuid_regs r;
    cpu_cpuid(0, 0, &r);
    if (r.eax <= 6)
        return false;
    cpu_cpuid(7, 0, &r);
    return (r.ecx & CPUID_LA57) != 0;
}
