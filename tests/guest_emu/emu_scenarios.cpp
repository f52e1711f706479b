// The scenario tables: each row lays out a guest (boot record, CC blob, SNP
// CPUID page, secrets page, UEFI tables), runs one road of the image's own
// code on the emulated machine and prints scenario x hypervisor behaviour
// with its outcome against the outcome a sound guest gives. The loader's
// roads boot the boot image itself, from its 32-bit or 64-bit entry, in
// its own order, and pause it where a row looks at or adds to its work; the
// roads that the firmware stub takes call the test image's routines.
#include "boot/boot_params.h"
#include "tests/guest_emu/emu_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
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
constexpr uint64_t EFI_SYSTAB = 0x207000;
constexpr uint64_t EFI_CONFIG = 0x207800;
constexpr uint64_t UNACCEPTED_TABLE = 0x208000;
constexpr uint64_t BUF = 0x210000;
// 32 MiB, clear of the harness pages above. The SNP acceptance rows start here, and w_accept marks
// frames as not yet assigned only below this address plus 4 MiB.
constexpr uint64_t UNACCEPTED = 0x2000000;
// This value goes into the model's GHCB MSR on the stub's road and must be printed back unchanged
// at the end, which shows that sev_setup left the firmware's GHCB in place.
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
    const char *cmdline = "";
    // A UEFI boot: the record names a 64-bit system table whose
    // configuration tables hold the CC blob (instead of a setup_data node)
    // and, with `unaccepted`, the unaccepted-memory table.
    bool efi = false;
    bool unaccepted = false;
    // The secrets page's guest VMPL (-1: the one the guest runs at) and
    // how far its calling area lies off the page it names.
    int secrets_vmpl = -1;
    uint64_t svsm_ca_offset = 0;
};

// The unaccepted-memory table's bitmap: 4 KiB units from the output on,
// and the spare page it leaves unaccepted beyond the output region.
constexpr uint64_t UNACCEPTED_BITMAP_BYTES = 512;

uint64_t unaccepted_spare(machine &m) {
    return m.boot_moved + m.boot_size + 0x10000;
}

// A GUID in the firmware's byte order: the first three fields little-endian.
void write_guid(machine &m, uint64_t at, uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
    m.write32(at, a);
    m.write32(at + 4, (uint32_t)b | (uint32_t)c << 16);
    for (unsigned i = 0; i < 8; i++) {
        uint8_t byte = (uint8_t)(d >> (56 - 8 * i));
        m.write_bytes(at + 8 + i, &byte, 1);
    }
}

// The UEFI system table (64-bit) as the firmware's published layout has
// it: the number of configuration tables at 0x68, their array at 0x70, each
// entry a GUID and a pointer.
void write_efi_tables(machine &m, boot_params &bp, const options &opt) {
    bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE;
    bp.efi_info.efi_systab = (uint32_t)EFI_SYSTAB;
    uint64_t entry = EFI_CONFIG;
    auto add = [&](uint32_t a, uint16_t b, uint16_t c, uint64_t d, uint64_t table) {
        write_guid(m, entry, a, b, c, d);
        m.write64(entry + 16, table);
        entry += 24;
    };
    // Another vendor's table first, so that the search has to walk.
    add(0x12345678, 0x9abc, 0xdef0, 0x0123456789abcdefull, 0x1000);
    if (opt.blob)
        add(0x067b1f5f, 0xcf26, 0x44c5, 0x855493d777912d42ull, CC_BLOB);
    if (opt.unaccepted) {
        // In 4 KiB units from the output on: the pages of the output region
        // below where the image moves itself but the second (the boot
        // loader accepted that one and the rest, where the image runs), and
        // one page beyond the region, which nothing needs.
        add(0xd5d1de3c, 0x105c, 0x44f9, 0x9ea9bcef98120031ull, UNACCEPTED_TABLE);
        uint64_t output = m.boot_output, spare = unaccepted_spare(m);
        uint8_t bitmap[UNACCEPTED_BITMAP_BYTES] = {};
        for (uint64_t page = 0; page < UNACCEPTED_BITMAP_BYTES * 8; page++) {
            uint64_t at = output + page * 4096;
            if ((at >= m.boot_moved || page == 1) && at != spare)
                continue;
            bitmap[page / 8] |= (uint8_t)(1u << (page % 8));
            m.refuse_unaccepted(at, at + 4096);
        }
        m.write32(UNACCEPTED_TABLE + 0x00, 1);    // version
        m.write32(UNACCEPTED_TABLE + 0x04, 4096); // unit size
        m.write64(UNACCEPTED_TABLE + 0x08, output);
        m.write64(UNACCEPTED_TABLE + 0x10, sizeof bitmap);
        m.write_bytes(UNACCEPTED_TABLE + 0x18, bitmap, sizeof bitmap);
    }
    m.write64(EFI_SYSTAB + 0x68, (entry - EFI_CONFIG) / 24);
    m.write64(EFI_SYSTAB + 0x70, EFI_CONFIG);
}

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
    // A stale entry behind the last one the count names, for a leaf the
    // table does not hold.
    const uint32_t stale[] = {0x80000021, 0, 0, 0, 0, 0, 0xbad, 0xbad, 0xbad, 0xbad};
    std::memcpy(page + 0x10 + 48 * n, stale, sizeof stale);
    m.write_bytes(CPUID_PAGE, page, sizeof page);
}

void lay_out_guest(machine &m, scenario &sc, const options &opt) {
    boot_params bp;
    std::memset(&bp, 0, sizeof bp);
    // As a boot loader fills the record: the image's own header with the
    // address it loaded the image at, the command line, the memory map (RAM
    // but for the harness's own memory: its data, and the test image on).
    if (m.boot_img)
        std::memcpy(&bp.hdr, m.boot_img->header.data(),
                    std::min(m.boot_img->header.size(), sizeof bp.hdr));
    bp.hdr.code32_start = (uint32_t)m.boot_loaded;
    bp.hdr.type_of_loader = 0xff;
    bp.hdr.cmd_line_ptr = (uint32_t)CMDLINE;
    const boot_e820_entry map[] = {
        {0, 0x9f000, E820_TYPE_RAM},
        {0x100000, HARNESS_RESERVED - 0x100000, E820_TYPE_RAM},
        {HARNESS_RESERVED, HARNESS_RESERVED_END - HARNESS_RESERVED, E820_TYPE_RESERVED},
        {HARNESS_RESERVED_END, m.img.base - HARNESS_RESERVED_END, E820_TYPE_RAM},
        {m.img.base, RAM_SIZE - m.img.base, E820_TYPE_RESERVED}};
    std::memcpy(bp.e820_table, map, sizeof map);
    bp.e820_entries = sizeof map / sizeof map[0];
    if (opt.efi)
        write_efi_tables(m, bp, opt);
    if (opt.blob && !opt.efi) {
        bp.hdr.setup_data = SETUP_NODE;
        // setup_data node of kind 7: next, type, len, then the blob address.
        m.write64(SETUP_NODE, 0);
        m.write32(SETUP_NODE + 8, SETUP_DATA_CC_BLOB);
        m.write32(SETUP_NODE + 12, 4);
        m.write32(SETUP_NODE + 16, (uint32_t)CC_BLOB);
    }
    if (opt.blob) {
        m.write32(CC_BLOB + 0x00, 0x45444d41);
        if (opt.secrets) {
            m.write64(CC_BLOB + 0x08, SECRETS);
            m.write32(CC_BLOB + 0x10, 4096);
            m.write64(SECRETS + 0x148, opt.svsm_size);
            m.write64(SECRETS + 0x150, SVSM_CA + opt.svsm_ca_offset);
            uint8_t vmpl = opt.secrets_vmpl < 0 ? sc.vmpl : (uint8_t)opt.secrets_vmpl;
            m.write_bytes(SECRETS + 0x15c, &vmpl, 1);
            sc.svsm_caa = SVSM_CA;
        }
        m.write64(CC_BLOB + 0x18, CPUID_PAGE);
        m.write32(CC_BLOB + 0x20, 4096);
        write_cpuid_page(m, sc);
    }
    m.write_bytes(BP, &bp, sizeof bp);
    m.write_bytes(CMDLINE, opt.cmdline, std::strlen(opt.cmdline) + 1);
    // The extraction routine's native port operations, for the rows that
    // call the test image's console directly.
    uint64_t table = m.img.sym("port_access_table");
    m.write64(table + 0, m.img.sym("port_read_byte"));
    m.write64(table + 8, m.img.sym("port_write_byte"));
    m.write64(table + 16, m.img.sym("port_write_word"));
}

// --- reading the guest's state -----------------------------------------------

// The SEV state the code left, read where `sym` finds it.
std::string sev_state(machine &m, const std::function<uint64_t(const char *)> &sym) {
    uint64_t status = m.read64(sym("sev_status_bits"));
    uint64_t mask = m.read64(sym("memory_encryption_mask"));
    uint16_t level = (uint16_t)m.read32(sym("ghcb_protocol_level"));
    uint8_t vmpl = (uint8_t)m.read32(sym("guest_vmpl"));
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

// The callback reads guest registers and memory, which hold a result only if the call came back.
// For any other stop it is not run, and the outcome's own text, such as "terminated (1,10)",
// becomes the row's result.
std::string or_outcome(const outcome &o, const std::function<std::string()> &on_return) {
    return o.kind == stop_kind::returned ? on_return() : o.text();
}

// --- roads through the image ---------------------------------------------------

using road = std::function<std::string(machine &, scenario &)>;

// The boot image's 32-bit entry up to its far return into the 64-bit one:
// the encryption-bit position found, the start-up tables filled with it and
// checked. Returns the bit that every entry of those tables carries.
std::string startup32(machine &m, scenario &) {
    outcome o = m.boot(BP, false, "lm64_start", false);
    if (o.kind != stop_kind::paused)
        return o.text();
    // The top table's first entry, the four 1 GiB entries below it and the
    // 2048 leaves below those, which follow each other.
    constexpr uint64_t ADDR = 0xfffff000ull;
    uint64_t top = m.reg(UC_X86_REG_CR3) & ADDR;
    std::vector<uint64_t> entries = {m.read64(top)};
    for (unsigned i = 0; i < 4; i++)
        entries.push_back(m.read64((entries[0] & ADDR) + 8 * i));
    for (unsigned i = 0; i < 2048; i++)
        entries.push_back(m.read64((entries[1] & ADDR) + 8 * i));
    uint64_t high = entries[0] >> 32;
    for (uint64_t e : entries)
        if (e >> 32 != high)
            return "tables disagree on the high half";
    if (high & (high - 1))
        return "several high bits: " + hex(high);
    return "cbit " + std::to_string(high ? 32 + __builtin_ctzll(high) : 0);
}

// The 32-bit position routine alone, called from the test image after its
// IDT: the positions at the ends of the range, whose tables the model's
// 40-bit processor could not walk.
std::string position32(machine &m, scenario &) {
    outcome o = m.call32("emu_position32");
    return or_outcome(o, [&] { return "cbit " + std::to_string((uint32_t)o.rax); });
}

// The 64-bit start-up code's SEV set-up. On the loader's road: the boot
// image entered at its 64-bit entry, up to where sev_setup has returned.
// On the stub's road the firmware's #VC handling stays in place and the
// stub calls sev_setup after leaving boot services: called directly.
road sev_setup_road(bool show_msr = false) {
    return [show_msr](machine &m, scenario &sc) {
        std::function<uint64_t(const char *)> sym;
        outcome o;
        if (sc.firmware_serves_vc) {
            o = m.call64("sev_setup", BP);
            sym = [&](const char *n) { return m.img.sym(n); };
        } else {
            o = m.boot(BP, true, "switch_paging_levels", false);
            if (o.kind == stop_kind::paused)
                o.kind = stop_kind::returned;
            sym = [&](const char *n) { return m.boot_sym(n, false); };
        }
        return or_outcome(o, [&] {
            std::string s = sev_state(m, sym);
            if (show_msr)
                s += " ghcb msr " + hex(sc.ghcb_msr);
            return s;
        });
    };
}

// The boot image entered at its 64-bit entry and run in its own order up
// to `until` (in the copy that runs there); there `work` runs, then the
// boot goes on into the kernel core.
road work_in_boot(const char *until, bool moved,
                  std::function<std::string(machine &, scenario &)> work) {
    return [=](machine &m, scenario &sc) -> std::string {
        outcome o = m.boot(BP, true, until, moved);
        if (o.kind != stop_kind::paused)
            return o.text();
        sc.lazy_now = true;
        std::string r = work(m, sc);
        if (m.stopped())
            return r;
        outcome t = m.resume();
        if (t.kind != stop_kind::core)
            return r + "; then " + t.text();
        return r;
    };
}

// The loader's road: the first-stage #VC vector, the SEV set-up, the move,
// the fault vectors with the second-stage #VC handler, the identity maps
// with the encryption-bit check and the main extraction with the core
// unpacked, paused where the extraction retires its exception handling
// and the GHCB.
road loader_road(std::function<std::string(machine &, scenario &)> work) {
    return work_in_boot("teardown_exception_table", true, work);
}

// The first-stage #VC handler's road, paused once sev_setup has returned:
// the early vector alone in the IDT, the SNP CPUID table copied.
road early_road(std::function<std::string(machine &, scenario &)> work) {
    return work_in_boot("switch_paging_levels", false, work);
}

// The whole boot, from the 32-bit or the 64-bit entry into the kernel
// core, and what the platform's unaccepted memory looks like then.
road whole_boot(bool entry64) {
    return [entry64](machine &m, scenario &sc) -> std::string {
        outcome o = m.boot(BP, entry64);
        if (o.kind != stop_kind::core)
            return o.text();
        std::string s = "core entered";
        if (!sc.unaccepted.empty()) {
            unsigned left = 0, wrong = 0;
            for (uint64_t frame : sc.unaccepted) {
                bool needed = (frame << 12) != unaccepted_spare(m);
                left += !m.accepted(frame << 12);
                wrong += m.accepted(frame << 12) != needed;
            }
            // Pages below the moved image accepted again although the table
            // did not list them (the boot loader had accepted them).
            unsigned again = 0;
            for (uint64_t frame : sc.accepted_pages)
                again += !sc.unaccepted.count(frame) && (frame << 12) >= m.boot_output &&
                         (frame << 12) < m.boot_moved;
            uint8_t bitmap[UNACCEPTED_BITMAP_BYTES];
            m.read_bytes(UNACCEPTED_TABLE + 0x18, bitmap, sizeof bitmap);
            unsigned bits = 0;
            for (uint8_t b : bitmap)
                bits += __builtin_popcount(b);
            s += ", " + std::to_string(sc.unaccepted.size() - left) + " pages accepted, " +
                 std::to_string(left) + " left" + (wrong ? " (not the spare one)" : "") +
                 ", table bits left " + std::to_string(bits);
            if (again)
                s += ", " + std::to_string(again) + " accepted again";
        }
        return s;
    };
}

// An NMI where the boot reaches `at` (in the copy that runs there), from
// the 32-bit or the 64-bit entry; then the boot goes on into the core, and
// the loader's console tells what it counted.
road nmi_at(const char *at, bool moved, bool entry64) {
    return [=](machine &m, scenario &sc) -> std::string {
        outcome o = m.boot(BP, entry64, at, moved);
        if (o.kind != stop_kind::paused)
            return o.text();
        m.deliver(2, false, 0);
        if (m.stopped())
            return m.last().text();
        o = m.resume();
        size_t said = sc.serial.find("Spurious early NMIs ignored: ");
        size_t end = said == std::string::npos ? said : sc.serial.find_first_of("\r\n", said);
        return o.text() +
               (said == std::string::npos ? "" : ", " + sc.serial.substr(said, end - said));
    };
}

// The whole boot from the 32-bit entry, on through the sample core, which
// reports on the serial port and leaves through the exit port.
std::string sample_core(machine &m, scenario &sc) {
    m.follow_core = true;
    outcome o = m.boot(BP, false);
    bool pass = sc.serial.find("CORE PASS") != std::string::npos;
    return o.text() + (pass ? ", CORE PASS" : ", no CORE PASS");
}

// For rows that look at the set-up itself. Most of them expect it to refuse, so this text in the
// output means that the guest went on when it should have stopped.
std::string maps_only(machine &, scenario &) {
    return "maps built";
}

using work = std::function<std::string(machine &, scenario &)>;

// The work with CR4.OSXSAVE set, as the kernel core sets it before it asks
// for XSAVE sizes (the start-up code leaves only PAE, MCE and LA57).
work with_osxsave(work w) {
    return [w](machine &m, scenario &sc) {
        uint64_t cr4 = m.reg(UC_X86_REG_CR4);
        m.set_reg(UC_X86_REG_CR4, cr4 | 1ull << 18);
        std::string r = w(m, sc);
        m.set_reg(UC_X86_REG_CR4, cr4);
        return r;
    };
}

// The guest routine stores its four result words at BUF in the order EAX, EBX, ECX, EDX, and they
// are read back from there, so the registers at return do not matter.
std::function<std::string(machine &, scenario &)> w_cpuid(uint32_t leaf, uint32_t sub) {
    return [=](machine &m, scenario &) {
        outcome o = m.call64("emu_do_cpuid", leaf, sub, BUF);
        return or_outcome(o, [&] {
            return "cpuid " + hex(m.read32(BUF)) + " " + hex(m.read32(BUF + 4)) + " " +
                   hex(m.read32(BUF + 8)) + " " + hex(m.read32(BUF + 12));
        });
    };
}

// The register starts as 0xffff and the model's port 0x71 reads 0xab. Natively IN AL replaces only
// the low byte, giving 0xffab, while the SEV-ES row expects 0xab, with the upper bits cleared.
std::string w_in71(machine &m, scenario &) {
    outcome o = m.call64("emu_do_in71", 0xffff);
    return or_outcome(o, [&] { return "rax " + hex(o.rax); });
}

// The 0x67 prefix makes the count ECX instead of RCX, so 0xffffffff00000003 means 3: three of the
// eight letters go out and RSI moves by 3. Taking all of RCX would send more than "abc". The final
// RCX and RSI are stored at BUF, so the text sits 0x100 above them.
std::string w_outs67(machine &m, scenario &sc) {
    m.write_bytes(BUF + 0x100, "abcdefgh", 8);
    outcome o = m.call64("emu_do_outs67", BUF + 0x100, 0xffffffff00000003ull, BUF);
    return or_outcome(o, [&] {
        return "sent '" + sc.serial + "' rcx " + hex(m.read64(BUF)) + " rsi +" +
               std::to_string(m.read64(BUF + 8) - (BUF + 0x100));
    });
}

// 5000 bytes do not fit in one exit, because the GHCB's shared buffer holds 2032. Three exits are
// the fewest possible (2032 + 2032 + 936), and the row expects exactly 3, so the handler must
// resume the instruction with RCX and RSI brought up to date.
std::string w_rep_outsb_5000(machine &m, scenario &sc) {
    std::vector<uint8_t> text(5000);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = (uint8_t)('a' + i % 26);
    m.write_bytes(BUF + 0x1000, text.data(), text.size());
    // The set-up has already taken #VCs of its own, so only the difference counts for this
    // instruction.
    unsigned vc_before = sc.vc_count;
    outcome o = m.call64("emu_do_rep_outsb", BUF + 0x1000, 5000, BUF);
    return or_outcome(o, [&] {
        // Compares the whole serial log, so nothing on the road before may have written to the
        // port. The repeating alphabet makes a lost, doubled or misplaced piece visible.
        bool same = sc.serial == std::string(text.begin(), text.end());
        return std::string(same ? "sent all 5000" : "sent " + std::to_string(sc.serial.size())) +
               " rcx " + hex(m.read64(BUF)) + " rsi +" +
               std::to_string(m.read64(BUF + 8) - (BUF + 0x1000)) + " exits " +
               std::to_string(sc.vc_count - vc_before);
    });
}

// The counter as the model's processor or hypervisor gave it.
std::string w_rdtsc(machine &m, scenario &sc) {
    uint64_t tsc = sc.tsc;
    outcome o = m.call64("emu_do_rdtsc");
    return or_outcome(
        o, [&] { return o.rax == tsc ? std::string("tsc as given") : "tsc " + hex(o.rax); });
}

std::string w_rdtscp(machine &m, scenario &sc) {
    uint64_t tsc = sc.tsc;
    outcome o = m.call64("emu_do_rdtscp", BUF);
    return or_outcome(o, [&] {
        uint64_t got = m.read64(BUF);
        return (got == tsc ? std::string("tsc as given") : "tsc " + hex(got)) + " aux " +
               hex(m.read64(BUF + 8));
    });
}

std::string w_rep_insb(machine &m, scenario &) {
    m.write_bytes(BUF + 0x100, "xxxx", 4);
    outcome o = m.call64("emu_do_rep_insb", BUF + 0x100, 3, BUF);
    return or_outcome(o, [&] {
        std::string got;
        for (unsigned i = 0; i < 4; i++)
            got += (i ? " " : "") + hex(m.read32(BUF + 0x100 + i) & 0xff);
        return "read " + got + " rcx " + hex(m.read64(BUF)) + " rdi +" +
               std::to_string(m.read64(BUF + 8) - (BUF + 0x100));
    });
}

std::function<std::string(machine &, scenario &)> w_read64(uint64_t address) {
    return [=](machine &m, scenario &) {
        outcome o = m.call64("emu_do_read64", address);
        return or_outcome(o, [&] { return "read " + hex(o.rax); });
    };
}

// A write to `address` after the leaf entry that maps it in the current
// tables has lost its write permission: the processor's page fault carries
// error code 3.
std::function<std::string(machine &, scenario &)> w_write_read_only(uint64_t address) {
    return [=](machine &m, scenario &) {
        constexpr uint64_t ADDR = 0x000ffffffffff000ull;
        uint64_t table = m.reg(UC_X86_REG_CR3) & ADDR;
        for (int shift = 39; shift >= 21; shift -= 9) {
            uint64_t at = table + 8 * ((address >> shift) & 511), e = m.read64(at);
            if (shift == 21 || (e & 0x80)) {
                m.write64(at, e & ~2ull);
                m.set_reg(UC_X86_REG_CR3, m.reg(UC_X86_REG_CR3)); // no stale translation
                break;
            }
            table = e & ADDR;
        }
        return m.call64("emu_do_write64", address, 1).text();
    };
}

// The work, then the loader's fault report on the serial console: its
// first line and the error code.
work with_report(work w) {
    return [w](machine &m, scenario &sc) {
        std::string r = w(m, sc);
        size_t code = sc.serial.find("\nError Code: ");
        if (code == std::string::npos)
            return r;
        size_t line = sc.serial.rfind('\n', code - 1);
        line = line == std::string::npos ? 0 : line + 1;
        std::string message = sc.serial.substr(line, code - line);
        if (!message.empty() && message.back() == '\r')
            message.pop_back();
        size_t digits = sc.serial.find_first_of("0123456789abcdef", code + 13);
        return r + ", " + message + " " + sc.serial.substr(digits, 16);
    };
}

// Pages of [start, end) that are private and validated afterwards.
std::function<std::string(machine &, scenario &)> w_accept(uint64_t start, uint64_t end) {
    return [=](machine &m, scenario &sc) {
        // The cap at UNACCEPTED + 4 MiB keeps the set small. 0x200000 to 0x400000 marks 512
        // frames, while the range from 0x40000000 marks none, where 262145 would otherwise be
        // inserted.
        for (uint64_t a = start; a < end && a < UNACCEPTED + 0x400000; a += 4096)
            sc.unaccepted.insert(a >> 12);
        outcome o = m.call64("accept_memory_range", start, end);
        return or_outcome(o, [&] {
            if (sc.kind == guest_kind::tdx) {
                // Indexed by acceptance level: 0 is 4 KiB, 1 is 2 MiB, 2 is 1 GiB. For 0x40000000
                // to 0x80001000 the expected counts are one 1 GiB and one 4 KiB page; with 2 MiB
                // refused, 2 MiB becomes 512 pages of 4 KiB.
                unsigned n[3] = {};
                for (auto [a, level] : sc.tdx_accepts)
                    n[level]++;
                return "accepted 1G x" + std::to_string(n[2]) + " 2M x" + std::to_string(n[1]) +
                       " 4K x" + std::to_string(n[0]);
            }
            // A page counts only if it is both private and validated in the model's RMP, so the
            // number rests on the state reached, not on the guest routine having returned.
            unsigned ok = 0;
            for (uint64_t a = start; a < end; a += 4096)
                ok += sc.page(a).assigned && sc.page(a).validated;
            // svsm_calls covers the whole road, so this notes that the SVSM was called at some
            // point, set-up included.
            return "accepted " + std::to_string(ok) + " pages" +
                   (sc.svsm_calls ? " through the SVSM" : "");
        });
    };
}

// TDX: the port slots hooked, the serial console written through them.
std::string tdx_console(machine &m, scenario &sc) {
    // The hook comes first because serial_port_init already does port I/O, which in a trust domain
    // raises #VE; the row without the hook shows it ending in a reset.
    m.call64("tdx_detect_hook_port_io");
    m.call64("serial_port_init", 0x3f8, 115200);
    // Six bytes: the five letters and the terminator that ends the string for early_console_write.
    m.write_bytes(BUF, "hello", 6);
    outcome o = m.call64("early_console_write", BUF);
    return or_outcome(o, [&] { return "console '" + sc.serial + "'"; });
}

road tdx_road(std::function<std::string(machine &, scenario &)> then) {
    return [then](machine &m, scenario &sc) {
        std::string c = tdx_console(m, sc);
        if (m.stopped())
            return c;
        // The console text is already in c. Clearing the log leaves the next step with only its
        // own output.
        sc.serial.clear();
        return c + "; " + then(m, sc);
    };
}

// What the stub reads first, before it changes anything.
std::string w_sev_status(machine &m, scenario &) {
    outcome o = m.call64("read_sev_status");
    return or_outcome(o, [&] { return "status " + hex(o.rax); });
}

// The stub's marking of unaccepted units: bits 62 to 131 of a bitmap of 17
// bytes, the last of them partial, with a guard byte behind it.
std::string w_bitmap_set(machine &m, scenario &) {
    const uint8_t zero[32] = {};
    m.write_bytes(BUF, zero, sizeof zero);
    uint8_t guard = 0x5a;
    m.write_bytes(BUF + 17, &guard, 1);
    outcome o = m.call64("bitmap_set_range", BUF, 62, 70);
    return or_outcome(o, [&] {
        uint8_t after;
        m.read_bytes(BUF + 17, &after, 1);
        return hex(m.read64(BUF)) + " " + hex(m.read64(BUF + 8)) + " " +
               hex(m.read32(BUF + 16) & 0xff) + (after == guard ? "" : ", guard byte changed");
    });
}

// The word slot, which nothing in the image calls: through it after the
// hook, as a caller of the table would.
std::string tdx_word_write(machine &m, scenario &sc) {
    m.call64("tdx_detect_hook_port_io");
    uint64_t slot = m.read64(m.img.sym("port_access_table") + 16);
    outcome o = m.call_at(slot, 0x1234, 0x80);
    return or_outcome(o, [&] {
        return "wrote " + hex(sc.last_out.value) + " (" + std::to_string(sc.last_out.size) +
               " bytes) to port " + hex(sc.last_out.port);
    });
}

// The wrapper's register discipline against a host that fills every
// register the call exposed.
std::string tdcall_registers(machine &m, scenario &) {
    // A hypercall reading port 0x71 (Instruction.IO, one byte).
    uint64_t args[13] = {0xffcc, 0, 0, 0, 0, 30, 1, 0, 0x71, 0, 0, 0, 0};
    m.write_bytes(BUF, args, sizeof args);
    outcome o = m.call64("emu_tdcall_regs", BUF);
    // The word at BUF + 0x28 is the sixth slot, which went in as 30 and comes back holding the
    // byte read; the mask drops everything above that byte.
    return or_outcome(o, [&] {
        const int cleared[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9,
                               UC_X86_REG_R10, UC_X86_REG_R11, UC_X86_REG_RDI};
        const int kept[] = {UC_X86_REG_RBX, UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14,
                            UC_X86_REG_R15};
        // Two failures are counted apart: a register of the first list that is not 0 still carries
        // a host value, and one of the second list without the expected upper half has lost the
        // caller's. Only the upper 32 bits are compared, so the lower half may differ from
        // register to register.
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
    // Used by --row and by model_rows, compared exactly. Names may repeat with another behaviour:
    // "SEV-ES: CPUID 0x8000001f" stands three times, and --row runs all three.
    const char *name;
    guest_kind kind;
    behaviour hv;
    trick hostile;
    road run;
    std::string expected;
    // Called after set_up_processor and before the machine is built, so it can correct the
    // defaults. A row that needs only options must pass nullptr here, because opt comes after it.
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
    auto extended_leaves_up_to = [](uint32_t last) {
        return [last](scenario &s) { s.cpuid[{0x80000000, 0}].eax = last; };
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
    auto on_stub_road = [stub_road](std::function<void(scenario &)> tweak) {
        return [stub_road, tweak](scenario &s) {
            stub_road(s);
            tweak(s);
        };
    };
    const options blob{true, false};
    const options svsm{true, true};
    const options svsm_size0{true, true, 0};
    options svsm_vmpl0 = svsm, svsm_ca_off = svsm, efi_blob = blob, efi_unaccepted, efi_snp;
    svsm_vmpl0.secrets_vmpl = 0;
    svsm_ca_off.svsm_ca_offset = 0x800;
    efi_blob.efi = true;
    efi_unaccepted.efi = efi_unaccepted.unaccepted = true;
    efi_unaccepted.cmdline = "nokaslr";
    efi_snp = efi_unaccepted;
    efi_snp.blob = true;
    const work xsave_sizes = with_osxsave(w_cpuid(0xd, 1));
    options serial_console;
    serial_console.cmdline = "earlyprintk=serial";
    auto xsave_enabled = [](scenario &s) {
        s.osxsave = true;
        s.xcr0 = 0x207;
        s.xss = 0x800;
    };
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
        // Long mode is told by leaf 0x80000001: a processor whose extended
        // leaves end there can run the image, one without it cannot.
        {"startup32", "plain guest, extended leaves up to 0x80000001", G::none, B::strict, T::none,
         startup32, "cbit 0", extended_leaves_up_to(0x80000001)},
        {"startup32", "plain guest, no extended leaf 0x80000001", G::none, B::strict, T::none,
         startup32, "halt in halt_no_long_mode+0x", extended_leaves_up_to(0x80000000)},
        {"startup32", "SEV-ES, CPUID answer code 0x006", G::sev_es, B::hostile,
         T::msr_cpuid_bad_code, startup32, "terminated (0,0)"},
        {"startup32", "SEV-ES, CPUID hides the SEV leaf", G::sev_es, B::hostile, T::cpuid_hides_sev,
         startup32, "terminated (0,0)"},
        {"startup32", "SEV-ES, CPUID denies SEV in 0x8000001f", G::sev_es, B::hostile,
         T::cpuid_denies_sev, startup32, "terminated (0,0)"},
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
        {"startup32", "SEV-ES, position alone: bit 32", G::sev_es, B::strict, T::none, position32,
         "cbit 32", cbit(32)},
        {"startup32", "SEV-ES, position alone: bit 51", G::sev_es, B::strict, T::none, position32,
         "cbit 51", cbit(51)},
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
        {"sev_setup", "SEV-ES, versions 1 to 5", G::sev_es, B::hostile, T::sev_info_1_to_5,
         sev_setup_road(), "status 0x3 mask bit 39 level 2"},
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
        {"sev_setup", "SNP below VMPL0, SVSM says VMPL0", G::snp_svsm, B::strict, T::none,
         sev_setup_road(), "terminated (1,8)", nullptr, svsm_vmpl0},
        {"sev_setup", "SNP below VMPL0, calling area off its page", G::snp_svsm, B::strict, T::none,
         sev_setup_road(), "terminated (1,9)", nullptr, svsm_ca_off},
        {"sev_setup", "SNP below VMPL0, no lower-VMPL feature", G::snp_svsm, B::hostile,
         T::no_below_vmpl0, sev_setup_road(), "terminated (1,3)", nullptr, svsm},
        {"sev_setup", "SNP at VMPL0, blob in the UEFI tables", G::snp, B::strict, T::none,
         sev_setup_road(), "status 0x7 mask bit 39 level 2 blob 0x203000", nullptr, efi_blob},
        {"sev_setup", "SNP, first stage: CPUID 0xb/1 from the table", G::snp, B::strict, T::none,
         early_road(w_cpuid(0xb, 1)), "cpuid 0x4 0x2 0x201 0x5", nullptr, blob},
        {"sev_setup", "SNP, first stage: CPUID 0x8000001e from the table", G::snp, B::strict,
         T::none, early_road(w_cpuid(0x8000001e, 0)), "cpuid 0x5 0x102 0x101 0x0", nullptr, blob},
        {"sev_setup", "SNP, first stage: hypervisor's CPUID refused", G::snp, B::hostile,
         T::msr_cpuid_bad_code_later, early_road(w_cpuid(0xb, 0)), "terminated (1,5)", nullptr,
         blob},
        {"sev_setup", "SEV-ES, first stage: unmapped read", G::sev_es, B::strict, T::none,
         early_road(w_read64(0x7f000000)), "reset: #PF with no gate in emu_do_read64+0x0"},
        {"sev_setup", "SEV-ES, encryption bit 0", G::sev_es, B::hostile, T::none, sev_setup_road(),
         "terminated (1,10)", cbit(0)},
        {"sev_setup", "stub road, SEV-ES, encryption bit 32", G::sev_es, B::strict, T::none,
         sev_setup_road(), "status 0x3 mask bit 32 level 2", on_stub_road(cbit(32))},
        {"sev_setup", "stub road, SEV-ES, encryption bit 51", G::sev_es, B::strict, T::none,
         sev_setup_road(), "status 0x3 mask bit 51 level 2", on_stub_road(cbit(51))},
        {"sev_setup", "stub road, SEV-ES", G::sev_es, B::strict, T::none, sev_setup_road(true),
         "status 0x3 mask bit 39 level 2 ghcb msr 0x7ffe5000", stub_road},
        {"sev_setup", "stub road, SNP: status before set-up", G::snp, B::strict, T::none,
         w_sev_status, "status 0x7", stub_road},
        {"sev_setup", "stub road, trust domain: status before set-up", G::tdx, B::strict, T::none,
         w_sev_status, "status 0x0"},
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
         "tsc as given"},
        {"vc_full", "SEV-ES: RDTSC", G::sev_es, B::lazy, T::none, loader_road(w_rdtsc),
         "terminated (0,0)"},
        {"vc_full", "plain guest: RDTSCP", G::none, B::strict, T::none, loader_road(w_rdtscp),
         "tsc as given aux 0x3"},
        {"vc_full", "SEV-ES: RDTSCP", G::sev_es, B::strict, T::none, loader_road(w_rdtscp),
         "tsc as given aux 0x3"},
        {"vc_full", "SEV-ES: RDTSCP", G::sev_es, B::hostile, T::no_tsc_aux, loader_road(w_rdtscp),
         "terminated (0,0)"},
        {"vc_full", "plain guest: REP INSB", G::none, B::strict, T::none, loader_road(w_rep_insb),
         "read 0xab 0xab 0xab 0x78 rcx 0x0 rdi +3"},
        {"vc_full", "SEV-ES: REP INSB", G::sev_es, B::strict, T::none, loader_road(w_rep_insb),
         "read 0xab 0xab 0xab 0x78 rcx 0x0 rdi +3"},
        {"vc_full", "SNP: CPUID past the table's entries", G::snp, B::strict, T::none,
         loader_road(w_cpuid(0x80000021, 0)), "cpuid 0x0 0x0 0x0 0x0", nullptr, blob},
        {"vc_full", "SNP: CPUID 0xb/1 from the table", G::snp, B::strict, T::none,
         loader_road(w_cpuid(0xb, 1)), "cpuid 0x4 0x2 0x201 0x5", nullptr, blob},
        {"vc_full", "SNP: CPUID 0x8000001e from the table", G::snp, B::strict, T::none,
         loader_road(w_cpuid(0x8000001e, 0)), "cpuid 0x5 0x102 0x101 0x0", nullptr, blob},
        {"vc_full", "SNP: CPUID 1, hypervisor's answer incomplete", G::snp, B::lazy, T::none,
         loader_road(w_cpuid(1, 0)), "terminated (1,5)", nullptr, blob},
        {"vc_full", "SEV-ES: read beyond RAM", G::sev_es, B::strict, T::none,
         loader_road(w_read64(0x7f000000)), "read 0xffffffffffffffff"},
        {"vc_full", "plain guest: write to a read-only page", G::none, B::strict, T::none,
         loader_road(with_report(w_write_read_only(BUF))),
         "fatal \"Stopping.\n\", Unexpected page-fault: 0000000000000003", nullptr, serial_console},
        {"vc_full", "plain guest: non-canonical read", G::none, B::strict, T::none,
         loader_road(with_report(w_read64(0x8000000000000000ull))),
         "fatal \"Stopping.\n\", Unexpected general-protection fault: 0000000000000000", nullptr,
         serial_console},
        {"vc_full", "plain guest: read at the top of the address space", G::none, B::strict,
         T::none, loader_road(with_report(w_read64(0xfffffffffffff000ull))),
         "fatal \"Stopping.\n\", Page-fault at an address that cannot be mapped: "
         "0000000000000000",
         nullptr, serial_console},
        {"vc_full", "SNP: CPUID 0xd/1 from the table", G::snp, B::strict, T::none,
         loader_road(xsave_sizes), "cpuid 0xf 0x390 0x800 0x0", xsave_enabled, blob},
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
        {"snp_pages", "SNP below VMPL0: exception request in the call", G::snp_svsm, B::hostile,
         T::svsm_exception, loader_road(w_accept(UNACCEPTED, UNACCEPTED + 0x1000)),
         "fatal \"SNP: Hypervisor requested exception\"", nullptr, svsm},
        {"snp_pages", "stub road, SNP below VMPL0: accept before set-up", G::snp_svsm, B::strict,
         T::none, w_accept(UNACCEPTED, UNACCEPTED + 0x3000), "accepted 3 pages through the SVSM",
         stub_road, svsm},
        {"snp_pages", "stub road: unaccepted units marked", G::snp, B::strict, T::none,
         w_bitmap_set, "0xc000000000000000 0xffffffffffffffff 0xf", stub_road},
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
        {"tdx", "trust domain: accept from an unaligned start", G::tdx, B::strict, T::none,
         tdx_road(w_accept(0x200800, 0x202800)),
         "console 'hello'; fatal \"TDX: Failed to accept memory\""},
        {"tdx", "trust domain: word write through the hooked slot", G::tdx, B::strict, T::none,
         tdx_word_write, "wrote 0x1234 (2 bytes) to port 0x80"},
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

        // --- the whole boot into the kernel core ---
        {"boot", "plain guest: the sample core", G::none, B::strict, T::none, sample_core,
         "exit 0x10, CORE PASS"},
        {"boot", "SEV: the sample core", G::sev, B::strict, T::none, sample_core,
         "exit 0x10, CORE PASS"},
        {"boot", "plain guest: an NMI in the 32-bit start-up", G::none, B::strict, T::none,
         nmi_at("check_long_mode_cpu", false, false), "core entered", nullptr, serial_console},
        {"boot", "SEV-ES: an NMI before the move", G::sev_es, B::strict, T::none,
         nmi_at("sev_setup", false, true), "core entered", nullptr, serial_console},
        {"boot", "plain guest: an NMI during the extraction", G::none, B::strict, T::none,
         nmi_at("unpack_load_relocate", true, true), "core entered, Spurious early NMIs ignored: 1",
         nullptr, serial_console},
        {"boot", "SNP at VMPL0: UEFI tables, unaccepted memory", G::snp, B::strict, T::none,
         whole_boot(false), "core entered, 6 pages accepted, 1 left, table bits left 1", nullptr,
         efi_snp},
        {"boot", "trust domain: UEFI tables, unaccepted memory", G::tdx, B::strict, T::none,
         whole_boot(true), "core entered, 6 pages accepted, 1 left, table bits left 1", nullptr,
         efi_unaccepted},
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

// The std::string makes this a comparison of text; two char pointers would be compared by address.
// Punctuation counts: "SEV, CPUID names bit 38" and "SEV: CPUID names bit 38" are separate rows.
bool needs_the_model(const row &r) {
    for (const char *n : model_rows)
        if (r.name == std::string(n))
            return true;
    return false;
}

// With want "halt in check_cbit_32+0x", a result that continues with any digits matches, while one
// naming another routine does not. This keeps rows valid when code inside a routine moves.
bool matches(const std::string &got, const std::string &want) {
    // A trailing "+0x" stands for any offset within the named routine.
    if (want.size() >= 3 && want.compare(want.size() - 3, 3, "+0x") == 0)
        return got.compare(0, want.size(), want) == 0;
    return got == want;
}

// Some fatal messages end in a newline, which would break the one-line-per-row output. Only
// printing uses this; matches gets the raw strings.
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
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s IMAGE.bin IMAGE.syms BOOTIMAGE BOOTIMAGE.syms [TABLE] [--row=NAME] "
                     "[--old-fake-answers] [--coverage=FILE]\n",
                     argv[0]);
        return 2;
    }
    std::string table, only, coverage;
    bool old_fakes = false;
    for (int i = 5; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--old-fake-answers")
            old_fakes = true;
        else if (a.rfind("--coverage=", 0) == 0)
            coverage = a.substr(11);
        else if (a.rfind("--row=", 0) == 0)
            only = a.substr(6);
        else
            table = a;
    }
    image img = load_image(argv[1], argv[2]);
    boot_image boot = load_boot_image(argv[3], argv[4]);

    unsigned passed = 0, failed = 0;
    std::set<std::string> ran;
    // With --coverage: every instruction the rows ran, by image and link
    // address ("boot" the boot image's protected-mode part, "test" the
    // test image).
    std::set<std::pair<std::string, uint64_t>> ran_at;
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
            machine m(img, sc, &boot);
            std::set<uint64_t> executed;
            if (!coverage.empty())
                m.executed = &executed;
            options opt = r.opt;
            lay_out_guest(m, sc, opt);
            got = r.run(m, sc);
            for (uint64_t a : executed) {
                if (a - m.boot_loaded < m.boot_size)
                    ran_at.insert({"boot", a - m.boot_loaded});
                else if (a - m.boot_moved < m.boot_size)
                    ran_at.insert({"boot", a - m.boot_moved});
                else if (a - img.base < img.bytes.size())
                    ran_at.insert({"test", a});
            }
        } catch (const std::exception &e) {
            got = std::string("harness error: ") + e.what();
        }
        ran.insert(r.name);
        // Under the old fakes' answers a row holds when it fails, with an
        // outcome of the guest's own rather than the harness's.
        bool harness_error = got.rfind("harness error: ", 0) == 0;
        bool ok = !harness_error && matches(got, r.expected) != old_fakes;
        (ok ? passed : failed)++;
        std::printf("%-4s %-9s | %-8s | %-50s | %-8s | %s\n", ok ? "ok" : "FAIL", r.table,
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
    if (!coverage.empty()) {
        std::ofstream out(coverage);
        for (const auto &[which, at] : ran_at)
            out << which << " 0x" << std::hex << at << "\n";
    }
    return failed ? 1 : 0;
}
