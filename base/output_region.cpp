// Whether the start-up code's output region is RAM by the e820 table.
//
// The 32-bit start-up entry runs this file's own 32-bit build, taken whole
// as raw code (loader/CMakeLists.txt): it must stay one function that uses
// no data, calls nothing and needs no relocation.
#include "base/output_region.h"

#include "base/e820_entries.h"

bool output_region_is_ram(const boot_params *bp, uint64_t output) {
    const unsigned count = e820_entry_count(bp);
    if (count == 0)
        return true;
    // [output, reached) is RAM. A RAM entry that holds `reached` carries it
    // to the entry's end; a pass that moves it no more ends the walk. Each
    // move passes the end of one more entry, so there are at most count + 1
    // passes.
    const uint64_t end = output + bp->hdr.init_size;
    uint64_t reached = output;
    for (bool moved = true; moved && reached < end;) {
        moved = false;
        for (unsigned i = 0; i < count; ++i) {
            const boot_e820_entry &e = bp->e820_table[i];
            if (e.type != E820_TYPE_RAM || reached < e.addr || reached - e.addr >= e.size)
                continue;
            // An entry up to the top of the address space holds the rest.
            if (e.addr + e.size < e.addr)
                return true;
            reached = e.addr + e.size;
            moved = true;
        }
    }
    return reached >= end;
}
