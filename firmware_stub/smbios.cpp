// The first SMBIOS record of a type, through the SMBIOS protocol, and a
// record's strings, read within the structure table that holds it.
#include "firmware_stub/smbios.h"

#include "base/unaligned.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/stub_main.h"

namespace {

constexpr uint16_t SMBIOS_HANDLE_FIRST = 0xfffe;
// The largest structure table an SMBIOS 2 entry point can describe (a
// 16-bit length); the bound of the string walk when no entry point holds
// the record.
constexpr uint64_t SMBIOS2_TABLE_MAX = 0xffff;

// The first byte past the structure table that holds `record`, from the
// firmware's entry points: SMBIOS 3 (table maximum size at 0x0c, address at
// 0x10) or SMBIOS 2 ("_SM_", table length at 0x16, address at 0x18).
uint64_t table_end_for(uint64_t record) {
    if (const auto *ep = static_cast<const uint8_t *>(find_config_table(SMBIOS3_TABLE_GUID))) {
        const auto size = load_unaligned<uint32_t>(ep + 0x0c);
        const auto base = load_unaligned<uint64_t>(ep + 0x10);
        if (record >= base && record - base < size)
            return base + size;
    }
    if (const auto *ep = static_cast<const uint8_t *>(find_config_table(SMBIOS_TABLE_GUID))) {
        const auto length = load_unaligned<uint16_t>(ep + 0x16);
        const auto base = load_unaligned<uint32_t>(ep + 0x18);
        if (record >= base && record - base < length)
            return uint64_t(base) + length;
    }
    return record + SMBIOS2_TABLE_MAX;
}

} // namespace

const smbios_header *get_smbios_record(uint8_t type) {
    void *protocol = nullptr;
    if (efi_bs_locate_protocol(&EFI_SMBIOS_PROTOCOL_GUID, &protocol) != EFI_SUCCESS || !protocol)
        return nullptr;
    uint16_t handle = SMBIOS_HANDLE_FIRST;
    smbios_header *record = nullptr;
    if (efi_call<efi_smbios_protocol_t>(
            protocol, [](const auto &t) { return t.get_next; }, protocol, &handle, &type, &record,
            static_cast<efi_handle *>(nullptr)) != EFI_SUCCESS)
        return nullptr;
    return record;
}

const char *get_smbios_string(const smbios_header *record, const uint8_t *string_number) {
    if (!record || *string_number == 0)
        return nullptr;
    const uint64_t start = reinterpret_cast<uintptr_t>(record);
    const uint64_t end = table_end_for(start);
    const char *at = reinterpret_cast<const char *>(record) + record->length;
    // Every byte looked at must lie before the table's end: a string set
    // that runs past it is refused.
    auto inside = [&](const char *p) { return reinterpret_cast<uintptr_t>(p) < end; };
    for (uint8_t n = 1;; n++) {
        if (!inside(at) || *at == '\0')
            return nullptr;
        if (n == *string_number)
            break;
        while (*at != '\0') {
            at++;
            if (!inside(at))
                return nullptr;
        }
        at++;
    }
    // The string itself must end inside the table.
    for (const char *p = at; *p != '\0';) {
        p++;
        if (!inside(p))
            return nullptr;
    }
    return at;
}
