#include "firmware_stub/firmware_services.h"

extern "C" {
const void *efi_system_table;
}

namespace {

template <typename Get> uint64_t systab_field(Get get) {
    return efi_field<efi_system_table_t>(efi_system_table, get);
}

const void *boot_services() {
    return reinterpret_cast<const void *>(systab_field([](const auto &t) { return t.boottime; }));
}

const void *runtime_services() {
    return reinterpret_cast<const void *>(systab_field([](const auto &t) { return t.runtime; }));
}

template <typename Get, typename... A> efi_status boot_call(Get get, A... args) {
    return efi_call<efi_boot_services_t>(boot_services(), get, args...);
}

template <typename Get, typename... A> efi_status runtime_call(Get get, A... args) {
    return efi_call<efi_runtime_services_t>(runtime_services(), get, args...);
}

} // namespace

uint64_t efi_systab_signature() {
    return static_cast<const efi_table_header *>(efi_system_table)->signature;
}

uint32_t efi_systab_revision() {
    return static_cast<const efi_table_header *>(efi_system_table)->revision;
}

const efi_char16 *efi_systab_fw_vendor() {
    return reinterpret_cast<const efi_char16 *>(
        systab_field([](const auto &t) { return t.fw_vendor; }));
}

uint64_t efi_systab_table_count() {
    return systab_field([](const auto &t) { return t.nr_tables; });
}

// Entries are 24 bytes in the 64-bit form and 20 in the 32-bit one; the GUID
// leads both.
namespace {
template <typename F> const efi_config_table_t<F> *config_entry(uint64_t index) {
    const auto *tables = reinterpret_cast<const efi_config_table_t<F> *>(
        systab_field([](const auto &t) { return t.tables; }));
    return &tables[index];
}
} // namespace

const efi_guid *efi_config_entry_guid(uint64_t index) {
    if (efi_is_native64())
        return &config_entry<efi_form64>(index)->guid;
    return &config_entry<efi_form32>(index)->guid;
}

uint64_t efi_config_entry_table(uint64_t index) {
    if (efi_is_native64())
        return efi_as_u64(config_entry<efi_form64>(index)->table);
    return config_entry<efi_form32>(index)->table;
}

efi_status efi_bs_allocate_pages(efi_allocate_type kind, efi_memory_type type, efi_uintn pages,
                                 efi_u64 *address) {
    return boot_call([](const auto &t) { return t.allocate_pages; }, uint32_t(kind), uint32_t(type),
                     pages, address);
}

efi_status efi_bs_free_pages(efi_u64 address, efi_uintn pages) {
    return boot_call([](const auto &t) { return t.free_pages; }, address, pages);
}

efi_status efi_bs_get_memory_map(efi_uintn *map_size, void *map, efi_uintn *map_key,
                                 efi_uintn *desc_size, uint32_t *desc_ver) {
    return boot_call([](const auto &t) { return t.get_memory_map; }, map_size, map, map_key,
                     desc_size, desc_ver);
}

efi_status efi_bs_allocate_pool(efi_memory_type type, efi_uintn size, void **buffer) {
    return boot_call([](const auto &t) { return t.allocate_pool; }, uint32_t(type), size, buffer);
}

efi_status efi_bs_free_pool(void *buffer) {
    return boot_call([](const auto &t) { return t.free_pool; }, buffer);
}

efi_status efi_bs_handle_protocol(efi_handle handle, const efi_guid *protocol, void **interface) {
    return boot_call([](const auto &t) { return t.handle_protocol; }, handle, protocol, interface);
}

efi_status efi_bs_locate_protocol(const efi_guid *protocol, void **interface) {
    return boot_call([](const auto &t) { return t.locate_protocol; }, protocol,
                     static_cast<void *>(nullptr), interface);
}

efi_status efi_bs_install_configuration_table(const efi_guid *guid, void *table) {
    return boot_call([](const auto &t) { return t.install_configuration_table; }, guid, table);
}

efi_status efi_bs_exit_boot_services(efi_handle image, efi_uintn map_key) {
    return boot_call([](const auto &t) { return t.exit_boot_services; }, image, map_key);
}

efi_status efi_bs_exit(efi_handle image, efi_status status) {
    return boot_call([](const auto &t) { return t.exit; }, image, status, efi_uintn(0),
                     static_cast<efi_char16 *>(nullptr));
}

efi_status efi_rt_get_variable(const efi_char16 *name, const efi_guid *vendor, uint32_t *attributes,
                               efi_uintn *size, void *data) {
    return runtime_call([](const auto &t) { return t.get_variable; }, name, vendor, attributes,
                        size, data);
}

efi_status efi_rt_set_variable(const efi_char16 *name, const efi_guid *vendor, uint32_t attributes,
                               efi_uintn size, const void *data) {
    return runtime_call([](const auto &t) { return t.set_variable; }, name, vendor, attributes,
                        size, data);
}

efi_status efi_con_out_output_string(const efi_char16 *text) {
    const auto *con_out =
        reinterpret_cast<void *>(systab_field([](const auto &t) { return t.con_out; }));
    return efi_call<efi_simple_text_output_t>(
        con_out, [](const auto &t) { return t.output_string; }, const_cast<void *>(con_out), text);
}

uint64_t efi_loaded_image_options(const void *loaded_image) {
    return efi_field<efi_loaded_image_t>(loaded_image,
                                         [](const auto &t) { return t.load_options; });
}

uint32_t efi_loaded_image_options_size(const void *loaded_image) {
    return static_cast<uint32_t>(efi_field<efi_loaded_image_t>(
        loaded_image, [](const auto &t) { return t.load_options_size; }));
}

// --- initrd loading ---
efi_status efi_bs_locate_device_path(const efi_guid *protocol, void **path, efi_handle *device) {
    return boot_call([](const auto &t) { return t.locate_device_path; }, protocol, path, device);
}

uint64_t efi_loaded_image_device_handle(const void *loaded_image) {
    return efi_field<efi_loaded_image_t>(loaded_image,
                                         [](const auto &t) { return t.device_handle; });
}
// --- end initrd loading ---
