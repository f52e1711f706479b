// Lookups into the firmware's SMBIOS data: the first record of a type, and
// one of a record's strings by its string number.
#pragma once

#include <stdint.h>

#include "firmware_stub/efi_tables.h"

// An SMBIOS record's header; the formatted area (length bytes with this
// header) is followed by the record's NUL-terminated strings and one more NUL.
struct smbios_header {
    uint8_t type;
    uint8_t length;
    uint16_t handle;
};
static_assert(sizeof(smbios_header) == 4);

// EFI_SMBIOS_PROTOCOL.
template <typename F> struct efi_smbios_protocol_t {
    efi_unused<F> add;
    efi_unused<F> update_string;
    efi_unused<F> remove;
    efi_fn<F, efi_status(void *self, uint16_t *handle, uint8_t *type, smbios_header **record,
                         efi_handle *producer)>
        get_next;
    uint8_t major_version;
    uint8_t minor_version;
};
static_assert(__builtin_offsetof(efi_smbios_protocol_t<efi_form64>, get_next) == 24);
static_assert(__builtin_offsetof(efi_smbios_protocol_t<efi_form32>, get_next) == 12);

constexpr efi_guid EFI_SMBIOS_PROTOCOL_GUID = {
    0x03583ff6, 0xcb36, 0x4940, {0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xf7, 0xfa}};
// The entry points the firmware installs as configuration tables.
constexpr efi_guid SMBIOS_TABLE_GUID = {
    0xeb9d2d31, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
constexpr efi_guid SMBIOS3_TABLE_GUID = {
    0xf2fd1544, 0x9794, 0x4a2c, {0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94}};

// Null when there is no SMBIOS protocol or no record of the type.
const smbios_header *get_smbios_record(uint8_t type);
// Null for a null record, string number 0, or a number past the string set.
const char *get_smbios_string(const smbios_header *record, const uint8_t *string_number);
