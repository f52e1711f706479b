// What a hypervisor (through the firmware or the boot loader) hands the
// confidential-guest code: the confidential-computing blob a setup_data node
// of kind 7 names, the SNP CPUID page it points to and the lookups of CPUID
// leaves in that table (with a GHCB, the hypervisor's answers for what the
// table leaves to it), and the port-I/O exits of the #VC handler, whose exit
// information comes from the guest's instruction bytes and registers.
//
// Input: c[0] flags (bit 0: the node names the blob, else another kind; bit
// 1: the blob's CPUID address as given, else the page's; bit 2: lookups
// through the GHCB; bit 3: direction flag for string I/O), the blob (40
// bytes), four lookups (leaf and subleaf), the instruction bytes (15), DX,
// ECX, RSI and RDI offsets into the data page, the hypervisor's RAX, then
// the CPUID page's bytes (the rest zero).
//
// Checks: a blob found is the one the node names; a CPUID table installed
// has a count within its array; the lookups and the #VC handler either
// answer or stop through termination, the handler moving the frame's ip
// forward by at most 15 bytes; no access leaves the fixture memory (each
// region exactly sized).
#include "base/cpu_features.h"
#include "guest/ghcb.h"
#include "guest/insn_attr.h"
#include "guest/loader_hooks.h"
#include "guest/sev.h"
#include "guest/sev_cpuid.h"
#include "guest/sev_tables.h"
#include "loader/exceptions.h"
#include "tests/fuzz/fuzz_fail.h"
#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/fakes/halt_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/guest/sev_insn_fake.h"
#include "tests/unit/guest/sev_state_reset.h"
#include "tests/unit/loader/standins/standins.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t NODES = 0x100000, BLOB = 0x110000, CPUID_PAGE = 0x120000;
constexpr uint64_t VC_CODE = 0x200000, DATA = 0x300000, DATA_SIZE = 0x4000;

template <typename T> T get(const uint8_t *&p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

constexpr size_t FIXED = 1 + 40 + 4 * 8 + 15 + 2 + 4 + 2 + 2 + 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < FIXED)
        return 0;
    static const bool tables = (init_decoder_tables(), true);
    (void)tables;
    const uint8_t *p = data;
    const uint8_t flags = get<uint8_t>(p);
    cc_blob_sev_info blob;
    std::memcpy(&blob, p, sizeof blob);
    p += sizeof blob;
    uint32_t queries[4][2];
    std::memcpy(queries, p, sizeof queries);
    p += sizeof queries;
    const uint8_t *insn = p;
    p += 15;
    const uint16_t dx = get<uint16_t>(p);
    const uint32_t ecx = get<uint32_t>(p);
    const uint16_t si = get<uint16_t>(p);
    const uint16_t di = get<uint16_t>(p);
    const uint64_t hv_rax = get<uint64_t>(p);

    reset_sev_test_env();
    firmware_identity_tables(51);
    std::vector<uint8_t> page(SNP_CPUID_PAGE_MIN, 0);
    std::memcpy(page.data(), p, std::min<size_t>(data + size - p, page.size()));
    phys_fake_map(CPUID_PAGE, page.data(), page.size());
    if (!(flags & 2))
        blob.cpuid_phys = CPUID_PAGE;
    phys_fake_map(BLOB, &blob, sizeof blob);
    // One node of kind 7 (or another kind) whose 32-bit address names the blob.
    uint8_t node[sizeof(setup_data) + 8] = {};
    setup_data hdr{
        0, flags & 1 ? uint32_t{SETUP_DATA_CC_BLOB} : uint32_t{SETUP_DATA_E820_EXTENSION}, 8};
    std::memcpy(node, &hdr, sizeof hdr);
    const uint32_t blob_addr = static_cast<uint32_t>(BLOB);
    std::memcpy(node + sizeof hdr, &blob_addr, 4);
    phys_fake_map(NODES, node, sizeof node);
    boot_params bp{};
    bp.hdr.setup_data = NODES;

    const uint64_t found = find_cc_blob(&bp);
    if (found != (flags & 1 ? BLOB : 0))
        fail("blob address");
    bool installed = false;
    if (found) {
        try {
            install_snp_cpuid_table(&blob, 51);
            installed = true;
        } catch (const processor_halted &) {
        }
        if (snp_cpuid_copy.count > SNP_CPUID_COUNT_MAX)
            fail("CPUID table count beyond its array");
    }

    std::memset(&loader_ghcb_page, 0, sizeof(loader_ghcb_page));
    loader_ghcb = &loader_ghcb_page;
    sev_fake().ghcb_exit = [&](ghcb *g) {
        ghcb_clear_valid(g);
        g->save.sw_exit_info_1 = 0;
        GHCB_SET(g, rax, hv_rax);
        GHCB_SET(g, rbx, hv_rax >> 8);
        GHCB_SET(g, rcx, hv_rax >> 16);
        GHCB_SET(g, rdx, hv_rax >> 24);
    };
    if (installed) {
        for (const auto &q : queries) {
            cpuid_leaf leaf{q[0], q[1], 0xdead, 0xdead, 0xdead, 0xdead};
            es_em_ctxt ctxt{};
            try {
                cpuid_from_snp_table(flags & 4 ? &loader_ghcb_page : nullptr,
                                     flags & 4 ? &ctxt : nullptr, &leaf);
            } catch (const processor_halted &) {
            }
        }
    }

    // A port instruction at the frame's ip, data around RSI and RDI.
    std::vector<uint8_t> code(4096, 0x90), buf(DATA_SIZE, 0x5a);
    std::memcpy(code.data(), insn, 15);
    phys_fake_map(VC_CODE, code.data(), code.size());
    phys_fake_map(DATA, buf.data(), buf.size());
    pt_regs regs{};
    regs.ip = VC_CODE;
    regs.dx = dx;
    regs.cx = ecx;
    regs.ax = hv_rax;
    regs.si = DATA + si % DATA_SIZE;
    regs.di = DATA + di % DATA_SIZE;
    regs.flags = flags & 8 ? 1ull << 10 : 0;
    try {
        vc_handler_full(&regs, EXIT_IOIO);
    } catch (const processor_halted &) {
        return 0;
    }
    if (regs.ip < VC_CODE || regs.ip > VC_CODE + 15)
        fail("ip moved outside the instruction");
    return 0;
}
