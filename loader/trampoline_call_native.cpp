// Native side of the trampoline seam (loader/trampoline_call.h): call the copied paging-switch
// code.
#include "loader/trampoline_call.h"

extern "C" void call_paging_trampoline(uint64_t code, uint64_t top_table) {
    reinterpret_cast<void (*)(uint64_t)>(code)(top_table);
}
