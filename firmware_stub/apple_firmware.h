// Apple firmware: its device-property blob for the kernel core (setup_data
// kind 5) and, on listed Mac models, the OS vendor and version told to
// apple_set_os. Both run only when the firmware vendor is "Apple".
#pragma once

#include "boot/boot_params.h"
#include "firmware_stub/efi_tables.h"

template <typename F> struct apple_properties_protocol_t {
    typename F::uintn version;
    efi_unused<F> get;
    efi_unused<F> set;
    efi_unused<F> del;
    efi_fn<F, efi_status(void *self, void *buffer, uint32_t *size)> get_all;
};
static_assert(__builtin_offsetof(apple_properties_protocol_t<efi_form64>, get_all) == 32);
static_assert(__builtin_offsetof(apple_properties_protocol_t<efi_form32>, get_all) == 16);

// Used with 64-bit firmware only.
struct apple_set_os_protocol {
    uint64_t version;
    efi_form64::fn<efi_status(const char *)> set_os_version;
    efi_form64::fn<efi_status(const char *)> set_os_vendor;
};
static_assert(__builtin_offsetof(apple_set_os_protocol, set_os_vendor) == 16);

constexpr efi_guid APPLE_PROPERTIES_PROTOCOL_GUID = {
    0x91bd12fe, 0xf6c3, 0x44fb, {0xa5, 0xb7, 0x51, 0x22, 0xab, 0x30, 0x3a, 0xe0}};
constexpr efi_guid APPLE_SET_OS_PROTOCOL_GUID = {
    0xc5c5da95, 0x7d5c, 0x45e6, {0xb2, 0xf1, 0x3f, 0xd5, 0x2b, 0xb1, 0x00, 0x77}};
constexpr uint64_t APPLE_PROPERTIES_VERSION = 0x10000;

// True when FirmwareVendor is exactly "Apple".
bool firmware_is_apple();
void collect_apple_properties(boot_params *bp);
void apple_set_os();
