// Recording stand-in for the guest support's side of guest/loader_hooks.h.
// It replaces guest_host's definitions, and stub_host's soft_reserve_enabled
// (stub_options.cpp), by link order: an object file (the object library
// guest_hooks_fake, first in LOADER_TEST_LIBS) is always linked, so these
// symbols are defined before the linker reads those libraries and it never
// takes the members that define them there.
#include "guest/loader_hooks.h"
#include "tests/unit/loader/fakes/loader_fakes.h"

#include <cstdio>

static guest_hooks_state hooks;

guest_hooks_state &guest_hooks() {
    return hooks;
}

static std::string with_address(const char *what, uint64_t a) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s 0x%llx", what, (unsigned long long)a);
    return buf;
}

extern "C" {
uint64_t sev_status_bits;
uint64_t memory_encryption_mask;

bool soft_reserve_enabled(void) {
    return hooks.soft_reserve;
}

uint64_t map_sev_tables_and_verify(uint64_t top) {
    hooks.calls.push_back(with_address("map_sev", top));
    return top;
}
void enforce_supported_sev_features(void) {
    hooks.calls.push_back("enforce");
}

void make_page_shared(uint64_t page) {
    hooks.calls.push_back(with_address("shared", page));
    if (hooks.on_shared)
        hooks.on_shared(page);
}
void make_page_private(uint64_t page) {
    hooks.calls.push_back(with_address("private", page));
    if (hooks.on_private)
        hooks.on_private(page);
}

void vc_handler_cpuid_only(pt_regs *regs, uint64_t code) {
    hooks.calls.push_back("vc_early");
    if (hooks.on_vc)
        hooks.on_vc(regs, code);
}
void vc_handler_full(pt_regs *regs, uint64_t code) {
    hooks.calls.push_back("vc_full");
    if (hooks.on_vc)
        hooks.on_vc(regs, code);
}

bool is_loader_ghcb_page(uint64_t address) {
    return hooks.ghcb_page && (address & ~0xfffull) == hooks.ghcb_page;
}
void retire_loader_ghcb(void) {
    hooks.calls.push_back("retire");
}
}

void loader_fakes_reset() {
    hooks = guest_hooks_state{};
    idt_fake() = idt_fake_state{};
    image_addresses_fake() = image_addresses_fake_state{};
    trampoline_fake() = nullptr;
    sev_status_bits = 0;
    memory_encryption_mask = 0;
}
