// Makes code the stub placed itself executable, where the firmware maps its
// allocations read-only or non-executable.
#include "firmware_stub/efi_call.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_main.h"
#include "firmware_stub/stub_seams.h"

namespace {

using gcd_desc = efi_gcd_memory_space_desc_t<efi_form64>;

efi_status set_attributes(efi_u64 base, efi_u64 length, efi_u64 attributes) {
    return efi_call<efi_memory_attribute_t>(
        efi_memory_attribute, [](const auto &t) { return t.set_memory_attributes; },
        efi_memory_attribute, base, length, attributes);
}

efi_status clear_attributes(efi_u64 base, efi_u64 length, efi_u64 attributes) {
    return efi_call<efi_memory_attribute_t>(
        efi_memory_attribute, [](const auto &t) { return t.clear_memory_attributes; },
        efi_memory_attribute, base, length, attributes);
}

efi_status get_descriptor(efi_u64 address, gcd_desc *desc) {
    return efi_call<efi_dxe_services_t>(
        efi_dxe_services, [](const auto &t) { return t.get_memory_space_descriptor; }, address,
        desc);
}

efi_status set_space_attributes(efi_u64 base, efi_u64 length, efi_u64 attributes) {
    return efi_call<efi_dxe_services_t>(
        efi_dxe_services, [](const auto &t) { return t.set_memory_space_attributes; }, base, length,
        attributes);
}

// Gives every protected piece of system memory in [start, end) plain
// write-back attributes, clipped to [low, high). A piece that keeps its
// protection fails the routine, as on the memory-attribute path: the code
// there would not run. A descriptor that cannot be read ends the walk.
efi_status unprotect_with_dxe(uint64_t start, uint64_t end, uint64_t low, uint64_t high) {
    for (uint64_t address = start; address < end;) {
        gcd_desc desc{};
        if (get_descriptor(address, &desc) != EFI_SUCCESS)
            return EFI_SUCCESS;
        const uint64_t next = desc.base_address + desc.length;
        const uint64_t from = desc.base_address > low ? desc.base_address : low;
        const uint64_t to = next < high ? next : high;
        if (desc.gcd_memory_type == EFI_GCD_MEMORY_TYPE_SYSTEM_MEMORY &&
            (desc.attributes & (EFI_MEMORY_RO | EFI_MEMORY_XP)) && from < to) {
            const efi_status status = set_space_attributes(from, to - from, EFI_MEMORY_WB);
            if (status != EFI_SUCCESS) {
                stub_printk(STUB_LOG_WARNING
                            "WARNING: Unable to unprotect memory range [%08lx,%08lx]: %lx\n",
                            from, to, status);
                return status;
            }
        }
        // A descriptor that does not reach past the address would repeat
        // forever.
        if (next <= address)
            return EFI_SUCCESS;
        address = next;
    }
    return EFI_SUCCESS;
}

} // namespace

extern "C" efi_status set_kernel_code_protection(uint64_t start, uint64_t size) {
    const uint64_t low = start & ~(EFI_PAGE_SIZE - 1);
    const uint64_t end = start + size;
    const uint64_t high = (end + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1);

    if (efi_memory_attribute) {
        efi_status status = set_attributes(low, high - low, EFI_MEMORY_RO);
        if (status != EFI_SUCCESS) {
            stub_printk(STUB_LOG_WARNING "WARNING: Failed to set EFI_MEMORY_RO attribute\n");
            return status;
        }
        status = clear_attributes(low, high - low, EFI_MEMORY_XP);
        if (status != EFI_SUCCESS) {
            stub_printk(STUB_LOG_WARNING "WARNING: Failed to clear EFI_MEMORY_XP attribute\n");
            return status;
        }
        return EFI_SUCCESS;
    }
    if (efi_dxe_services)
        return unprotect_with_dxe(start, end, low, high);
    return EFI_SUCCESS;
}
