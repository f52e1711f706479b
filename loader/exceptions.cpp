// Installation and teardown of the loader's IDT, the page-fault, NMI and
// general-protection handlers, and the report of a fault that cannot be
// cured.
#include "loader/exceptions.h"

#include "base/console.h"
#include "base/string.h"
#include "guest/loader_hooks.h"
#include "loader/ident_map.h"
#include "loader/idt_ops.h"
#include "loader/image_addresses.h"

extern "C" {
// The table moves with the image, early #VC vector included, so both live
// in initialised data.
__attribute__((section(".data"))) gate_struct loader_idt[LOADER_IDT_ENTRIES] = {};
desc_ptr loader_idt_desc = {LOADER_IDT_ENTRIES * sizeof(gate_struct) - 1, 0};
int stray_nmi_count;
}

namespace {

void set_gate(unsigned vector, uint64_t handler) {
    gate_struct g = make_loader_gate(handler);
    memcpy(&loader_idt[vector], &g, sizeof(g));
}

uint64_t address_of(void (*stub)(void)) {
    return reinterpret_cast<uint64_t>(stub);
}

} // namespace

gate_struct make_loader_gate(uint64_t handler) {
    gate_struct g;
    memset(&g, 0, sizeof(g));
    g.offset_low = (uint16_t)handler;
    g.segment = LOADER_CODE_SELECTOR;
    g.bits = LOADER_GATE_BITS;
    g.offset_middle = (uint16_t)(handler >> 16);
    g.offset_high = (uint32_t)(handler >> 32);
    return g;
}

extern "C" {

void install_early_vc_vector(void) {
    loader_idt_desc.address = reinterpret_cast<uint64_t>(loader_idt);
    set_gate(X86_TRAP_VC, address_of(early_vc_entry_stub));
    // Without a gate an NMI would end in a triple fault.
    set_gate(X86_TRAP_NMI, address_of(early_nmi_entry_stub));
    cpu_load_idt(&loader_idt_desc);
}

void install_fault_vectors(void) {
    // The image has moved since the early vector was installed.
    loader_idt_desc.address = reinterpret_cast<uint64_t>(loader_idt);
    set_gate(X86_TRAP_PF, address_of(page_fault_entry_stub));
    set_gate(X86_TRAP_NMI, address_of(nmi_entry_stub));
    // Without a gate a non-canonical access would reset the machine in
    // silence.
    set_gate(X86_TRAP_GP, address_of(general_protection_entry_stub));
    // Without SEV-ES no #VC can arise, and the early vector would point into
    // the image's old copy: the entry becomes a gate that is not present, so
    // a stray vector 29 faults instead of running whatever lies at its
    // handler address.
    if (sev_status_bits & SEV_STATUS_ES)
        set_gate(X86_TRAP_VC, address_of(full_vc_entry_stub));
    else
        memset(&loader_idt[X86_TRAP_VC], 0, sizeof(gate_struct));
    cpu_load_idt(&loader_idt_desc);
}

void teardown_exception_table(void) {
    retire_loader_ghcb();
    loader_idt_desc.size = 0;
    loader_idt_desc.address = 0;
    cpu_load_idt(&loader_idt_desc);
}

void count_spurious_nmi(pt_regs *, uint64_t) {
    stray_nmi_count++;
}

void report_fault_and_stop(const char *message, uint64_t error_code, uint64_t address,
                           uint64_t ip) {
    early_console_write(message);
    early_console_write("\nError Code: ");
    early_console_write_hex(error_code);
    early_console_write("\nCR2: 0x");
    early_console_write_hex(address);
    early_console_write("\nRIP relative to _head: 0x");
    early_console_write_hex(ip - image_head_address());
    early_console_write("\n");
    fatal_error("Stopping.\n");
}

// CR2 still holds the last page fault's address; the report shows it as the
// register stands.
void handle_general_protection(pt_regs *regs, uint64_t error_code) {
    report_fault_and_stop("Unexpected general-protection fault:", error_code, cpu_read_cr2(),
                          regs->ip);
}

void handle_page_fault(pt_regs *regs, uint64_t error_code) {
    uint64_t address = cpu_read_cr2();
    bool ghcb = is_loader_ghcb_page(address);

    if (error_code & (PF_PROTECTION | PF_USER | PF_RESERVED_BIT))
        report_fault_and_stop("Unexpected page-fault:", error_code, address, regs->ip);
    if (ghcb)
        report_fault_and_stop("Page-fault on GHCB page:", error_code, address, regs->ip);

    // A region that wraps or lies beyond what the tables can map gets no
    // entry, and the same fault would come back for ever.
    uint64_t start = address & ~(PAGE_SIZE_2M - 1);
    if (!identity_mappable(start, start + PAGE_SIZE_2M))
        report_fault_and_stop("Page-fault at an address that cannot be mapped:", error_code,
                              address, regs->ip);
    // The new entries replace not-present ones, so no TLB flush is needed.
    if (kernel_ident_mapping_init(&identity_map_info, identity_top_table, start,
                                  start + PAGE_SIZE_2M))
        fatal_error("Error: kernel_ident_mapping_init() failed\n");
}
}
