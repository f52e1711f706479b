// The firmware's width and the one typed wrapper through which the stub
// calls the firmware.
//
// `native64` is 1 when the firmware is 64-bit; a 32-bit entry clears it
// before any 64-bit code runs. With 64-bit firmware the wrapper calls the
// function pointer of the x64 table form directly. With 32-bit firmware it
// reads the IA32 form of the same table (efi_tables.h) and goes through
// call_32bit_firmware: each argument as one 32-bit word, an efi_u64 as two
// (low half first), the upper half of a pointer or UINTN out-slot cleared
// first (the firmware writes only 4 bytes), and the status widened. The
// arguments are converted to the parameter types of the 64-bit signature, so
// that the split follows the service, not the caller's spelling. Arrays that
// the firmware reads or fills (handles, events) must already be in the
// 32-bit form.
#pragma once

#include "firmware_stub/call_32bit_firmware.h"
#include "firmware_stub/efi_tables.h"

extern "C" {
extern uint8_t native64;
}

inline bool efi_is_native64() {
    return native64 != 0;
}

constexpr unsigned EFI_CALL32_WORDS = 8;

struct efi_call32_words {
    uint32_t w[EFI_CALL32_WORDS];
    unsigned n;
};

template <typename T> struct efi_is_out_slot { static constexpr bool value = false; };
// A pointer (of any kind) or a UINTN that the firmware stores into.
template <typename T> struct efi_is_out_slot<T **> { static constexpr bool value = true; };
template <> struct efi_is_out_slot<efi_uintn *> { static constexpr bool value = true; };

template <typename T> struct efi_is_pointer { static constexpr bool value = false; };
template <typename T> struct efi_is_pointer<T *> { static constexpr bool value = true; };

template <typename P> void efi_call32_put(efi_call32_words &words, P value) {
    if constexpr (__is_same(P, efi_u64)) {
        words.w[words.n++] = static_cast<uint32_t>(value);
        words.w[words.n++] = static_cast<uint32_t>(value >> 32);
    } else if constexpr (efi_is_pointer<P>::value) {
        if constexpr (efi_is_out_slot<P>::value)
            if (value)
                reinterpret_cast<uint32_t *>(value)[1] = 0;
        words.w[words.n++] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    } else {
        words.w[words.n++] = static_cast<uint32_t>(value);
    }
}

template <typename P> constexpr unsigned efi_call32_word_count() {
    return __is_same(P, efi_u64) ? 2 : 1;
}

// Calls the 32-bit function at `function` as the 64-bit signature R(P...)
// describes it.
template <typename R, typename... P, typename... A>
R efi_call32_as(R(EFIAPI *)(P...), uint32_t function, A... args) {
    static_assert(sizeof...(P) == sizeof...(A), "argument count differs from the service's");
    static_assert((0 + ... + efi_call32_word_count<P>()) <= EFI_CALL32_WORDS,
                  "more argument words than call_32bit_firmware takes");
    efi_call32_words words{};
    (efi_call32_put<P>(words, static_cast<P>(args)), ...);
    const uint32_t status =
        call_32bit_firmware(function, words.w[0], words.w[1], words.w[2], words.w[3], words.w[4],
                            words.w[5], words.w[6], words.w[7]);
    // A service that returns a pointer (ConvertTextToDevicePath) gives a
    // 32-bit address, not a status.
    if constexpr (efi_is_pointer<R>::value)
        return reinterpret_cast<R>(static_cast<uintptr_t>(status));
    else if constexpr (!__is_same(R, void))
        return static_cast<R>(efi_status_widen(status));
}

// Calls the service that `get` picks from `table`, a firmware table or
// protocol of record template Table. `get` is a generic accessor, such as
// [](const auto &t) { return t.free_pool; }, so that the same call site
// selects the same member in either form.
template <template <typename> class Table, typename Get, typename... A>
decltype(auto) efi_call(const void *table, Get get, A... args) {
    const auto &t64 = *static_cast<const Table<efi_form64> *>(table);
    if (efi_is_native64())
        return get(t64)(args...);
    const auto &t32 = *static_cast<const Table<efi_form32> *>(table);
    using fn64 = decltype(get(t64));
    return efi_call32_as(fn64{}, get(t32), args...);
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
    if (efi_is_native64())
        return efi_as_u64(get(*static_cast<const Table<efi_form64> *>(table)));
    return efi_as_u64(get(*static_cast<const Table<efi_form32> *>(table)));
}
