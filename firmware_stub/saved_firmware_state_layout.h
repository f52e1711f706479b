/*
 * Field offsets of saved_firmware_state, shared by the entry code and
 * call_32bit_firmware (assembly) and checked against the C++ record in
 * call_32bit_firmware.h. Plain #defines: the assembler includes this file.
 */
#pragma once

#define SFS_GDT 0          /* u16 limit, u64 base */
#define SFS_IDT 10         /* u16 limit, u64 base */
#define SFS_CODE_SEL 20    /* u16 */
#define SFS_DATA_SEL 22    /* u16 */
#define SFS_STACK 24       /* u32 */
#define SFS_HANDLE 28      /* u32 */
#define SFS_SYSTAB 32      /* u32 */
#define SFS_BOOT_PARAMS 36 /* u32 */
#define SFS_SIZE 40
