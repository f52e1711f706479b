// Host fakes of the loader's IDT, image-address and trampoline seams, and of the guest hooks'
// state.
#include "tests/unit/loader/fakes/loader_fakes.h"

#include "loader/idt_ops.h"
#include "loader/image_addresses.h"
#include "loader/trampoline_call.h"

// The accessors hand out references to these statics, so loader_fakes_reset can assign fresh state
// from another source file.
static idt_fake_state idt;
static image_addresses_fake_state layout;
static std::function<void(uint64_t, uint64_t)> trampoline;

idt_fake_state &idt_fake() {
    return idt;
}
image_addresses_fake_state &image_addresses_fake() {
    return layout;
}
std::function<void(uint64_t, uint64_t)> &trampoline_fake() {
    return trampoline;
}

extern "C" {
void cpu_load_idt(const desc_ptr *desc) {
    // The descriptor is copied, so a test can inspect it after the caller's own desc_ptr has gone
    // out of scope.
    idt.loads.push_back(*desc);
}
uint64_t cpu_read_cr2(void) {
    return idt.cr2;
}

uint64_t image_head_address(void) {
    return layout.head;
}
uint64_t image_end_address(void) {
    return layout.end;
}
uint64_t page_table_area_address(void) {
    return layout.table_area;
}

void call_paging_trampoline(uint64_t code, uint64_t top_table) {
    // Calling an empty std::function throws, and loader_fakes_reset leaves this one empty.
    if (trampoline)
        trampoline(code, top_table);
}
}
