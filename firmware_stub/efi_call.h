// The firmware's width and the one typed wrapper through which the stub
// calls the firmware.
//
// `native64` is 1 when the firmware is 64-bit. A 32-bit entry would clear it
// before any 64-bit code runs; from then on every table is in its 32-bit form
// (efi_tables.h) and every call goes through call_32bit_firmware, with each
// argument as one 32-bit word (an efi_u64 as two, low half first), out-slots
// cleared in their upper halves first, and the 32-bit status widened
// (efi_status_widen). Those entries are not built yet: nothing clears
// `native64`, so only the 64-bit form is carried out here, and each call site
// already names its service in a way that fits both forms.
#pragma once

#include "firmware_stub/efi_tables.h"

extern "C" {
extern uint8_t native64;
}

inline bool efi_is_native64() {
    return native64 != 0;
}

// Calls the service that `get` picks from `table`, a firmware table or
// protocol of record template Table. `get` is a generic accessor, such as
// [](const auto &t) { return t.free_pool; }, so that the same call site
// selects the same member in either form.
template <template <typename> class Table, typename Get, typename... A>
decltype(auto) efi_call(const void *table, Get get, A... args) {
    const auto &t64 = *static_cast<const Table<efi_form64> *>(table);
    return get(t64)(args...);
}

inline uint64_t efi_as_u64(const volatile void *p) {
    return reinterpret_cast<uint64_t>(p);
}
inline uint64_t efi_as_u64(uint64_t v) {
    return v;
}

// Reads a data field the same way; pointers come back as addresses.
template <template <typename> class Table, typename Get>
uint64_t efi_field(const void *table, Get get) {
    return efi_as_u64(get(*static_cast<const Table<efi_form64> *>(table)));
}
