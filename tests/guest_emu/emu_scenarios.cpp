// The scenario tables: each row lays out a guest (boot record, CC blob, SNP
// CPUID page, secrets page), runs one road of the image's own code on the
// emulated machine and prints scenario x hypervisor behaviour with its
// outcome against the outcome a sound guest gives.
#include "boot/boot_params.h"
#include "tests/guest_emu/emu_machine.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {
namespace {

// Guest memory the harness fills, as the boot loader and firmware would.
constexpr uint64_t BP = 0x200000;
constexpr uint64_t CMDLINE = 0x201000;
constexpr uint64_t SETUP_NODE = 0x202000;
constexpr uint64_t CC_BLOB = 0x203000;
constexpr uint64_t CPUID_PAGE = 0x204000;
constexpr uint64_t SECRETS = 0x205000;
constexpr uint64_t SVSM_CA = 0x206000;
constexpr uint64_t BUF = 0x210000;
constexpr uint64_t UNACCEPTED = 0x2000000;
constexpr uint64_t FIRMWARE_GHCB = 0x7ffe5000;

std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", (unsigned long long)v);
    return b;
}

struct options {
    bool blob = false;    // the boot loader passes a CC blob
    bool secrets = false; // the blob names a secrets page with an SVSM
    uint64_t svsm_size = 0x100000;
};

// The SNP CPUID page the firmware hands over: the processor's own answers.
void write_cpuid_page(machine &m, scenario &sc) {
    uint8_t page[4096] = {};
    uint32_t n = 0;
    for (const auto &[key, r] : sc.cpuid) {
        uint8_t *e = page + 0x10 + 48 * n;
        uint64_t xcr0_in = key.first == 0xd && key.second <= 1 ? 1 : 0;
        std::memcpy(e + 0x00, &key.first, 4);
        std::memcpy(e + 0x04, &key.second, 4);
        std::memcpy(e + 0x08, &xcr0_in, 8);
        std::memcpy(e + 0x18, &r.eax, 4);
        std::memcpy(e + 0x1c, &r.ebx, 4);
        std::memcpy(e + 0x20, &r.ecx, 4);
        std::memcpy(e + 0x24, &r.edx, 4);
        n++;
    }
    std::memcpy(page, &n, 4);
    m.write_bytes(CPUID_PAGE, page, sizeof page);
}

void lay_out_guest(machine &m, scenario &sc, const options &opt) {
    boot_params bp;
    std::memset(&bp, 0, sizeof bp);
    bp.hdr.cmd_line_ptr = (uint32_t)CMDLINE;
    if (opt.blob) {
        bp.hdr.setup_data = SETUP_NODE;
        // setup_data node of kind 7: next, type, len, then the blob address.
        m.write64(SETUP_NODE, 0);
        m.write32(SETUP_NODE + 8, SETUP_DATA_CC_BLOB);
        m.write32(SETUP_NODE + 12, 4);
        m.write32(SETUP_NODE + 16, (uint32_t)CC_BLOB);

        m.write32(CC_BLOB + 0x00, 0x45444d41);
        if (opt.secrets) {
            m.write64(CC_BLOB + 0x08, SECRETS);
            m.write32(CC_BLOB + 0x10, 4096);
            m.write64(SECRETS + 0x148, opt.svsm_size);
            m.write64(SECRETS + 0x150, SVSM_CA);
            uint8_t vmpl = sc.vmpl;
            m.write_bytes(SECRETS + 0x15c, &vmpl, 1);
            sc.svsm_caa = SVSM_CA;
        }
        m.write64(CC_BLOB + 0x18, CPUID_PAGE);
        m.write32(CC_BLOB + 0x20, 4096);
        write_cpuid_page(m, sc);
    }
    m.write_bytes(BP, &bp, sizeof bp);
    m.write_bytes(CMDLINE, "", 1);
    // The extraction routine's native port operations.
    uint64_t table = m.img.sym("port_access_table");
    m.write64(table + 0, m.img.sym("port_read_byte"));
    m.write64(table + 8, m.img.sym("port_write_byte"));
    m.write64(table + 16, m.img.sym("port_write_word"));
}

// --- reading the guest's state -----------------------------------------------

std::string sev_state(machine &m) {
    uint64_t status = m.read64(m.img.sym("sev_status_bits"));
    uint64_t mask = m.read64(m.img.sym("memory_encryption_mask"));
    uint16_t level = (uint16_t)m.read32(m.img.sym("ghcb_protocol_level"));
    uint8_t vmpl = (uint8_t)m.read32(m.img.sym("guest_vmpl"));
    uint32_t blob = m.read32(BP + offsetof(boot_params, cc_blob_address));
    std::string s = "status " + hex(status) + " mask ";
    s += mask ? "bit " + std::to_string(__builtin_ctzll(mask)) : "0";
    s += " level " + std::to_string(level);
    if (vmpl)
        s += " vmpl " + std::to_string(vmpl);
    if (blob)
        s += " blob " + hex(blob);
    return s;
}

std::string or_outcome(const outcome &o, const std::function<std::string()> &on_return) {
    return o.kind == stop_kind::returned ? on_return() : o.text();
}

// --- roads through the image ---------------------------------------------------

using road = std::function<std::string(machine &, scenario &)>;

// The 32-bit start-up entry's SEV steps; returns the encryption-bit position.
std::string startup32(machine &m, scenario &) {
    outcome o = m.call32("emu_head32");
    return or_outcome(o, [&] { return "cbit " + std::to_string((uint32_t)o.rax); });
}

// The 64-bit start-up code's: the first-stage #VC vector, then sev_setup.
// On the stub's road the firmware's #VC handling stays in place.
road sev_setup_road(bool show_msr = false) {
    return [show_msr](machine &m, scenario &sc) {
        if (!sc.firmware_serves_vc)
            m.call64("install_early_vc_vector");
        outcome o = m.call64("sev_setup", BP);
        return or_outcome(o, [&] {
            std::string s = sev_state(m);
            if (show_msr)
                s += " ghcb msr " + hex(sc.ghcb_msr);
            return s;
        });
    };
}

// The loader's road up to its identity maps (the first-stage vector, the SEV
// set-up, the fault vectors with the second-stage #VC handler, the identity
// maps with the encryption-bit check), then `work`, then the teardown that
// retires the GHCB.
road loader_road(std::function<std::string(machine &, scenario &)> work) {
    return [work](machine &m, scenario &sc) -> std::string {
        m.call64("install_early_vc_vector");
        m.call64("sev_setup", BP);
        m.call64("install_fault_vectors");
        outcome o = m.call64("setup_identity_maps", BP);
        if (o.kind != stop_kind::returned)
            return o.text();
        sc.lazy_now = true;
        std::string r = work(m, sc);
        if (m.stopped())
            return r;
        outcome t = m.call64("teardown_exception_table");
        if (t.kind != stop_kind::returned)
            return r + "; teardown: " + t.text();
        return r;
    };
}

std::string maps_only(machine &, scenario &) {
    return "maps built";
}

std::function<std::string(machine &, scenario &)> w_cpuid(uint32_t leaf, uint32_t sub) {
    return [=](machine &m, scenario &) {
        outcome o = m.call64("emu_do_cpuid", leaf, sub, BUF);
        return or_outcome(o, [&] {
            return "cpuid " + hex(m.read32(BUF)) + " " + hex(m.read32(BUF + 4)) + " " +
                   hex(m.read32(BUF + 8)) + " " + hex(m.read32(BUF + 12));
        });
    };
}

std::string w_in71(machine &m, scenario &) {
    outcome o = m.call64("emu_do_in71", 0xffff);
    return or_outcome(o, [&] { return "rax " + hex(o.rax); });
}

std::string w_outs67(machine &m, scenario &sc) {
    m.write_bytes(BUF + 0x100, "abcdefgh", 8);
    outcome o = m.call64("emu_do_outs67", BUF + 0x100, 0xffffffff00000003ull, BUF);
    return or_outcome(o, [&] {
        return "sent '" + sc.serial + "' rcx " + hex(m.read64(BUF)) + " rsi +" +
               std::to_string(m.read64(BUF + 8) - (BUF + 0x100));
    });
}

std::string w_rep_outsb_5000(machine &m, scenario &sc) {
    std::vector<uint8_t> text(5000);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = (uint8_t)('a' + i % 26);
    m.write_bytes(BUF + 0x1000, text.data(), text.size());
    unsigned vc_before = sc.vc_count;
    outcome o = m.call64("emu_do_rep_outsb", BUF + 0x1000, 5000, BUF);
    return or_outcome(o, [&] {
        bool same = sc.serial == std::string(text.begin(), text.end());
        return std::string(same ? "sent all 5000" : "sent " + std::to_string(sc.serial.size())) +
               " rcx " + hex(m.read64(BUF)) + " rsi +" +
               std::to_string(m.read64(BUF + 8) - (BUF + 0x1000)) + " exits " +
               std::to_string(sc.vc_count - vc_before);
    });
}

std::string w_rdtsc(machine &m, scenario &) {
    outcome o = m.call64("emu_do_rdtsc");
    return or_outcome(o, [&] { return "tsc " + hex(o.rax); });
}

// Pages of [start, end) that are private and validated afterwards.
std::function<std::string(machine &, scenario &)> w_accept(uint64_t start, uint64_t end) {
    return [=](machine &m, scenario &sc) {
        for (uint64_t a = start; a < end && a < UNACCEPTED + 0x400000; a += 4096)
            sc.unaccepted.insert(a >> 12);
        outcome o = m.call64("accept_memory_range", start, end);
        return or_outcome(o, [&] {
            if (sc.kind == guest_kind::tdx) {
                unsigned n[3] = {};
                for (auto [a, level] : sc.tdx_accepts)
                    n[level]++;
                return "accepted 1G x" + std::to_string(n[2]) + " 2M x" + std::to_string(n[1]) +
                       " 4K x" + std::to_string(n[0]);
            }
            unsigned ok = 0;
            for (uint64_t a = start; a < end; a += 4096)
                ok += sc.page(a).assigned && sc.page(a).validated;
            return "accepted " + std::to_string(ok) + " pages" +
                   (sc.svsm_calls ? " through the SVSM" : "");
        });
    };
}

// TDX: the port slots hooked, the serial console written through them.
std::string tdx_console(machine &m, scenario &sc) {
    m.call64("tdx_detect_hook_port_io");
    m.call64("serial_port_init", 0x3f8, 115200);
    m.write_bytes(BUF, "hello", 6);
    outcome o = m.call64("early_console_write", BUF);
    return or_outcome(o, [&] { return "console '" + sc.serial + "'"; });
}

road tdx_road(std::function<std::string(machine &, scenario &)> then) {
    return [then](machine &m, scenario &sc) {
        std::string c = tdx_console(m, sc);
        if (m.stopped())
            return c;
        sc.serial.clear();
        return c + "; " + then(m, sc);
    };
}

// The wrapper's register discipline against a host that fills every
// register the call exposed.
std::string tdcall_registers(machine &m, scenario &) {
    // A hypercall reading port 0x71 (Instruction.IO, one byte).
    uint64_t args[13] = {0xffcc, 0, 0, 0, 0, 30, 1, 0, 0x71, 0, 0, 0, 0};
    m.write_bytes(BUF, args, sizeof args);
    outcome o = m.call64("emu_tdcall_regs", BUF);
    return or_outcome(o, [&] {
        const int cleared[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9,
                               UC_X86_REG_R10, UC_X86_REG_R11, UC_X86_REG_RDI};
        const int kept[] = {UC_X86_REG_RBX, UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14,
                            UC_X86_REG_R15};
        unsigned left = 0, lost = 0;
        for (int r : cleared)
            left += m.reg(r) != 0;
        for (int r : kept)
            lost += (m.reg(r) >> 32) != 0x6b656570;
        return "read " + hex(m.read64(BUF + 0x28) & 0xff) + ", host values left " +
               std::to_string(left) + ", caller values lost " + std::to_string(lost);
    });
}

// `r` on a guest whose memory `patch` changed after the layout: addresses
// handed over that point where nothing is.
road patched(std::function<void(machine &)> patch, road r) {
    return [patch, r](machine &m, scenario &sc) {
        patch(m);
        return r(m, sc);
    };
}

std::function<void(machine &)> put64(uint64_t at, uint64_t v) {
    return [=](machine &m) { m.write64(at, v); };
}

// --- the tables ------------------------------------------------------------------

struct row {
    const char *table;
    const char *name;
    guest_kind kind;
    behaviour hv;
    trick hostile;
    road run;
    std::string expected;
    std::function<void(scenario &)> tweak = nullptr;
    options opt = {};
};

using B = behaviour;
using G = guest_kind;
using T = trick;

std::vector<row> all_rows() {
    auto cbit = [](uint32_t pos) {
        return [pos](scenario &s) { s.cpuid[{0x8000001f, 0}].ebx = (1u << 6) | pos; };
    };
    auto rdrand = [](rdrand_mode r) {
        return [r](scenario &s) {
            s.rdrand = r;
            if (r == rdrand_mode::missing)
                s.cpuid[{1, 0}].ecx &= ~(1u << 30);
        };
    };
    auto stub_road = [](scenario &s) {
        s.firmware_serves_vc = true;
        s.ghcb_msr = FIRMWARE_GHCB;
    };
    const options blob{true, false};
    const options svsm{true, true};
    const options svsm_size0{true, true, 0};
    std::vector<row> rows = {
        // --- 32-bit start-up: load_idt_32, cbit_position_32 (CPUID through
        // vc_handler_32 and the MSR protocol on SEV-ES and SNP), the tables,
        // check_cbit_32 ---
        {"startup32", "plain guest", G::none, B::strict, T::none, startup32, "cbit 0"},
        {"startup32", "SEV", G::sev, B::strict, T::none, startup32, "cbit 39"},
        {"startup32", "SEV-ES", G::sev_es, B::strict, T::none, startup32, "cbit 39"},
        {"startup32", "SNP", G::snp, B::strict, T::none, startup32, "cbit 39"},
        {"startup32", "SNP below VMPL0", G::snp_svsm, B::strict, T::none, startup32, "cbit 39"},
        {"startup32", "trust domain", G::tdx, B::strict, T::none, startup32, "cbit 0"},
        {"startup32", "SEV-ES, CPUID answer code 0x006", G::sev_es, B::hostile,
         T::msr_cpuid_bad_code, startup32, "terminated (0,0)"},
        {"startup32", "SEV-ES, CPUID hides the SEV leaf", G::sev_es, B::hostile, T::cpuid_hides_sev,
         startup32, "terminated (0,0)"},
        {"startup32", "SEV, CPUID names bit 38", G::sev, B::hostile, T::none, startup32,
         "halt in check_cbit_32+0x", cbit(38)},
        {"startup32", "SEV-ES, CPUID names bit 38", G::sev_es, B::hostile, T::none, startup32,
         "halt in check_cbit_32+0x", cbit(38)},
        {"startup32", "SEV-ES, encryption bit 0", G::sev_es, B::hostile, T::none, startup32,
         "terminated (1,10)", cbit(0)},
        {"startup32", "SEV-ES, encryption bit 31", G::sev_es, B::hostile, T::none, startup32,
         "terminated (1,10)", cbit(31)},
        {"startup32", "SEV-ES, encryption bit 52", G::sev_es, B::hostile, T::none, startup32,
         "terminated (1,10)", cbit(52)},
        {"startup32", "SEV, encryption bit 31", G::sev, B::hostile, T::none, startup32,
         "halt in cbit_check_failed_32+0x", cbit(31)},
        {"startup32", "SEV-ES, no RDRAND", G::sev_es, B::strict, T::none, startup32,
         "terminated (1,10)", rdrand(rdrand_mode::missing)},
        {"startup32", "SEV-ES, RDRAND always fails", G::sev_es, B::strict, T::none, startup32,
         "terminated (1,10)", rdrand(rdrand_mode::always_fails)},
        {"startup32", "SEV, RDRAND always fails", G::sev, B::strict, T::none, startup32,
         "halt in cbit_check_failed_32+0x", rdrand(rdrand_mode::always_fails)},
        {"startup32", "SEV-ES, RDRAND fails twice", G::sev_es, B::strict, T::none, startup32,
         "cbit 39", rdrand(rdrand_mode::fails_twice)},

        // --- 64-bit start-up: the first-stage #VC handler and sev_setup ---
        {"sev_setup", "plain guest", G::none, B::strict, T::none, sev_setup_road(),
         "status 0x0 mask 0 level 0"},
        {"sev_setup", "SEV", G::sev, B::strict, T::none, sev_setup_road(),
         "status 0x1 mask bit 39 level 0"},
        {"sev_setup", "SEV-ES", G::sev_es, B::strict, T::none, sev_setup_road(),
         "status 0x3 mask bit 39 level 2"},
        {"sev_setup", "SEV-ES, lowest version 3", G::sev_es, B::hostile, T::sev_info_min3,
         sev_setup_road(), "terminated (0,1)"},
        {"sev_setup", "SEV-ES, version answer in CPUID form", G::sev_es, B::hostile,
         T::msr_state_response, sev_setup_road(), "terminated (0,1)"},
        {"sev_setup", "SEV-ES with a CC blob", G::sev_es, B::strict, T::none, sev_setup_road(),
         "fatal \"SEV-SNP supported indicated by CC blob, but not SEV status MSR.\"", nullptr,
         blob},
        {"sev_setup", "SEV with a CC blob", G::sev, B::strict, T::none, sev_setup_road(),
         "fatal \"SEV-SNP supported indicated by CC blob, but not SEV status MSR.\"", nullptr,
         blob},
        {"sev_setup", "SNP at VMPL0", G::snp, B::strict, T::none, sev_setup_road(),
         "status 0x7 mask bit 39 level 2 blob 0x203000", nullptr, blob},
        {"sev_setup", "SNP at VMPL0, no SNP feature", G::snp, B::hostile, T::no_snp_feature,
         sev_setup_road(), "terminated (0,2)", nullptr, blob},
        {"sev_setup", "SNP below VMPL0 with an SVSM", G::snp_svsm, B::strict, T::none,
         sev_setup_road(), "status 0x7 mask bit 39 level 2 vmpl 2 blob 0x203000", nullptr, svsm},
        {"sev_setup", "SNP below VMPL0, SVSM size 0", G::snp_svsm, B::strict, T::none,
         sev_setup_road(), "terminated (1,7)", nullptr, svsm_size0},
        {"sev_setup", "SNP below VMPL0, no secrets page", G::snp_svsm, B::strict, T::none,
         sev_setup_road(), "terminated (1,6)", nullptr, blob},
        {"sev_setup", "SEV-ES, encryption bit 0", G::sev_es, B::hostile, T::none, sev_setup_road(),
         "terminated (1,10)", cbit(0)},
        {"sev_setup", "stub road, SEV-ES", G::sev_es, B::strict, T::none, sev_setup_road(true),
         "status 0x3 mask bit 39 level 2 ghcb msr 0x7ffe5000", stub_road},
        {"sev_setup", "stub road, SNP at VMPL0", G::snp, B::strict, T::none, sev_setup_road(true),
         "status 0x7 mask bit 39 level 2 blob 0x203000 ghcb msr 0x7ffe5000", stub_road, blob},

        // --- the loader's road: identity maps (verify_cbit_mapping), the
        // second-stage #VC handler, the GHCB's preparation and retirement ---
        {"vc_full", "plain guest: CPUID 0x8000001f", G::none, B::strict, T::none,
         loader_road(w_cpuid(0x8000001f, 0)), "cpuid 0x1a 0x67 0x0 0x0"},
        {"vc_full", "SEV-ES: CPUID 0x8000001f", G::sev_es, B::strict, T::none,
         loader_road(w_cpuid(0x8000001f, 0)), "cpuid 0x1a 0x67 0x0 0x0"},
        {"vc_full", "SEV-ES: CPUID 0x8000001f", G::sev_es, B::lazy, T::none,
         loader_road(w_cpuid(0x8000001f, 0)), "terminated (0,0)"},
        {"vc_full", "SEV-ES: CPUID 0x8000001f", G::sev_es, B::hostile, T::exception_request,
         loader_road(w_cpuid(0x8000001f, 0)), "terminated (0,0)"},
        {"vc_full", "plain guest: IN AL,0x71", G::none, B::strict, T::none, loader_road(w_in71),
         "rax 0xffab"},
        {"vc_full", "SEV-ES: IN AL,0x71", G::sev_es, B::strict, T::none, loader_road(w_in71),
         "rax 0xab"},
        {"vc_full", "SEV-ES: IN AL,0x71", G::sev_es, B::lazy, T::none, loader_road(w_in71),
         "terminated (0,0)"},
        {"vc_full", "plain guest: 67 REP OUTSB", G::none, B::strict, T::none, loader_road(w_outs67),
         "sent 'abc' rcx 0x0 rsi +3"},
        {"vc_full", "SEV-ES: 67 REP OUTSB", G::sev_es, B::strict, T::none, loader_road(w_outs67),
         "sent 'abc' rcx 0x0 rsi +3"},
        {"vc_full", "SEV-ES: REP OUTSB of 5000", G::sev_es, B::strict, T::none,
         loader_road(w_rep_outsb_5000), "sent all 5000 rcx 0x0 rsi +5000 exits 3"},
        {"vc_full", "SEV-ES: RDTSC", G::sev_es, B::strict, T::none, loader_road(w_rdtsc),
         "tsc 0x123456789"},
        {"vc_full", "SEV-ES: RDTSC", G::sev_es, B::lazy, T::none, loader_road(w_rdtsc),
         "terminated (0,0)"},
        {"vc_full", "SNP: CPUID 0xd/1 from the table", G::snp, B::strict, T::none,
         loader_road(w_cpuid(0xd, 1)), "cpuid 0xf 0x390 0x800 0x0",
         [](scenario &s) {
             s.osxsave = true;
             s.xcr0 = 0x207;
             s.xss = 0x800;
         },
         blob},
        {"vc_full", "SNP: CPUID 1 with the hypervisor's APIC id", G::snp, B::strict, T::none,
         loader_road(w_cpuid(1, 0)), "cpuid 0xa00f11 0x800 0x44002001 0x178bfbff", nullptr, blob},
        {"vc_full", "SNP: unsupported feature bit 3", G::snp, B::strict, T::none,
         loader_road(maps_only), "terminated (0,2) through the GHCB, bits 0x8",
         [](scenario &s) { s.sev_status |= 8; }, blob},
        {"vc_full", "SEV: CPUID names bit 38", G::sev, B::hostile, T::none, loader_road(maps_only),
         "halt in sev_halt_on_bad_mapping+0x", cbit(38)},
        {"vc_full", "SEV-ES: no RDRAND", G::sev_es, B::strict, T::none, loader_road(maps_only),
         "terminated (1,10)", rdrand(rdrand_mode::missing)},
        {"vc_full", "SEV-ES: RDRAND always fails", G::sev_es, B::strict, T::none,
         loader_road(maps_only), "terminated (1,10)", rdrand(rdrand_mode::always_fails)},

        // --- page validation and page-state changes ---
        {"snp_pages", "SNP at VMPL0: accept 3 pages", G::snp, B::strict, T::none,
         loader_road(w_accept(UNACCEPTED, UNACCEPTED + 0x3000)), "accepted 3 pages", nullptr, blob},
        {"snp_pages", "SNP below VMPL0: accept 3 pages", G::snp_svsm, B::strict, T::none,
         loader_road(w_accept(UNACCEPTED, UNACCEPTED + 0x3000)),
         "accepted 3 pages through the SVSM", nullptr, svsm},
        {"snp_pages", "SNP below VMPL0: SVSM busy twice", G::snp_svsm, B::hostile,
         T::svsm_busy_twice, loader_road(w_accept(UNACCEPTED, UNACCEPTED + 0x1000)),
         "accepted 1 pages through the SVSM", nullptr, svsm},
        {"snp_pages", "SNP below VMPL0: call left pending", G::snp_svsm, B::hostile,
         T::svsm_keeps_pending, loader_road(w_accept(UNACCEPTED, UNACCEPTED + 0x1000)),
         "terminated (1,2)", nullptr, svsm},
        {"snp_pages", "SNP at VMPL0: page-state change refused", G::snp, B::hostile, T::psc_refused,
         loader_road(w_accept(UNACCEPTED, UNACCEPTED + 0x1000)), "terminated (1,1)", nullptr, blob},
        {"snp_pages", "SNP at VMPL0: page-state change not made", G::snp, B::hostile,
         T::psc_unchanged, loader_road(w_accept(UNACCEPTED, UNACCEPTED + 0x1000)),
         "terminated (1,2)", nullptr, blob},
        {"snp_pages", "SEV-ES: accept", G::sev_es, B::strict, T::none,
         loader_road(w_accept(UNACCEPTED, UNACCEPTED + 0x1000)),
         "fatal \"Cannot accept memory: unknown platform\n\""},

        // --- TDX port I/O and memory acceptance ---
        {"tdx", "trust domain: console, accept 1G+4K", G::tdx, B::strict, T::none,
         tdx_road(w_accept(0x40000000, 0x80001000)), "console 'hello'; accepted 1G x1 2M x0 4K x1"},
        {"tdx", "trust domain: console, accept 2M", G::tdx, B::hostile, T::refuse_2m_accept,
         tdx_road(w_accept(0x200000, 0x400000)), "console 'hello'; accepted 1G x0 2M x0 4K x512"},
        {"tdx", "trust domain: hypercall refused", G::tdx, B::hostile, T::vmcall_refused,
         tdx_road(maps_only), "fatal \"TDVMCALL failed. TDX module bug?\""},
        {"tdx", "trust domain: TDCALL registers", G::tdx, B::hostile, T::host_junk,
         tdcall_registers, "read 0xab, host values left 0, caller values lost 0"},
        {"tdx", "trust domain: port I/O without the hook", G::tdx, B::strict, T::none,
         [](machine &m, scenario &) { return m.call64("emu_do_out", 'x', 0x3f8).text(); },
         "reset: #VE beyond the IDT in emu_do_out+0x"},
        {"tdx", "plain guest: console, accept", G::none, B::strict, T::none,
         tdx_road(w_accept(0x200000, 0x400000)),
         "console 'hello'; fatal \"Cannot accept memory: unknown platform\n\""},
        {"tdx", "SEV-ES: TDCALL", G::sev_es, B::strict, T::none, tdcall_registers,
         "reset: #UD beyond the IDT in tdcall_saved_regs+0x"},

        // --- what the guest is handed, checked before it is used: SVSM
        // answers, addresses of the firmware's pages, CPUID answers, the
        // host's status after a hypercall ---
        {"snp_pages", "SNP below VMPL0: SVSM busy forever", G::snp_svsm, B::hostile,
         T::svsm_busy_forever, loader_road(w_accept(UNACCEPTED, UNACCEPTED + 0x1000)),
         "terminated (1,2)", nullptr, svsm},
        {"sev_setup", "SNP at VMPL0, CPUID page beyond memory", G::snp, B::hostile, T::none,
         patched(put64(CC_BLOB + 0x18, 0x10000000), sev_setup_road()), "terminated (1,4)", nullptr,
         blob},
        {"sev_setup", "SNP at VMPL0, CPUID page at the top of the address space", G::snp,
         B::hostile, T::none, patched(put64(CC_BLOB + 0x18, 0xfffffffffffff000), sev_setup_road()),
         "terminated (1,4)", nullptr, blob},
        {"sev_setup", "SNP below VMPL0, secrets page beyond memory", G::snp_svsm, B::hostile,
         T::none, patched(put64(CC_BLOB + 0x08, 0x10000000), sev_setup_road()), "terminated (1,6)",
         nullptr, svsm},
        {"sev_setup", "SNP at VMPL0, CC blob beyond memory", G::snp, B::hostile, T::none,
         patched(put64(SETUP_NODE + 16, 0xfff00000), sev_setup_road()), "terminated (0,2)", nullptr,
         blob},
        {"startup32", "SEV-ES, CPUID answers EAX for every register", G::sev_es, B::hostile,
         T::msr_cpuid_eax_only, startup32, "terminated (0,0)"},
        {"sev_setup", "SEV-ES, CPUID answers EAX for every register", G::sev_es, B::hostile,
         T::msr_cpuid_eax_only, sev_setup_road(), "terminated (0,0)"},
        {"tdx", "trust domain: TDCALL registers, access refused", G::tdx, B::hostile, T::io_refused,
         tdcall_registers, "read 0x0, host values left 0, caller values lost 0"},
        {"startup32", "SEV-ES, CPUID names bit 32", G::sev_es, B::hostile, T::none, startup32,
         "halt in check_cbit_32+0x", cbit(32)},
    };
    return rows;
}

// Rows that must fail when the model gives the old host fakes' answers (one
// view of the probe page, RMPADJUST succeeding on any guest): they hold only
// because the model refuses what those fakes allowed.
const char *const model_rows[] = {
    "SEV, CPUID names bit 38",
    "SEV-ES, CPUID names bit 38",
    "SEV: CPUID names bit 38",
    "SNP below VMPL0 with an SVSM",
    "SNP below VMPL0, SVSM size 0",
    "SNP below VMPL0, no secrets page",
    "SNP below VMPL0: accept 3 pages",
    "SNP below VMPL0: SVSM busy twice",
    "SNP below VMPL0: call left pending",
};

bool needs_the_model(const row &r) {
    for (const char *n : model_rows)
        if (r.name == std::string(n))
            return true;
    return false;
}

bool matches(const std::string &got, const std::string &want) {
    // A trailing "+0x" stands for any offset within the named routine.
    if (want.size() >= 3 && want.compare(want.size() - 3, 3, "+0x") == 0)
        return got.compare(0, want.size(), want) == 0;
    return got == want;
}

std::string printable(const std::string &s) {
    std::string o;
    for (char c : s)
        o += c == '\n' ? std::string("\\n") : std::string(1, c);
    return o;
}

} // namespace
} // namespace emu

int main(int argc, char **argv) {
    using namespace emu;
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s IMAGE.bin IMAGE.syms [TABLE] [--row=NAME] [--old-fake-answers]\n",
                     argv[0]);
        return 2;
    }
    std::string table, only;
    bool old_fakes = false;
    for (int i = 3; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--old-fake-answers")
            old_fakes = true;
        else if (a.rfind("--row=", 0) == 0)
            only = a.substr(6);
        else
            table = a;
    }
    image img = load_image(argv[1], argv[2]);

    unsigned passed = 0, failed = 0;
    std::set<std::string> ran;
    for (const row &r : all_rows()) {
        if (!table.empty() && table != r.table)
            continue;
        if (old_fakes && !needs_the_model(r))
            continue;
        if (!only.empty() && only != r.name)
            continue;
        scenario sc;
        sc.kind = r.kind;
        sc.hv = r.hv;
        sc.hostile = r.hostile;
        sc.one_view = old_fakes;
        sc.rmpadjust_everywhere = old_fakes;
        sc.set_up_processor();
        if (r.tweak)
            r.tweak(sc);
        std::string got;
        try {
            machine m(img, sc);
            options opt = r.opt;
            lay_out_guest(m, sc, opt);
            got = r.run(m, sc);
        } catch (const std::exception &e) {
            got = std::string("harness error: ") + e.what();
        }
        ran.insert(r.name);
        // Under the old fakes' answers a row holds when it fails, with an
        // outcome of the guest's own rather than the harness's.
        bool harness_error = got.rfind("harness error: ", 0) == 0;
        bool ok = !harness_error && matches(got, r.expected) != old_fakes;
        (ok ? passed : failed)++;
        std::printf("%-4s %-9s | %-8s | %-42s | %-8s | %s\n", ok ? "ok" : "FAIL", r.table,
                    guest_name(r.kind), r.name, behaviour_name(r.hv), printable(got).c_str());
        if (!ok)
            std::printf("     %s: %s\n", old_fakes ? "must not be" : "expected",
                        printable(r.expected).c_str());
    }
    // A row renamed or dropped would leave the old fakes' check with
    // nothing to prove.
    if (old_fakes && table.empty() && only.empty())
        for (const char *n : model_rows)
            if (!ran.count(n)) {
                std::printf("FAIL no row named \"%s\"\n", n);
                failed++;
            }
    std::printf("%u passed, %u failed\n", passed, failed);
    return failed ? 1 : 0;
}
