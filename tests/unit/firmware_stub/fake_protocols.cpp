// Fakes of the RNG protocol, the memory-attribute protocol and the DXE services the stub's
// randomness and image protection use.
#include "fake_protocols.h"

namespace {

// Stands in for firmware protocols by recording each call's arguments and then returning the
// status a test has set. The RNG and memory-attribute callbacks recover their fake from the self
// pointer, while the DXE services take none and go through this pointer. Constructing a
// fake_dxe_services makes it the active one, so it must exist before its table is used.
fake_dxe_services *active_dxe;

EFIAPI efi_status fake_get_rng(void *self, const efi_guid *algorithm, efi_uintn size,
                               uint8_t *out) {
    auto &rng = *static_cast<fake_rng *>(self);
    // A null algorithm counts as the default, and so does a GUID other than the raw one.
    const bool raw = algorithm && efi_guid_equal(*algorithm, EFI_RNG_ALGORITHM_RAW);
    rng.calls.push_back({raw, size});
    const efi_status status = raw ? rng.raw_status : rng.default_status;
    if (status != EFI_SUCCESS)
        return status;
    // The counter runs on across calls: a first request for 4 bytes gives 0x11 to 0x14 and the
    // next starts at 0x15. A failed call does not advance it.
    for (efi_uintn i = 0; i < size; i++)
        out[i] = rng.next_byte++;
    return EFI_SUCCESS;
}

EFIAPI efi_status fake_set_memory_attributes(void *self, efi_u64 base, efi_u64 length,
                                             efi_u64 attributes) {
    auto &p = *static_cast<fake_memory_attribute *>(self);
    // Set and clear share one list, so a test can check their relative order; the flag tells them
    // apart.
    p.calls.push_back({true, base, length, attributes});
    return p.set_status;
}

EFIAPI efi_status fake_clear_memory_attributes(void *self, efi_u64 base, efi_u64 length,
                                               efi_u64 attributes) {
    auto &p = *static_cast<fake_memory_attribute *>(self);
    p.calls.push_back({false, base, length, attributes});
    return p.clear_status;
}

EFIAPI efi_status fake_get_memory_space_descriptor(efi_u64 base,
                                                   efi_gcd_memory_space_desc_t<efi_form64> *out) {
    auto &d = *active_dxe;
    d.lookups.push_back(base);
    // A budget of 2 answers two lookups and fails the third; -1 passes both checks and never runs
    // out. A lookup that finds no descriptor uses up budget too.
    if (d.lookup_budget == 0)
        return EFI_NOT_FOUND;
    if (d.lookup_budget > 0)
        d.lookup_budget--;
    for (const auto &desc : d.map) {
        // Comparing the distance from the start avoids overflow in base + length. With start
        // 0x1000 and length 0x1000, 0x1fff matches and 0x2000 does not.
        if (d.answer_first ||
            (base >= desc.base_address && base - desc.base_address < desc.length)) {
            *out = desc;
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

EFIAPI efi_status fake_set_memory_space_attributes(efi_u64 base, efi_u64 length,
                                                   efi_u64 attributes) {
    active_dxe->set_calls.push_back({base, length, attributes});
    return active_dxe->set_status;
}

} // namespace

fake_rng::fake_rng() {
    protocol.get_rng = fake_get_rng;
}

fake_memory_attribute::fake_memory_attribute() {
    protocol.set_memory_attributes = fake_set_memory_attributes;
    protocol.clear_memory_attributes = fake_clear_memory_attributes;
}

fake_dxe_services::fake_dxe_services() {
    active_dxe = this;
    table.hdr.signature = EFI_DXE_SERVICES_SIGNATURE;
    table.get_memory_space_descriptor = fake_get_memory_space_descriptor;
    table.set_memory_space_attributes = fake_set_memory_space_attributes;
}

fake_dxe_services::~fake_dxe_services() {
    // A fake constructed later may have taken over, and its registration must survive this
    // destructor.
    if (active_dxe == this)
        active_dxe = nullptr;
}

efi_gcd_memory_space_desc_t<efi_form64> fake_gcd(uint64_t base, uint64_t length, uint32_t type,
                                                 uint64_t attributes) {
    efi_gcd_memory_space_desc_t<efi_form64> d{};
    d.base_address = base;
    d.length = length;
    d.gcd_memory_type = type;
    d.attributes = attributes;
    return d;
}
