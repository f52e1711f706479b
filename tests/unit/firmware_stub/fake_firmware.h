// Host fake of 64-bit UEFI firmware: it fills the same tables the firmware
// would (system table, boot and runtime services, ConOut, the loaded-image
// protocol) with functions in the firmware's calling convention, and keeps
// what a test needs to script and to check: the memory map (with its own
// descriptor stride), page and pool allocations, configuration tables,
// console output, variables, ExitBootServices and Exit.
#pragma once

#include "boot/boot_params.h"
#include "firmware_stub/efi_tables.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Thrown by the fake's Exit (which never returns to its caller).
struct firmware_exit {
    efi_status status;
};
// Thrown by the host side of the jump into the kernel core.
struct kernel_entered {
    uint64_t entry;
    boot_params *bp;
};

// --- initrd loading ---------------------------------------------------------
// Device-path node kinds (type, subtype) as firmware writes them: media
// nodes with their vendor and file-path subtypes, and the end of a path.
// Written out here rather than taken from the stub's headers, so that a
// wrong value there shows as a path the fake does not understand.
constexpr uint8_t FW_MEDIA_NODE = 4, FW_MEDIA_VENDOR = 3, FW_MEDIA_FILE_PATH = 4;
constexpr uint8_t FW_END_NODE = 0x7f, FW_END_ENTIRE_PATH = 0xff;

// A LoadFile2 provider on the initrd vendor media path.
struct fake_load_file2 {
    efi_load_file2_t<efi_form64> proto{};
    bool present = false;
    std::vector<uint8_t> data;
    efi_status probe_status = EFI_BUFFER_TOO_SMALL;
    efi_status load_status = EFI_SUCCESS;
    int64_t second_size = -1;      // size the loading call reports, when >= 0
    std::vector<uint64_t> size_in; // *size at each call
};

struct fake_file_system;
struct fake_file {
    efi_file_protocol_t<efi_form64> proto{};
    fake_file_system *fs;
    const std::vector<uint8_t> *data; // null: the volume's root
    std::u16string name;
    uint64_t pos = 0;
    bool open = true;
};

// A simple file system holding files by name (path separators '\\').
struct fake_file_system {
    efi_simple_file_system_t<efi_form64> proto{};
    bool present = true;
    std::map<std::u16string, std::vector<uint8_t>> files;
    efi_status open_volume_status = EFI_SUCCESS;
    efi_status get_info_status = EFI_SUCCESS;
    std::map<std::u16string, uint64_t> reported_sizes; // FileSize GetInfo reports instead
    uint64_t read_max = ~0ull;                         // bytes one Read delivers at most
    uint64_t read_overclaim = 0; // bytes a Read claims beyond those it delivered
    int reads_before_failure = -1;
    efi_status read_failure = EFI_DEVICE_ERROR_FAKE;
    std::vector<std::u16string> opened;  // names Open was given
    std::vector<uint64_t> read_requests; // bytes each Read asked for
    std::deque<fake_file> handles;
    static constexpr efi_status EFI_DEVICE_ERROR_FAKE = EFI_ERROR_BIT | 7;
    int open_handles() const;
};
// --- end initrd loading -----------------------------------------------------

struct fake_firmware {
    efi_system_table_t<efi_form64> systab{};
    efi_boot_services_t<efi_form64> bs{};
    efi_runtime_services_t<efi_form64> rt{};
    efi_simple_text_output_t<efi_form64> con_out{};
    efi_loaded_image_t<efi_form64> loaded_image{};
    std::vector<efi_config_table_t<efi_form64>> tables;
    std::u16string vendor = u"Fake firmware";

    // The memory map; each descriptor is written at `desc_stride` bytes.
    std::vector<efi_memory_desc_t> map;
    uint64_t desc_stride = 48;
    uint64_t map_key = 0x100;
    // Status of the first, buffer-less GetMemoryMap call when it is set.
    bool probe_succeeds = false;
    // Extra bytes GetMemoryMap claims to have written beyond the room given.
    uint64_t overreport = 0;
    // Descriptors the map grows by at the call to ExitBootServices that
    // finds the key stale; stale_keys counts such calls left.
    int stale_keys = 0;
    int stale_growth = 1;
    int exit_boot_services_calls = 0;
    // What ExitBootServices answers a current key with, when not success.
    efi_status exit_boot_services_status = EFI_SUCCESS;
    bool exited_boot_services = false;
    // A service used once ExitBootServices has been called (whatever its
    // answer), other than GetMemoryMap and ExitBootServices, is recorded here.
    std::vector<std::string> late_calls;

    // Successful pool allocations left before AllocatePool fails (-1: never).
    int pool_budget = -1;
    // Runs at every AllocatePool call, before it is answered.
    std::function<void(fake_firmware &)> on_allocate_pool;
    std::map<void *, uint64_t> pools;      // live pool blocks and their sizes
    std::map<void *, uint32_t> pool_types; // memory type of each block AllocatePool gave
    std::map<uint64_t, uint64_t> pages;    // live page runs: address -> count
    std::vector<std::string> errors;       // frees of things never allocated
    // Every AllocatePages request: kind, highest/at address, pages.
    struct page_request {
        uint32_t kind;
        uint64_t address;
        uint64_t pages;
    };
    std::vector<page_request> page_requests;
    efi_status allocate_at_status = EFI_SUCCESS;
    // Back pages allocated at a fixed address with host memory.
    bool back_fixed_pages = false;

    efi_status handle_protocol_status = EFI_SUCCESS;
    std::vector<std::u16string> output_calls;
    std::map<std::u16string, std::vector<uint8_t>> variables;

    // --- variables and protocols in detail ---
    // A variable's attributes as GetVariable reports them (default 7).
    std::map<std::u16string, uint32_t> variable_attributes;
    // Statuses forced on GetVariable / SetVariable of one name.
    std::map<std::u16string, efi_status> get_variable_status;
    std::map<std::u16string, efi_status> set_variable_status;
    struct variable_call {
        bool set;
        std::u16string name;
        efi_guid vendor;
        uint32_t attributes;       // SetVariable's
        uint64_t size;             // the room given, or the size set
        std::vector<uint8_t> data; // what SetVariable was given
    };
    std::vector<variable_call> variable_calls;
    // Interfaces LocateProtocol finds; a GUID missing here is EFI_NOT_FOUND.
    std::vector<std::pair<efi_guid, void *>> protocols;
    void add_protocol(const efi_guid &guid, void *interface) {
        protocols.push_back({guid, interface});
    }
    // Sizes GetVariable reports for a variable instead of its real one.
    std::map<std::u16string, uint64_t> variable_reported_size;
    // Status of InstallConfigurationTable when it is not EFI_SUCCESS.
    efi_status install_table_status = EFI_SUCCESS;
    // The contents of each pool block as FreePool got it back.
    std::vector<std::vector<uint8_t>> freed_pools;
    // --- end variables and protocols in detail ---

    // --- initrd loading ---
    fake_load_file2 load_file2;
    fake_file_system image_fs; // on the loaded image's device handle
    // Volumes that a device-path text "<name>:<path>" reaches, once the
    // device-path-from-text protocol is present.
    std::map<std::u16string, fake_file_system> named_fs;
    // Successful page allocations left before AllocatePages fails (-1: never).
    int page_budget = -1;
    efi_status page_failure = EFI_OUT_OF_RESOURCES;
    bool path_from_text = false;
    int path_from_text_lookups = 0;
    // The node that follows the volume node of "<name>:<path>" for a <path>
    // listed here, byte for byte, in place of a file-path node made from it.
    std::map<std::u16string, std::vector<uint8_t>> file_nodes;
    // --- end initrd loading ---

    fake_firmware();
    ~fake_firmware();
    fake_firmware(const fake_firmware &) = delete;
    fake_firmware &operator=(const fake_firmware &) = delete;

    const void *system_table() const { return &systab; }
    efi_handle image_handle() { return this; }
    void set_load_options(const void *options, uint32_t size);
    // Load options from text: a copy kept in the fake, UCS-2 without a
    // terminator, as a boot manager hands them over.
    void set_load_options_text(const std::u16string &text);
    std::u16string load_options_text;
    void add_table(const efi_guid &guid, void *table);
    void *find_table(const efi_guid &guid) const;
    // ConOut output as UTF-8 (units above 0x7f as \uXXXX).
    std::string console() const;
    // The same with line ends as the stub wrote them (the CR of each CR LF
    // that the console output adds dropped).
    std::string console_lines() const;
    // Live allocations not listed as kept, one line each.
    std::vector<std::string> leftovers(const std::vector<uint64_t> &kept = {}) const;
};

// The firmware the fake's functions act on: the one constructed last.
fake_firmware &current_firmware();

// A free-memory descriptor of `pages` pages at `addr`.
efi_memory_desc_t fake_desc(uint32_t type, uint64_t addr, uint64_t pages, uint64_t attr = 0);
