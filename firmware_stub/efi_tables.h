// The firmware's tables and protocols that the stub reads, in both forms.
//
// Each record is a template over a form: efi_form64 gives the x64 layout
// (8-byte pointers and UINTN, functions in the firmware's calling
// convention), efi_form32 the IA32 layout (every pointer, function and UINTN
// a 32-bit word). One field list serves both, so a generic accessor such as
// [](const auto &t) { return t.free_pool; } names the same member in either
// form (see efi_call.h). Function fields are typed with their 64-bit
// signatures; fields the stub never uses are kept only for the layout.
#pragma once

#include "base/efi_types.h"

// Describes the memory layout of firmware records once and instantiates it for 64-bit and 32-bit
// firmware. A form type supplies the function, pointer and UINTN representations, and the record
// templates build their fields from these. The system table leads to the boot and runtime services
// and to the configuration tables; boot services in turn look up the protocol records by GUID.
// Field order and width are the contract with the firmware, so the static assertions pin key
// offsets, and a field may not be dropped even if nothing calls it.
#define EFIAPI __attribute__((ms_abi))

// Left undefined on purpose: only the specialization for function types has a type member, so a
// field declared with a non-function signature fails to compile in the 64-bit form.
template <typename Sig> struct efi_fn64_of;
// Takes the plain signature apart and rebuilds it as a pointer with the ms_abi attribute. Without
// that attribute a call would pass its arguments in the System V registers, where x64 firmware
// does not look for them.
template <typename R, typename... P> struct efi_fn64_of<R(P...)> {
    using type = R(EFIAPI *)(P...);
};

struct efi_form64 {
    template <typename Sig> using fn = typename efi_fn64_of<Sig>::type;
    template <typename T> using ptr = T *;
    using uintn = efi_uintn;
};

struct efi_form32 {
    // Drops the signature and keeps just the 32-bit address, which cannot be called directly from
    // 64-bit code. Argument types therefore have to come from the efi_form64 version of the same
    // field.
    template <typename Sig> using fn = uint32_t;
    // The pointee type is lost as well; the word must be zero-extended to a 64-bit address before
    // use.
    template <typename T> using ptr = uint32_t;
    using uintn = uint32_t;
};

template <typename F, typename Sig> using efi_fn = typename F::template fn<Sig>;
template <typename F, typename T> using efi_ptr = typename F::template ptr<T>;
// A placeholder of one pointer: 8 bytes in the 64-bit form, 4 in the 32-bit form. It keeps later
// members at their right offsets and cannot be called by mistake.
template <typename F> using efi_unused = efi_ptr<F, void>;

struct efi_table_header {
    uint64_t signature;
    uint32_t revision;
    uint32_t header_size;
    uint32_t crc32;
    uint32_t reserved;
};
static_assert(sizeof(efi_table_header) == 24);

// The text reads in memory order: on little-endian x86 the lowest byte, 0x49, comes first and is
// the 'I'.
constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249; // "IBI SYST"
constexpr uint64_t EFI_DXE_SERVICES_SIGNATURE = 0x565245535f455844; // "DXE_SERV"

template <typename F> struct efi_config_table_t {
    efi_guid guid;
    // An address as wide as the form's pointer, which changes the array stride too: 16 + 8 = 24
    // bytes against 16 + 4 = 20.
    efi_ptr<F, void> table;
};

template <typename F> struct efi_simple_text_output_t {
    efi_unused<F> reset;
    efi_fn<F, efi_status(void *self, const efi_char16 *text)> output_string;
    efi_unused<F> test_string;
    efi_unused<F> query_mode;
    efi_unused<F> set_mode;
    efi_unused<F> set_attribute;
    efi_unused<F> clear_screen;
    efi_unused<F> set_cursor_position;
    efi_unused<F> enable_cursor;
    efi_unused<F> mode;
};

template <typename F> struct efi_boot_services_t {
    efi_table_header hdr;
    efi_fn<F, efi_uintn(efi_uintn tpl)> raise_tpl;
    efi_fn<F, void(efi_uintn tpl)> restore_tpl;
    // The address goes in and comes back through the pointer. With EFI_ALLOCATE_MAX_ADDRESS the
    // input is an upper limit, with EFI_ALLOCATE_ADDRESS the exact place wanted, and with
    // EFI_ALLOCATE_ANY_PAGES it is ignored.
    efi_fn<F, efi_status(uint32_t kind, uint32_t memory_type, efi_uintn pages, efi_u64 *address)>
        allocate_pages;
    // Here the address is passed by value as efi_u64, so a 32-bit call needs two words for it and
    // one for pages, three in all; allocate_pages needs four, as it passes a pointer.
    efi_fn<F, efi_status(efi_u64 address, efi_uintn pages)> free_pages;
    // map_size is the buffer's capacity on entry and the map's size on return; a short buffer
    // gives EFI_BUFFER_TOO_SMALL with the size needed. Allocating the larger buffer can itself add
    // descriptors, so leave some slack. The returned map_key names this state of the map and is
    // what exit_boot_services expects.
    efi_fn<F, efi_status(efi_uintn *map_size, void *map, efi_uintn *map_key, efi_uintn *desc_size,
                         uint32_t *desc_ver)>
        get_memory_map;
    efi_fn<F, efi_status(uint32_t memory_type, efi_uintn size, void **buffer)> allocate_pool;
    efi_fn<F, efi_status(void *buffer)> free_pool;
    efi_fn<F, efi_status(uint32_t type, efi_uintn tpl, void *notify, void *context, void **event)>
        create_event;
    // The trigger counts units of 100 ns, so one second is 10000000. It is a by-value efi_u64 and
    // takes two words in a 32-bit call.
    efi_fn<F, efi_status(void *event, uint32_t type, efi_u64 trigger)> set_timer;
    // Blocks until one of the events is signalled and returns its position in the array through
    // index, so a timer and a key event can be waited on together.
    efi_fn<F, efi_status(efi_uintn count, void **events, efi_uintn *index)> wait_for_event;
    efi_unused<F> signal_event;
    efi_fn<F, efi_status(void *event)> close_event;
    efi_unused<F> check_event;
    efi_unused<F> install_protocol_interface;
    efi_unused<F> reinstall_protocol_interface;
    efi_unused<F> uninstall_protocol_interface;
    efi_fn<F, efi_status(efi_handle handle, const efi_guid *protocol, void **interface)>
        handle_protocol;
    // Part of the firmware's layout: removing it would move locate_handle from 0xb0 to 0xa8 in the
    // 64-bit form.
    efi_unused<F> reserved;
    efi_unused<F> register_protocol_notify;
    // size is in bytes, not handles, both on entry and on return. A result of 24 means three
    // handles from 64-bit firmware but six from 32-bit firmware, whose handles are 4 bytes each.
    efi_fn<F, efi_status(uint32_t search, const efi_guid *protocol, void *key, efi_uintn *size,
                         efi_handle *buffer)>
        locate_handle;
    // path is both input and output: on success it is moved forward to the part of the device path
    // that the found device did not match.
    efi_fn<F, efi_status(const efi_guid *protocol, void **path, efi_handle *device)>
        locate_device_path;
    // The firmware records the table's address under the GUID and does not copy the contents, so
    // the memory must outlive the call. A null table removes the entry.
    efi_fn<F, efi_status(const efi_guid *guid, void *table)> install_configuration_table;
    efi_unused<F> load_image;
    efi_unused<F> start_image;
    efi_fn<F,
           efi_status(efi_handle image, efi_status status, efi_uintn data_size, efi_char16 *data)>
        exit;
    efi_unused<F> unload_image;
    // Succeeds only if map_key still matches the current memory map. Any allocation or free after
    // get_memory_map can make the key stale, in which case the map has to be fetched again before
    // retrying. After success the other boot services must not be called.
    efi_fn<F, efi_status(efi_handle image, efi_uintn map_key)> exit_boot_services;
    efi_unused<F> get_next_monotonic_count;
    efi_fn<F, efi_status(efi_uintn microseconds)> stall;
    efi_unused<F> set_watchdog_timer;
    efi_unused<F> connect_controller;
    // A null driver means all drivers managing the controller, and a null child means all of its
    // children.
    efi_fn<F, efi_status(efi_handle controller, efi_handle driver, efi_handle child)>
        disconnect_controller;
    efi_unused<F> open_protocol;
    efi_unused<F> close_protocol;
    efi_unused<F> open_protocol_information;
    efi_unused<F> protocols_per_handle;
    efi_unused<F> locate_handle_buffer;
    efi_fn<F, efi_status(const efi_guid *protocol, void *registration, void **interface)>
        locate_protocol;
    efi_unused<F> install_multiple_protocol_interfaces;
    efi_unused<F> uninstall_multiple_protocol_interfaces;
    efi_unused<F> calculate_crc32;
    efi_unused<F> copy_mem;
    efi_unused<F> set_mem;
    efi_unused<F> create_event_ex;
};

template <typename F> struct efi_runtime_services_t {
    efi_table_header hdr;
    efi_unused<F> get_time;
    efi_unused<F> set_time;
    efi_unused<F> get_wakeup_time;
    efi_unused<F> set_wakeup_time;
    efi_unused<F> set_virtual_address_map;
    efi_unused<F> convert_pointer;
    // data_size works as in get_memory_map: capacity in, actual size out, with
    // EFI_BUFFER_TOO_SMALL when the value does not fit. A variable is identified by name and
    // vendor GUID together.
    efi_fn<F, efi_status(const efi_char16 *name, const efi_guid *vendor, uint32_t *attributes,
                         efi_uintn *data_size, void *data)>
        get_variable;
    efi_unused<F> get_next_variable_name;
    // Unlike get_variable, attributes and data_size are passed by value. A data_size of zero,
    // without the append attribute, deletes the variable.
    efi_fn<F, efi_status(const efi_char16 *name, const efi_guid *vendor, uint32_t attributes,
                         efi_uintn data_size, const void *data)>
        set_variable;
    efi_unused<F> get_next_high_monotonic_count;
    efi_unused<F> reset_system;
    efi_unused<F> update_capsule;
    efi_unused<F> query_capsule_capabilities;
    efi_unused<F> query_variable_info;
};

template <typename F> struct efi_system_table_t {
    efi_table_header hdr;
    efi_ptr<F, const efi_char16> fw_vendor;
    // Stays 32 bits in both forms. In the 64-bit form the compiler adds 4 bytes of padding after
    // it, putting con_in_handle at 0x28; the 32-bit form has none and puts it at 0x20.
    uint32_t fw_revision;
    efi_ptr<F, void> con_in_handle;
    efi_ptr<F, void> con_in;
    efi_ptr<F, void> con_out_handle;
    efi_ptr<F, efi_simple_text_output_t<F>> con_out;
    efi_ptr<F, void> stderr_handle;
    efi_ptr<F, void> std_err;
    efi_ptr<F, efi_runtime_services_t<F>> runtime;
    efi_ptr<F, efi_boot_services_t<F>> boottime;
    // Uses the form's own UINTN rather than efi_uintn, which is 8 bytes and would push tables from
    // 0x44 to 0x48 in the 32-bit form.
    typename F::uintn nr_tables;
    efi_ptr<F, efi_config_table_t<F>> tables;
};

// EFI_LOADED_IMAGE_PROTOCOL.
template <typename F> struct efi_loaded_image_t {
    uint32_t revision;
    efi_ptr<F, void> parent_handle;
    efi_ptr<F, void> system_table;
    efi_ptr<F, void> device_handle;
    efi_ptr<F, void> file_path;
    efi_ptr<F, void> reserved;
    // A byte count, not a character count: 16 bytes of options hold eight efi_char16 units.
    uint32_t load_options_size;
    efi_ptr<F, void> load_options;
    efi_ptr<F, void> image_base;
    uint64_t image_size;
    uint32_t image_code_type;
    uint32_t image_data_type;
    efi_ptr<F, void> unload;
};

// EFI_MEMORY_ATTRIBUTE_PROTOCOL.
template <typename F> struct efi_memory_attribute_t {
    efi_fn<F, efi_status(void *self, efi_u64 base, efi_u64 length, efi_u64 *attributes)>
        get_memory_attributes;
    // Adds the given bits to the range and leaves the others alone; clear_memory_attributes
    // removes bits in the same way. Making a read-only, executable range writable but
    // non-executable thus takes a clear of EFI_MEMORY_RO and a set of EFI_MEMORY_XP.
    efi_fn<F, efi_status(void *self, efi_u64 base, efi_u64 length, efi_u64 attributes)>
        set_memory_attributes;
    efi_fn<F, efi_status(void *self, efi_u64 base, efi_u64 length, efi_u64 attributes)>
        clear_memory_attributes;
};

#define EFI_OFFSET(type, field) __builtin_offsetof(type, field)
using efi_system_table_64 = efi_system_table_t<efi_form64>;
using efi_system_table_32 = efi_system_table_t<efi_form32>;
using efi_boot_services_64 = efi_boot_services_t<efi_form64>;
using efi_boot_services_32 = efi_boot_services_t<efi_form32>;

// These follow from the field widths. For con_out in the 64-bit form: a 0x18 header, 8 for
// fw_vendor, 4 for fw_revision plus 4 of padding, then three pointers, giving 0x40.
static_assert(EFI_OFFSET(efi_system_table_64, fw_vendor) == 0x18);
static_assert(EFI_OFFSET(efi_system_table_64, con_out) == 0x40);
static_assert(EFI_OFFSET(efi_system_table_64, runtime) == 0x58);
static_assert(EFI_OFFSET(efi_system_table_64, boottime) == 0x60);
static_assert(EFI_OFFSET(efi_system_table_64, nr_tables) == 0x68);
static_assert(EFI_OFFSET(efi_system_table_64, tables) == 0x70);
static_assert(EFI_OFFSET(efi_system_table_32, con_out) == 0x2c);
static_assert(EFI_OFFSET(efi_system_table_32, boottime) == 0x3c);
static_assert(EFI_OFFSET(efi_system_table_32, tables) == 0x44);
static_assert(sizeof(efi_config_table_t<efi_form64>) == 24);
static_assert(sizeof(efi_config_table_t<efi_form32>) == 20);

// After the 0x18-byte header each service takes one slot, so both forms can be checked by index:
// exit_boot_services is preceded by 26 slots, giving 0x18 + 26 * 8 = 0xe8 and 0x18 + 26 * 4 =
// 0x80.
static_assert(EFI_OFFSET(efi_boot_services_64, allocate_pages) == 0x28);
static_assert(EFI_OFFSET(efi_boot_services_64, get_memory_map) == 0x38);
static_assert(EFI_OFFSET(efi_boot_services_64, allocate_pool) == 0x40);
static_assert(EFI_OFFSET(efi_boot_services_64, handle_protocol) == 0x98);
static_assert(EFI_OFFSET(efi_boot_services_64, locate_handle) == 0xb0);
static_assert(EFI_OFFSET(efi_boot_services_64, install_configuration_table) == 0xc0);
static_assert(EFI_OFFSET(efi_boot_services_64, exit) == 0xd8);
static_assert(EFI_OFFSET(efi_boot_services_64, exit_boot_services) == 0xe8);
static_assert(EFI_OFFSET(efi_boot_services_64, stall) == 0xf8);
static_assert(EFI_OFFSET(efi_boot_services_64, disconnect_controller) == 0x110);
static_assert(EFI_OFFSET(efi_boot_services_64, locate_protocol) == 0x140);
static_assert(sizeof(efi_boot_services_64) == 0x178);
static_assert(EFI_OFFSET(efi_boot_services_32, allocate_pages) == 0x20);
static_assert(EFI_OFFSET(efi_boot_services_32, exit_boot_services) == 0x80);
static_assert(EFI_OFFSET(efi_boot_services_32, locate_protocol) == 0xac);

static_assert(EFI_OFFSET(efi_runtime_services_t<efi_form64>, get_variable) == 0x48);
static_assert(EFI_OFFSET(efi_runtime_services_t<efi_form64>, set_variable) == 0x58);
static_assert(EFI_OFFSET(efi_simple_text_output_t<efi_form64>, output_string) == 0x08);
static_assert(EFI_OFFSET(efi_loaded_image_t<efi_form64>, load_options_size) == 0x30);
static_assert(EFI_OFFSET(efi_loaded_image_t<efi_form64>, load_options) == 0x38);
static_assert(EFI_OFFSET(efi_loaded_image_t<efi_form64>, image_size) == 0x48);
static_assert(EFI_OFFSET(efi_loaded_image_t<efi_form32>, load_options_size) == 0x18);
static_assert(EFI_OFFSET(efi_loaded_image_t<efi_form32>, load_options) == 0x1c);
#undef EFI_OFFSET

// GUIDs the main road uses.
constexpr efi_guid EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// Names a configuration table, found by scanning the system table's tables array, not a protocol
// to ask locate_protocol for. In memory the first three GUID fields are little-endian, so this one
// begins ba 34 ad 05, while the last eight bytes stay in written order.
constexpr efi_guid DXE_SERVICES_TABLE_GUID = {
    0x05ad34ba, 0x6f02, 0x4214, {0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9}};
constexpr efi_guid EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID = {
    0xf4560cf6, 0x40ec, 0x4b4a, {0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89}};
constexpr efi_guid BOOT_MEMMAP_TABLE_GUID = {
    0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

// --- random seed, secure boot, image protection -------------------------------
// EFI_RNG_PROTOCOL.
template <typename F> struct efi_rng_protocol_t {
    efi_unused<F> get_info;
    // size is the number of random bytes wanted in out. A null algorithm selects the firmware's
    // default, while EFI_RNG_ALGORITHM_RAW asks for raw entropy.
    efi_fn<F, efi_status(void *self, const efi_guid *algorithm, efi_uintn size, uint8_t *out)>
        get_rng;
};
static_assert(__builtin_offsetof(efi_rng_protocol_t<efi_form64>, get_rng) == 0x08);
static_assert(__builtin_offsetof(efi_rng_protocol_t<efi_form32>, get_rng) == 0x04);

// A GCD memory-space descriptor.
template <typename F> struct efi_gcd_memory_space_desc_t {
    uint64_t base_address;
    uint64_t length;
    uint64_t capabilities;
    uint64_t attributes;
    // The last field at the same offset in both forms, 0x20. The handles after it differ:
    // device_handle is at 0x30 in the 64-bit form and at 0x28 in the 32-bit one.
    uint32_t gcd_memory_type;
    efi_ptr<F, void> image_handle;
    efi_ptr<F, void> device_handle;
};
static_assert(__builtin_offsetof(efi_gcd_memory_space_desc_t<efi_form64>, gcd_memory_type) == 0x20);
static_assert(__builtin_offsetof(efi_gcd_memory_space_desc_t<efi_form64>, device_handle) == 0x30);
static_assert(sizeof(efi_gcd_memory_space_desc_t<efi_form64>) == 0x38);
static_assert(__builtin_offsetof(efi_gcd_memory_space_desc_t<efi_form32>, device_handle) == 0x28);

// The DXE services table; the stub uses only two of its members.
template <typename F> struct efi_dxe_services_t {
    efi_table_header hdr;
    efi_unused<F> add_memory_space;
    efi_unused<F> allocate_memory_space;
    efi_unused<F> free_memory_space;
    efi_unused<F> remove_memory_space;
    // The descriptor is typed in its 64-bit form even for 32-bit firmware. The smaller 32-bit
    // record fits inside it, and the fields through gcd_memory_type read correctly either way, but
    // the two handles do not.
    efi_fn<F, efi_status(efi_u64 base, efi_gcd_memory_space_desc_t<efi_form64> *desc)>
        get_memory_space_descriptor;
    efi_fn<F, efi_status(efi_u64 base, efi_u64 length, efi_u64 attributes)>
        set_memory_space_attributes;
};
static_assert(__builtin_offsetof(efi_dxe_services_t<efi_form64>, get_memory_space_descriptor) ==
              0x38);
static_assert(__builtin_offsetof(efi_dxe_services_t<efi_form64>, set_memory_space_attributes) ==
              0x40);
static_assert(__builtin_offsetof(efi_dxe_services_t<efi_form32>, set_memory_space_attributes) ==
              0x2c);

constexpr uint32_t EFI_GCD_MEMORY_TYPE_SYSTEM_MEMORY = 2;
// Single-bit attributes that can be combined: EFI_MEMORY_RO | EFI_MEMORY_XP is 0x24000. WB
// describes caching, while XP and RO restrict execution and writing.
constexpr efi_u64 EFI_MEMORY_WB = 0x8;
constexpr efi_u64 EFI_MEMORY_XP = 0x4000;
constexpr efi_u64 EFI_MEMORY_RO = 0x20000;

constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;
// The non-volatile, boot-service and runtime bits together, 1 | 2 | 4, so it already contains
// EFI_VARIABLE_NON_VOLATILE.
constexpr uint32_t EFI_VARIABLE_NV_BS_RT = 0x7;

constexpr efi_guid EFI_RNG_PROTOCOL_GUID = {
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
constexpr efi_guid EFI_RNG_ALGORITHM_RAW = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};
constexpr efi_guid RANDOM_SEED_TABLE_GUID = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};
// Serves as the vendor argument of get_variable and set_variable. The same variable name under
// another GUID is a different variable.
constexpr efi_guid EFI_GLOBAL_VARIABLE_GUID = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
constexpr efi_guid SHIM_LOCK_GUID = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};
constexpr efi_guid MEMORY_OVERWRITE_REQUEST_CONTROL_GUID = {
    0xe20939be, 0x32d4, 0x41be, {0xa1, 0x50, 0x89, 0x7f, 0x85, 0xd4, 0x98, 0x29}};
// --- end random seed, secure boot, image protection ---------------------------

// --- initrd loading: LoadFile2, device paths, file systems -------------------
// Device path node header; `length` counts the header, little-endian.
struct efi_device_path_node {
    uint8_t type;
    uint8_t subtype;
    // Kept as two bytes so that the node has alignment 1: nodes are packed end to end and may
    // start at odd addresses.
    uint8_t length[2];
};
static_assert(sizeof(efi_device_path_node) == 4);

constexpr uint8_t EFI_DEV_MEDIA = 4;
constexpr uint8_t EFI_DEV_MEDIA_VENDOR = 3;
constexpr uint8_t EFI_DEV_MEDIA_FILE = 4;
// This type with subtype EFI_DEV_END_ENTIRE closes the whole path; with another subtype it may end
// just one instance of a multi-instance path.
constexpr uint8_t EFI_DEV_END_PATH = 0x7f;
constexpr uint8_t EFI_DEV_END_ENTIRE = 0xff;

// Joins the bytes by hand, which needs no alignment: {0x04, 0x01} gives 0x104, or 260. Adding the
// result to the node's address reaches the next node. A valid length is at least 4, the header
// itself; with 0 a walk would never advance.
inline uint16_t efi_device_path_node_length(const efi_device_path_node *n) {
    return static_cast<uint16_t>(n->length[0] | (n->length[1] << 8));
}

// EFI_LOAD_FILE2_PROTOCOL.
template <typename F> struct efi_load_file2_t {
    efi_fn<F,
           efi_status(void *self, void *path, uint8_t boot_policy, efi_uintn *size, void *buffer)>
        load_file;
};

// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL.
template <typename F> struct efi_simple_file_system_t {
    uint64_t revision;
    // On success root receives a file protocol record for the volume's top directory, from which
    // open then works.
    efi_fn<F, efi_status(void *self, void **root)> open_volume;
};

// EFI_FILE_PROTOCOL (revision 1 members).
template <typename F> struct efi_file_protocol_t {
    uint64_t revision;
    efi_fn<F, efi_status(void *self, void **file, const efi_char16 *name, efi_u64 mode,
                         efi_u64 attributes)>
        open;
    efi_fn<F, efi_status(void *self)> close;
    efi_unused<F> delete_file;
    efi_fn<F, efi_status(void *self, efi_uintn *size, void *buffer)> read;
    efi_unused<F> write;
    efi_unused<F> get_position;
    efi_unused<F> set_position;
    efi_fn<F, efi_status(void *self, const efi_guid *type, efi_uintn *size, void *buffer)> get_info;
    efi_unused<F> set_info;
    efi_unused<F> flush;
};

// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL.
template <typename F> struct efi_device_path_from_text_t {
    // Returns a pointer, not a status, so failure shows as null rather than as an error bit. The
    // result comes from pool memory and the caller releases it with free_pool.
    efi_fn<F, void *(const efi_char16 *text)> convert_text_to_device_node;
    efi_fn<F, void *(const efi_char16 *text)> convert_text_to_device_path;
};

static_assert(__builtin_offsetof(efi_simple_file_system_t<efi_form64>, open_volume) == 0x08);
static_assert(__builtin_offsetof(efi_file_protocol_t<efi_form64>, read) == 0x20);
static_assert(__builtin_offsetof(efi_file_protocol_t<efi_form64>, get_info) == 0x40);
static_assert(__builtin_offsetof(efi_file_protocol_t<efi_form32>, read) == 0x14);
static_assert(__builtin_offsetof(efi_file_protocol_t<efi_form32>, get_info) == 0x24);
static_assert(__builtin_offsetof(efi_device_path_from_text_t<efi_form64>,
                                 convert_text_to_device_path) == 0x08);

constexpr efi_guid VORNA_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};
constexpr efi_guid EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};
constexpr efi_guid EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID = {
    0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};
constexpr efi_guid EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr efi_guid EFI_FILE_INFO_ID = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// --- end initrd loading -------------------------------------------------------

// --- measured boot and the TPM event log --------------------------------------
// EFI_TCG2_PROTOCOL; the CC measurement protocol shares its first three
// members and adds MapPcrToMrIndex.
template <typename F> struct efi_tcg2_protocol_t {
    efi_unused<F> get_capability;
    // last receives the address where the final entry starts, not where the log ends. The log's
    // length is therefore last - first plus the size of that entry, which has to be parsed to be
    // known.
    efi_fn<F, efi_status(void *self, uint32_t format, efi_u64 *first, efi_u64 *last,
                         uint8_t *truncated)>
        get_event_log;
    // data and size name the bytes to hash; event is a separate record that goes into the log.
    // With three 64-bit values, a 32-bit call takes 1 + 6 + 1 = 8 words.
    efi_fn<F, efi_status(void *self, efi_u64 flags, efi_u64 data, efi_u64 size, void *event)>
        hash_log_extend_event;
};
static_assert(__builtin_offsetof(efi_tcg2_protocol_t<efi_form64>, hash_log_extend_event) == 0x10);
static_assert(__builtin_offsetof(efi_tcg2_protocol_t<efi_form32>, hash_log_extend_event) == 0x08);

template <typename F> struct efi_cc_measurement_protocol_t {
    efi_unused<F> get_capability;
    efi_fn<F, efi_status(void *self, uint32_t format, efi_u64 *first, efi_u64 *last,
                         uint8_t *truncated)>
        get_event_log;
    efi_fn<F, efi_status(void *self, efi_u64 flags, efi_u64 data, efi_u64 size, void *event)>
        hash_log_extend_event;
    // Translates a PCR number into the measurement register index that goes into the event's
    // pcr_index field; the two numberings are not interchangeable.
    efi_fn<F, efi_status(void *self, uint32_t pcr, uint32_t *mr_index)> map_pcr_to_mr_index;
};
static_assert(__builtin_offsetof(efi_cc_measurement_protocol_t<efi_form64>, map_pcr_to_mr_index) ==
              0x18);
static_assert(__builtin_offsetof(efi_cc_measurement_protocol_t<efi_form32>, map_pcr_to_mr_index) ==
              0x0c);

// The format decides how to parse the log: format 1 holds tcg_pcr_event records throughout, while
// format 2 starts with one of them and continues with tcg_pcr_event2_head records.
constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;
// Marks an informational entry that was logged without extending a PCR, such as the Spec ID event.
constexpr uint32_t EV_NO_ACTION = 3;
constexpr uint32_t EV_EVENT_TAG = 6;

// The event record HashLogExtendEvent takes (TCG2 and CC alike), carrying a
// tagged event; the description follows at offset 26.
struct __attribute__((packed)) efi_tcg2_tagged_event {
    // Counts the whole record including this field and the description. A 10-byte description
    // gives size 36 and tagged_event_data_size 10.
    uint32_t size;
    uint32_t header_size;
    uint16_t header_version;
    // At offset 10, hence misaligned. Without packing it would move to 12 and the firmware would
    // misread this field and those after it.
    uint32_t pcr_index; // MrIndex for the CC protocol
    uint32_t event_type;
    uint32_t tagged_event_id;
    uint32_t tagged_event_data_size;
};
static_assert(sizeof(efi_tcg2_tagged_event) == 26);
static_assert(__builtin_offsetof(efi_tcg2_tagged_event, header_version) == 8);
static_assert(__builtin_offsetof(efi_tcg2_tagged_event, pcr_index) == 10);
static_assert(__builtin_offsetof(efi_tcg2_tagged_event, event_type) == 14);
static_assert(__builtin_offsetof(efi_tcg2_tagged_event, tagged_event_id) == 18);
static_assert(__builtin_offsetof(efi_tcg2_tagged_event, tagged_event_data_size) == 22);
// The header runs from header_size to event_type, 4 + 2 + 4 + 4 bytes, and leaves out the leading
// size field.
constexpr uint32_t EFI_TCG2_EVENT_HEADER_SIZE = 14;

// A TCG 1.2 event (also the first event of a crypto-agile log).
struct __attribute__((packed)) tcg_pcr_event {
    uint32_t pcr_idx;
    uint32_t event_type;
    uint8_t digest[20];
    // The event data follows directly at offset 32, so the next record starts at 32 + event_size:
    // with 28 bytes of data, at 60.
    uint32_t event_size;
};
static_assert(sizeof(tcg_pcr_event) == 32);
static_assert(__builtin_offsetof(tcg_pcr_event, event_size) == 28);

// The head of a crypto-agile event; the digests follow at offset 12.
struct __attribute__((packed)) tcg_pcr_event2_head {
    uint32_t pcr_idx;
    uint32_t event_type;
    // Number of digests, each a 2-byte algorithm ID followed by its hash, then a 32-bit event size
    // and the data. With SHA-1 and SHA-256 the digests take 22 + 34 bytes, so the event size is at
    // 68 and the data at 72.
    uint32_t count;
};
static_assert(sizeof(tcg_pcr_event2_head) == 12);

// The event data of the Spec ID event; digest_sizes follow it.
struct __attribute__((packed)) tcg_efi_specid_event_head {
    uint8_t signature[16];
    uint32_t platform_class;
    uint8_t spec_version_minor;
    uint8_t spec_version_major;
    uint8_t spec_errata;
    uint8_t uintnsize;
    // Number of tcg_efi_specid_event_algs entries that follow. In a crypto-agile log this field is
    // at 56 from the log's start, after the 32-byte event header, so the entries begin at 60.
    uint32_t num_algs;
};
static_assert(sizeof(tcg_efi_specid_event_head) == 28);
static_assert(sizeof(tcg_pcr_event) + __builtin_offsetof(tcg_efi_specid_event_head, num_algs) ==
              56);

// Maps an algorithm ID to its digest length. Digests in later events carry no length of their own,
// so an ID absent from this list makes it impossible to find where that event ends.
struct __attribute__((packed)) tcg_efi_specid_event_algs {
    uint16_t alg_id;
    uint16_t digest_size;
};
static_assert(sizeof(tcg_efi_specid_event_algs) == 4);

struct __attribute__((packed)) efi_tcg2_final_events_table {
    uint64_t version;
    // Counts the crypto-agile events that start at offset 16. They vary in length, so reaching the
    // end means parsing each in turn. The firmware adds here the events logged after the first
    // get_event_log call.
    uint64_t nr_events;
};
static_assert(sizeof(efi_tcg2_final_events_table) == 16);

constexpr efi_guid EFI_TCG2_PROTOCOL_GUID = {
    0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};
constexpr efi_guid EFI_CC_MEASUREMENT_PROTOCOL_GUID = {
    0x96751a3d, 0x72f4, 0x41a6, {0xa7, 0x94, 0xed, 0x5d, 0x0e, 0x67, 0xae, 0x6b}};
constexpr efi_guid EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
constexpr efi_guid EFI_CC_FINAL_EVENTS_TABLE_GUID = {
    0xdd4a4648, 0x2de7, 0x4665, {0x96, 0x4d, 0x21, 0xd9, 0xef, 0x5f, 0xb4, 0x46}};
constexpr efi_guid TPM_EVENT_LOG_TABLE_GUID = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};
// --- end measured boot and the TPM event log ----------------------------------

// --- graphics output ------------------------------------------------------------
// EFI_GRAPHICS_OUTPUT_MODE_INFORMATION: the same layout in both forms.
struct efi_gop_pixel_bitmask {
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
    uint32_t reserved_mask;
};

struct efi_gop_mode_info {
    uint32_t version;
    uint32_t horizontal_resolution;
    uint32_t vertical_resolution;
    uint32_t pixel_format;
    efi_gop_pixel_bitmask pixel_information;
    // May exceed horizontal_resolution, so row offsets must use this value. With 1366 visible
    // pixels, 1376 per line and 4 bytes per pixel, rows are 5504 bytes apart.
    uint32_t pixels_per_scan_line;
};
static_assert(sizeof(efi_gop_mode_info) == 36);
static_assert(__builtin_offsetof(efi_gop_mode_info, pixels_per_scan_line) == 32);

enum efi_gop_pixel_format : uint32_t {
    // The order is that of bytes in memory: red is at the lowest address here, blue in the next
    // format.
    PIXEL_RGB_RESERVED_8BIT_PER_COLOR = 0,
    PIXEL_BGR_RESERVED_8BIT_PER_COLOR = 1,
    PIXEL_BIT_MASK = 2,
    // No directly addressable frame buffer exists in such a mode, so frame_buffer_base must not be
    // used.
    PIXEL_BLT_ONLY = 3,
};

// EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE.
template <typename F> struct efi_gop_mode_t {
    uint32_t max_mode;
    uint32_t mode;
    efi_ptr<F, efi_gop_mode_info> info;
    typename F::uintn size_of_info;
    // 64 bits in both forms, so 32-bit firmware can also report a base above 4 GiB. It falls on
    // offset 16 there without padding, but its alignment rounds the record from 28 up to 32 bytes.
    uint64_t frame_buffer_base;
    typename F::uintn frame_buffer_size;
};
static_assert(__builtin_offsetof(efi_gop_mode_t<efi_form64>, frame_buffer_base) == 24);
static_assert(sizeof(efi_gop_mode_t<efi_form64>) == 40);
static_assert(__builtin_offsetof(efi_gop_mode_t<efi_form32>, frame_buffer_base) == 16);
static_assert(sizeof(efi_gop_mode_t<efi_form32>) == 32);

// EFI_GRAPHICS_OUTPUT_PROTOCOL.
template <typename F> struct efi_gop_t {
    // Describes a mode without switching to it; valid numbers run from 0 to max_mode - 1. The
    // firmware allocates info from pool, and the caller frees it.
    efi_fn<F, efi_status(void *self, uint32_t mode, efi_uintn *size, efi_gop_mode_info **info)>
        query_mode;
    efi_fn<F, efi_status(void *self, uint32_t mode)> set_mode;
    efi_unused<F> blt;
    // Points to the live mode state, which set_mode changes, so resolution and frame buffer values
    // read earlier are stale after a switch.
    efi_ptr<F, efi_gop_mode_t<F>> mode;
};
static_assert(__builtin_offsetof(efi_gop_t<efi_form64>, mode) == 24);
static_assert(__builtin_offsetof(efi_gop_t<efi_form32>, mode) == 12);

// EFI_UGA_DRAW_PROTOCOL.
template <typename F> struct efi_uga_draw_t {
    // Reports geometry, depth and refresh rate but no frame buffer address, which has to be found
    // by other means.
    efi_fn<F, efi_status(void *self, uint32_t *width, uint32_t *height, uint32_t *depth,
                         uint32_t *refresh)>
        get_mode;
    efi_unused<F> set_mode;
    efi_unused<F> blt;
};

struct efi_input_key {
    // Nonzero for keys such as arrows and function keys, where unicode_char is 0; printable keys
    // have it the other way round.
    uint16_t scan_code;
    efi_char16 unicode_char;
};

// EFI_SIMPLE_TEXT_INPUT_PROTOCOL.
template <typename F> struct efi_simple_text_input_t {
    efi_unused<F> reset;
    // Does not wait: with no key pending it returns EFI_NOT_READY.
    efi_fn<F, efi_status(void *self, efi_input_key *key)> read_key_stroke;
    // An event, not a function; pass it to wait_for_event to sleep until a key arrives.
    efi_ptr<F, void> wait_for_key;
};
static_assert(__builtin_offsetof(efi_simple_text_input_t<efi_form64>, wait_for_key) == 16);
static_assert(__builtin_offsetof(efi_simple_text_input_t<efi_form32>, wait_for_key) == 8);

constexpr uint32_t EFI_EVT_TIMER = 0x80000000u;
// Fires once, the given interval after set_timer is called, so a 5-second timeout is a trigger of
// 50000000.
constexpr uint32_t EFI_TIMER_RELATIVE = 2;

constexpr efi_guid EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};
constexpr efi_guid EFI_UGA_DRAW_PROTOCOL_GUID = {
    0x982c298b, 0xf4fa, 0x41cb, {0xb8, 0x38, 0x77, 0xaa, 0x68, 0x8f, 0xb8, 0x39}};
constexpr efi_guid EFI_CONSOLE_OUT_DEVICE_GUID = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
// Identifies the record laid out by efi_pci_io_t in efi_pci_io.h.
constexpr efi_guid EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};
// --- end graphics output --------------------------------------------------------

// --- firmware device data --------------------------------------------------------
// The firmware's memory-acceptance protocol: its first member, called with
// the protocol alone, lets the firmware accept memory itself.
constexpr efi_guid MEMORY_ACCEPTANCE_PROTOCOL_GUID = {
    0xc5a010fe, 0x38a7, 0x4531, {0x8a, 0x4a, 0x05, 0x00, 0xd2, 0xfd, 0x16, 0x49}};
// --- end firmware device data ----------------------------------------------------
