// The mode-switching call into 32-bit firmware. The image links the
// assembly path (efi_entries.S); host tests link a fake that answers from
// scripted 32-bit functions.
#pragma once

#include <stdint.h>

#include "firmware_stub/saved_firmware_state_layout.h"

extern "C" {
// Calls the 32-bit firmware function at `function` with a1..a8 pushed in the
// IA32 convention (a1 lowest); surplus words are ignored by the callee.
// Every address passed must lie below 4 GiB. Returns the 32-bit status.
uint32_t call_32bit_firmware(uint32_t function, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                             uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8);

// What a 32-bit entry saved of the firmware's state, in initialised data.
struct saved_firmware_state_t {
    uint16_t gdt_limit;
    uint64_t gdt_base;
    uint16_t idt_limit;
    uint64_t idt_base;
    uint16_t code_selector;
    uint16_t data_selector;
    uint32_t stack_pointer;
    uint32_t image_handle;
    uint32_t system_table;
    uint32_t boot_params;
} __attribute__((packed));
extern saved_firmware_state_t saved_firmware_state;
}

static_assert(sizeof(saved_firmware_state_t) == SFS_SIZE);
static_assert(__builtin_offsetof(saved_firmware_state_t, gdt_limit) == SFS_GDT);
static_assert(__builtin_offsetof(saved_firmware_state_t, idt_limit) == SFS_IDT);
static_assert(__builtin_offsetof(saved_firmware_state_t, code_selector) == SFS_CODE_SEL);
static_assert(__builtin_offsetof(saved_firmware_state_t, data_selector) == SFS_DATA_SEL);
static_assert(__builtin_offsetof(saved_firmware_state_t, stack_pointer) == SFS_STACK);
static_assert(__builtin_offsetof(saved_firmware_state_t, image_handle) == SFS_HANDLE);
static_assert(__builtin_offsetof(saved_firmware_state_t, system_table) == SFS_SYSTAB);
static_assert(__builtin_offsetof(saved_firmware_state_t, boot_params) == SFS_BOOT_PARAMS);
