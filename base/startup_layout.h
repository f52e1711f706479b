/*
 * Constants of the start-up code (head.S, gdt.S). Plain #defines: the
 * assembler includes this file.
 */
#pragma once

/* Selectors of the start-up descriptor table (gdt.S). */
#define STARTUP_CODE32_SEL 0x08
#define STARTUP_CODE64_SEL 0x10
#define STARTUP_DATA_SEL 0x18
#define STARTUP_TSS_SEL 0x20
#define STARTUP_GDT_LIMIT 0x2f

/* The 32-bit entry's identity map of 0-4 GiB: a top table, one 512 GiB-level
   table and four tables of 2 MiB pages, at the start of the page-table pool. */
#define STARTUP_TABLE_PAGES 6
#define STARTUP_TABLE_FLAGS 0x7   /* present, writable, user */
#define STARTUP_LEAF_FLAGS 0x183  /* present, writable, 2 MiB page, global */
#define STARTUP_LEAF_COUNT 2048

#define MSR_EFER_NUMBER 0xc0000080
#define EFER_LME_BIT 8
#define CR4_PAE_BIT 0x20
/* Paging, alignment mask, write protect, numeric error, extension type,
   monitor coprocessor, protection. */
#define STARTUP_CR0 0x80050033
/* CR4 bits kept across the 64-bit start: PAE, MCE and LA57. */
#define STARTUP_CR4_KEEP 0x1060
