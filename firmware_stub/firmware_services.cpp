// The firmware's boot and runtime services and system-table fields, one
// typed function each, in the width the firmware has.
#include "firmware_stub/firmware_services.h"

extern "C" {
// Gives the rest of the stub plain typed functions over the firmware's tables, whether those have
// 32-bit or 64-bit fields. Field reads go from efi_system_table through efi_field, and service
// calls through boot_call or runtime_call, which look up the service table and hand a member
// selector to efi_call. The few lists whose element size depends on the width are handled by hand,
// with a branch on efi_is_native64. efi_system_table has to be set before the functions that read
// it or call a service.
const void *efi_system_table;
}

namespace {

// `get` is a generic lambda, so one selector such as t.boottime compiles against both table
// layouts; the result is widened to 64 bits.
template <typename Get> uint64_t systab_field(Get get) {
    return efi_field<efi_system_table_t>(efi_system_table, get);
}

// Read from the system table on each use, not cached, so there is no second pointer to keep in
// step.
const void *boot_services() {
    return reinterpret_cast<const void *>(systab_field([](const auto &t) { return t.boottime; }));
}

const void *runtime_services() {
    return reinterpret_cast<const void *>(systab_field([](const auto &t) { return t.runtime; }));
}

// `get` picks the service by member name and the arguments follow in the firmware's order. Casts
// at the call sites matter, since the argument types are deduced from them.
template <typename Get, typename... A> efi_status boot_call(Get get, A... args) {
    return efi_call<efi_boot_services_t>(boot_services(), get, args...);
}

template <typename Get, typename... A> efi_status runtime_call(Get get, A... args) {
    return efi_call<efi_runtime_services_t>(runtime_services(), get, args...);
}

} // namespace

// The header is read without a width branch because its layout is the same in both forms.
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
// F must match the firmware's width, since it sets the stride: entry 2 lies 48 bytes in for the
// 64-bit form and 40 for the 32-bit one. The index is not checked here; callers keep it below
// efi_systab_table_count().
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

// `address` is read as well as written: for a maximum-address request it carries the limit in and
// the allocated base out.
efi_status efi_bs_allocate_pages(efi_allocate_type kind, efi_memory_type type, efi_uintn pages,
                                 efi_u64 *address) {
    return boot_call([](const auto &t) { return t.allocate_pages; }, uint32_t(kind), uint32_t(type),
                     pages, address);
}

efi_status efi_bs_free_pages(efi_u64 address, efi_uintn pages) {
    return boot_call([](const auto &t) { return t.free_pages; }, address, pages);
}

// `map_size` holds the buffer's capacity on entry and the map's size on return, so it must be
// reset before the same buffer is used again, as the exit retry does.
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

// The null argument is the optional registration key; without it the firmware returns the first
// matching instance.
efi_status efi_bs_locate_protocol(const efi_guid *protocol, void **interface) {
    return boot_call([](const auto &t) { return t.locate_protocol; }, protocol,
                     static_cast<void *>(nullptr), interface);
}

// A null `table` removes the entry for `guid`.
efi_status efi_bs_install_configuration_table(const efi_guid *guid, void *table) {
    return boot_call([](const auto &t) { return t.install_configuration_table; }, guid, table);
}

// `map_key` must come from the latest GetMemoryMap; any change to the map since then makes the
// firmware answer EFI_INVALID_PARAMETER.
efi_status efi_bs_exit_boot_services(efi_handle image, efi_uintn map_key) {
    return boot_call([](const auto &t) { return t.exit_boot_services; }, image, map_key);
}

// The zero and null say that no exit data accompanies the status. The status is passed as given,
// so exit_to_firmware narrows it beforehand for 32-bit firmware.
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
    // The protocol takes itself as first argument, hence con_out appears both as the table to look
    // in and as a parameter.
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
    // On success the firmware advances *path to the first node it did not match. The file loader
    // relies on this to find the file-path node, and keeps its own copy of the original pointer
    // for freeing.
    return boot_call([](const auto &t) { return t.locate_device_path; }, protocol, path, device);
}

uint64_t efi_loaded_image_device_handle(const void *loaded_image) {
    return efi_field<efi_loaded_image_t>(loaded_image,
                                         [](const auto &t) { return t.device_handle; });
}
// --- end initrd loading ---

// --- graphics output ------------------------------------------------------------
namespace {
// Valid only when efi_is_native64() is false. It exposes the 32-bit service slots to the calls
// that bypass boot_call because they pass a whole list in the firmware's own form.
const efi_boot_services_t<efi_form32> &boot_services32() {
    return *static_cast<const efi_boot_services_t<efi_form32> *>(boot_services());
}
} // namespace

efi_status efi_bs_locate_handle(efi_locate_search_type search, const efi_guid *protocol,
                                efi_uintn *size, void *buffer) {
    // Native handles are pointer-sized, so the caller's buffer can be passed as an ordinary handle
    // array.
    if (efi_is_native64())
        return boot_call([](const auto &t) { return t.locate_handle; }, uint32_t(search), protocol,
                         static_cast<void *>(nullptr), size, static_cast<efi_handle *>(buffer));
    // The list is filled in the 32-bit form: pass it as a plain address, so
    // that no pointer-sized slot is cleared in it first.
    using locate32 = efi_status(EFIAPI *)(uint32_t, const efi_guid *, void *, efi_uintn *, void *);
    return efi_call32_as(locate32{}, boot_services32().locate_handle, uint32_t(search), protocol,
                         static_cast<void *>(nullptr), size, buffer);
}

efi_status efi_bs_stall(efi_uintn microseconds) {
    return boot_call([](const auto &t) { return t.stall; }, microseconds);
}

// The two nulls are the notify function and its context, so this suits events that are waited on
// or polled, not ones that need a callback.
efi_status efi_bs_create_event(uint32_t type, efi_uintn tpl, void **event) {
    return boot_call([](const auto &t) { return t.create_event; }, type, tpl,
                     static_cast<void *>(nullptr), static_cast<void *>(nullptr), event);
}

// `trigger` counts units of 100 ns: 10000000 is one second.
efi_status efi_bs_set_timer(void *event, uint32_t type, efi_u64 trigger) {
    return boot_call([](const auto &t) { return t.set_timer; }, event, type, trigger);
}

efi_status efi_bs_wait_for_event(efi_uintn count, void *const *events, efi_uintn *index) {
    if (efi_is_native64())
        return boot_call([](const auto &t) { return t.wait_for_event; }, count,
                         const_cast<void **>(events), index);
    // Guards the fixed array below, which a fifth event would overrun. The limit applies to this
    // 32-bit path only.
    if (count > 4)
        return EFI_INVALID_PARAMETER;
    uint32_t events32[4] = {};
    // The firmware expects packed 4-byte events, so the 8-byte pointers are copied down. Nothing
    // is lost, as 32-bit firmware hands out values that fit in 32 bits.
    for (efi_uintn i = 0; i < count; i++)
        events32[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(events[i]));
    using wait32 = efi_status(EFIAPI *)(efi_uintn, void *, efi_uintn *);
    return efi_call32_as(wait32{}, boot_services32().wait_for_event, count,
                         static_cast<void *>(events32), index);
}

efi_status efi_bs_close_event(void *event) {
    return boot_call([](const auto &t) { return t.close_event; }, event);
}

// Steps by the firmware's handle size: index 3 is read at byte 24 in a 64-bit list and at byte 12
// in a 32-bit one. The caller keeps the index inside the list.
efi_handle efi_handle_at(const void *list, efi_uintn index) {
    if (efi_is_native64())
        return static_cast<const efi_handle *>(list)[index];
    return reinterpret_cast<efi_handle>(uintptr_t(static_cast<const uint32_t *>(list)[index]));
}

// Dividing the byte size from efi_bs_locate_handle by this gives the number of handles: 24 / 8 or
// 12 / 4 is 3.
efi_uintn efi_handle_size() {
    return efi_is_native64() ? 8 : 4;
}

const void *efi_con_in() {
    return reinterpret_cast<const void *>(systab_field([](const auto &t) { return t.con_in; }));
}

// Reads a field of the ConIn protocol, so efi_con_in() must be non-null first. The event belongs
// to the firmware and is not for the caller to close.
void *efi_con_in_wait_for_key() {
    return reinterpret_cast<void *>(efi_field<efi_simple_text_input_t>(
        efi_con_in(), [](const auto &t) { return t.wait_for_key; }));
}

// Does not wait: with no key pending the firmware returns EFI_NOT_READY.
efi_status efi_con_in_read_key(efi_input_key *key) {
    const void *con_in = efi_con_in();
    return efi_call<efi_simple_text_input_t>(
        con_in, [](const auto &t) { return t.read_key_stroke; }, const_cast<void *>(con_in), key);
}
// --- end graphics output --------------------------------------------------------

// --- early PCI DMA disable -------------------------------------------------------
efi_status efi_bs_disconnect_controller(efi_handle controller, efi_handle driver,
                                        efi_handle child) {
    // A null `driver` disconnects all drivers managing the controller, and a null `child` covers
    // all of its children.
    return boot_call([](const auto &t) { return t.disconnect_controller; }, controller, driver,
                     child);
}
// --- end early PCI DMA disable ---------------------------------------------------
