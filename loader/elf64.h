// ELF64 file header and program header, as the kernel core's file holds them.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Describes an ELF64 file through two records that match its bytes: e_phoff and e_phnum in the
// file header locate the program headers, each giving one segment's place in file and memory.
constexpr uint32_t ELF_MAGIC = 0x464c457f; // 0x7f 'E' 'L' 'F', read little-endian
constexpr uint32_t PT_LOAD = 1;

struct elf64_header {
    uint8_t e_ident[16];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint64_t e_entry;
    uint64_t e_phoff;
    uint64_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};

struct elf64_phdr {
    uint32_t p_type;
    uint32_t p_flags;
    uint64_t p_offset;
    uint64_t p_vaddr;
    uint64_t p_paddr;
    uint64_t p_filesz;
    // For a PT_LOAD segment at least p_filesz; the bytes beyond that have no file data and must
    // read as zero.
    uint64_t p_memsz;
    uint64_t p_align;
};

static_assert(sizeof(elf64_header) == 64);
// 16 + 2 + 2 + 4 = 24 bytes come first, so e_entry is naturally aligned without padding.
static_assert(offsetof(elf64_header, e_entry) == 0x18);
static_assert(offsetof(elf64_header, e_phoff) == 0x20);
static_assert(offsetof(elf64_header, e_phnum) == 0x38);
static_assert(sizeof(elf64_phdr) == 56);
static_assert(offsetof(elf64_phdr, p_offset) == 0x08);
static_assert(offsetof(elf64_phdr, p_paddr) == 0x18);
static_assert(offsetof(elf64_phdr, p_filesz) == 0x20);
static_assert(offsetof(elf64_phdr, p_align) == 0x30);
