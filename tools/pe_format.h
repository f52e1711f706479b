// The PE32+ records at the start of the boot image.
#pragma once

#include <cstddef>
#include <cstdint>

// Describes the headers of a PE32+ image as packed structs, so that a record can be laid over file
// bytes at any offset without padding. The records follow one another: DOS header, COFF header,
// optional header, section table. Each offset is derived from the size of the record before it,
// and the assertions at the end stop the build if a size or position drifts.
#define PE_PACKED __attribute__((packed))

constexpr uint16_t DOS_MAGIC = 0x5a4d; // "MZ"
constexpr uint32_t DOS_MAGIC_WORD_38 = 0x818223cd;
constexpr uint32_t PE_SIGNATURE = 0x00004550; // "PE\0\0"
constexpr uint16_t PE_MACHINE_X86_64 = 0x8664;
constexpr uint16_t PE_OPT_MAGIC_PE32PLUS = 0x20b;
constexpr uint16_t PE_CHARACTERISTICS = 0x206; // executable, no line numbers, no debug info
constexpr uint16_t PE_SUBSYSTEM_EFI_APPLICATION = 10;
constexpr uint16_t PE_DLL_NX_COMPAT = 0x100;
constexpr uint32_t PE_SCN_SETUP = 0x42000040; // initialised data, discardable, readable
constexpr uint32_t PE_SCN_TEXT = 0x60000020;  // code, executable, readable
constexpr uint32_t PE_SCN_DATA = 0xc0000040;  // initialised data, readable, writable
// Fixes the length of the array that ends the optional header: 6 entries of 8 bytes add 0x30 to
// the 0x70 bytes before them, giving 0xa0.
constexpr uint32_t PE_NUM_DATA_DIRECTORIES = 6;
constexpr uint32_t PE_SIZE_OF_HEADERS = 0x1000;

struct dos_header {
    uint16_t e_magic;
    // Two bytes of magic plus these 0x36 put the next field at 0x38.
    uint8_t unused[0x36];
    uint32_t word_38;
    // File offset of the PE signature; with the layout below that is PE_COFF_OFFSET.
    uint32_t e_lfanew;
} PE_PACKED;

struct coff_header {
    // The signature is counted as part of this record, which makes it 0x18 bytes instead of the 20
    // of a bare COFF header.
    uint32_t signature;
    uint16_t machine;
    uint16_t number_of_sections;
    uint32_t time_date_stamp;
    uint32_t pointer_to_symbol_table;
    uint32_t number_of_symbols;
    // Readers add this to the end of the COFF header to find the section table, so it must cover
    // the data directories too.
    uint16_t size_of_optional_header;
    uint16_t characteristics;
} PE_PACKED;

struct pe_data_directory {
    uint32_t virtual_address;
    uint32_t size;
} PE_PACKED;

struct pe32plus_optional_header {
    uint16_t magic;
    uint8_t major_linker_version;
    uint8_t minor_linker_version;
    uint32_t size_of_code;
    uint32_t size_of_initialized_data;
    uint32_t size_of_uninitialized_data;
    // Relative to the image base, not a file offset.
    uint32_t address_of_entry_point;
    uint32_t base_of_code;
    uint64_t image_base;
    uint32_t section_alignment;
    uint32_t file_alignment;
    uint16_t major_os_version;
    uint16_t minor_os_version;
    uint16_t major_image_version;
    uint16_t minor_image_version;
    uint16_t major_subsystem_version;
    uint16_t minor_subsystem_version;
    uint32_t win32_version_value;
    uint32_t size_of_image;
    uint32_t size_of_headers;
    uint32_t checksum;
    uint16_t subsystem;
    uint16_t dll_characteristics;
    uint64_t size_of_stack_reserve;
    uint64_t size_of_stack_commit;
    uint64_t size_of_heap_reserve;
    uint64_t size_of_heap_commit;
    uint32_t loader_flags;
    // Tells a reader how many directory entries follow, so it has to agree with the array below.
    uint32_t number_of_rva_and_sizes;
    pe_data_directory data_directories[PE_NUM_DATA_DIRECTORIES];
} PE_PACKED;

struct pe_section_header {
    // Padded with zeros; a name of exactly 8 characters has no terminator.
    char name[8];
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t size_of_raw_data;
    uint32_t pointer_to_raw_data;
    uint32_t pointer_to_relocations;
    uint32_t pointer_to_linenumbers;
    uint16_t number_of_relocations;
    uint16_t number_of_linenumbers;
    uint32_t characteristics;
} PE_PACKED;

constexpr unsigned PE_NUM_SECTIONS = 4;
// The values are positions in the section table, so they must stay below PE_NUM_SECTIONS.
enum pe_section_index : unsigned { SEC_SETUP = 0, SEC_COMPAT = 1, SEC_TEXT = 2, SEC_DATA = 3 };

// Where each record starts in the file.
constexpr size_t PE_COFF_OFFSET = 0x40;
constexpr size_t PE_OPT_OFFSET = PE_COFF_OFFSET + sizeof(coff_header);
// 0x40 + 0x18 gives 0x58 for the optional header, and 0xa0 more gives 0xf8 here.
constexpr size_t PE_SECTIONS_OFFSET = PE_OPT_OFFSET + sizeof(pe32plus_optional_header);

static_assert(sizeof(dos_header) == 0x40);
static_assert(offsetof(dos_header, word_38) == 0x38);
static_assert(sizeof(coff_header) == 0x18);
static_assert(sizeof(pe32plus_optional_header) == 0xa0);
static_assert(offsetof(pe32plus_optional_header, address_of_entry_point) == 0x10);
static_assert(offsetof(pe32plus_optional_header, size_of_image) == 0x38);
static_assert(offsetof(pe32plus_optional_header, number_of_rva_and_sizes) == 0x6c);
static_assert(sizeof(pe_section_header) == 40);
static_assert(PE_OPT_OFFSET == 0x58);
static_assert(PE_SECTIONS_OFFSET == 0xf8);
// Four headers of 40 bytes take 0xa0, so the table ends at 0xf8 + 0xa0 = 0x198.
static_assert(PE_SECTIONS_OFFSET + PE_NUM_SECTIONS * sizeof(pe_section_header) == 0x198);
