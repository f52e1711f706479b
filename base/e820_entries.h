// How many entries of a record's e820 table a walk may read.
#pragma once

#include "boot/boot_params.h"

// The record's count, but never more than the table holds: the count comes
// from outside (a boot loader, the BIOS, the stub).
inline unsigned e820_entry_count(const boot_params *bp) {
    unsigned n = bp->e820_entries;
    return n < E820_MAX_ENTRIES_ZEROPAGE ? n : E820_MAX_ENTRIES_ZEROPAGE;
}
