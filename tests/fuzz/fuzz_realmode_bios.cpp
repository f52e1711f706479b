// What a BIOS answers the setup code, and the command line it reads through
// FS: E820h/E801h/88h memory queries, EDD probes (INT 13h 41h/48h/08h) and
// MBR reads, and the VBE controller and mode information with its mode
// list, all from one scripted BIOS whose every answer comes from the input.
//
// Input: c[0] flags (bit 0: "edd=off", bit 1: "edd=skipmbr", bit 2: A20
// off), c[1..3] the command line's linear address (wrapped below 1 MiB +
// 64 KiB), c[4] its length; the command line; then the answers. Each BIOS
// call takes 17 bytes: a flag byte (bit 0: CF set) and EAX, EBX, ECX, EDX as
// they come back; a call that writes memory then takes the bytes it writes:
// E820h min(ECX asked, 24) at ES:DI, 48h the length the caller put in the
// buffer at DS:SI, 02h AL sectors of the size the last 48h answer gave at
// ES:BX, 4F00h 256 bytes (512 when the buffer asks with "VBE2") and
// 4F01h 256 bytes at ES:DI, 4F15h BL=1 128 bytes. Once the answers run out, every call fails with
// CF set and its registers unchanged, as for a BIOS without the function.
//
// Checks: the record's counts stay within their arrays (e820 entries, EDD
// entries, MBR signatures), every entry the e820 table holds is one the BIOS
// gave, the command-line lookups agree with a plain scan of the 64 KiB
// window, and no write or read leaves the setup code's buffers (host
// objects the BIOS writes into are exactly as large as the call's data).
#include "boot/boot_params.h"
#include "realmode/bios_call.h"
#include "realmode/boot_record.h"
#include "realmode/cmdline.h"
#include "realmode/edd.h"
#include "realmode/memory_map.h"
#include "realmode/vesa.h"
#include "realmode/video.h"

#include "tests/unit/realmode/fake_bios.h"
#include "tests/unit/realmode/fake_cpu.h"
#include "tests/unit/realmode/fake_memory.h"
#include "tests/unit/realmode/fake_ports.h"
#include "tests/unit/realmode/realmode_state.h"

#include "realmode/console.h"
#include "realmode/cpu_check.h"
#include "realmode/cpu_flags.h"
#include "realmode/heap.h"
#include "realmode/port_ops.h"
#include "realmode/setup_layout.h"
#include "tests/fuzz/fuzz_fail.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct script {
    const uint8_t *p = nullptr;
    size_t left = 0;
    uint16_t sector = 512;
    std::set<std::tuple<uint64_t, uint64_t, uint32_t>> e820_given;
    bool take(void *out, size_t n) {
        if (left < n)
            return false;
        std::memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    // Writes up to n bytes of answer at seg:off, inside the simulated memory
    // when it lies there (a host object gets all n: it must hold them).
    // False, writing nothing, when the answers run out first.
    bool write(uint16_t seg, uint16_t off, size_t n) {
        uint8_t *dst = static_cast<uint8_t *>(far_to_host(seg, off));
        std::vector<uint8_t> &mem = fake_memory().mem;
        if (dst >= mem.data() && dst < mem.data() + mem.size())
            n = std::min<size_t>(n, mem.data() + mem.size() - dst);
        if (n > left)
            return false;
        std::memcpy(dst, p, n);
        p += n;
        left -= n;
        return true;
    }
};
script answers;

void answer(uint8_t int_no, rm_regs &r) {
    const rm_regs in = r;
    uint8_t flags;
    uint32_t regs[4];
    if (!answers.take(&flags, 1) || !answers.take(regs, sizeof regs)) {
        r.eflags |= RM_EFLAGS_CF;
        return;
    }
    r.eax = regs[0];
    r.ebx = regs[1];
    r.ecx = regs[2];
    r.edx = regs[3];
    if (flags & 1)
        r.eflags |= RM_EFLAGS_CF;
    else
        r.eflags &= ~RM_EFLAGS_CF;
    bool written = true;
    if (int_no == 0x15 && in.eax == 0xe820) {
        const size_t n = std::min<uint32_t>(in.ecx, 24);
        const uint8_t *at = answers.p;
        written = answers.write(in.es, in.di, n);
        if (written && n >= 20) {
            boot_e820_entry e;
            std::memcpy(&e, at, 20);
            answers.e820_given.insert({e.addr, e.size, e.type});
        }
    } else if (int_no == 0x13 && in.ah == 0x48) {
        uint16_t declared;
        std::memcpy(&declared, far_to_host(in.ds, in.si), 2);
        const uint8_t *at = answers.p;
        written = answers.write(in.ds, in.si, declared);
        if (written && declared >= 0x1a)
            std::memcpy(&answers.sector, at + 0x18, 2);
    } else if (int_no == 0x13 && in.ah == 0x02) {
        written = answers.write(in.es, in.bx, size_t{in.al} * answers.sector);
    } else if (int_no == 0x10 && in.ax == 0x4f00) {
        // 512 bytes only for a caller that asked with "VBE2", else the
        // 256-byte block of VBE 1.x.
        const bool vbe2 = std::memcmp(far_to_host(in.es, in.di), "VBE2", 4) == 0;
        written = answers.write(in.es, in.di, vbe2 ? 512 : 256);
    } else if (int_no == 0x10 && in.ax == 0x4f01) {
        written = answers.write(in.es, in.di, 256);
    } else if (int_no == 0x10 && in.ax == 0x4f15 && in.bl == 1) {
        written = answers.write(in.es, in.di, 128);
    }
    // A call whose data ran out is one the BIOS failed.
    if (!written) {
        r = in;
        r.eflags |= RM_EFLAGS_CF;
    }
}

// The value of the last "option=value" and the first bare "option" in the
// window [addr, (addr & ~15) + 64 KiB), words split at bytes up to ' '.
void check_cmdline(uint32_t addr, const char *option) {
    const std::vector<uint8_t> &mem = fake_memory().mem;
    std::vector<std::string> words;
    std::string w;
    for (uint32_t off = addr & 0xf; off < 0x10000; off++) {
        const uint32_t lin = (addr & ~0xfu) + off;
        const uint8_t c = lin < mem.size() ? mem[fake_memory().a20 ? lin : lin & 0xfffff] : 0;
        if (!c)
            break;
        if (c <= ' ') {
            if (!w.empty())
                words.push_back(w);
            w.clear();
        } else {
            w += static_cast<char>(c);
        }
    }
    if (!w.empty())
        words.push_back(w);
    const std::string key = std::string(option) + "=";
    int want_len = -1;
    std::string want;
    bool flag = false;
    for (const std::string &word : words) {
        if (word.compare(0, key.size(), key) == 0) {
            want = word.substr(key.size());
            want_len = static_cast<int>(want.size());
        }
        flag = flag || word == option;
    }
    char buf[16];
    const int len = rm_cmdline_value(addr, option, buf, sizeof buf);
    if (addr == 0 || addr >= 0x100000)
        return;
    if (len != want_len)
        fail("command-line value length");
    if (len >= 0 && std::strncmp(buf, want.c_str(), sizeof buf - 1) != 0)
        fail("command-line value");
    if ((rm_cmdline_flag(addr, option) > 0) != flag)
        fail("command-line flag");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5)
        return 0;
    const uint8_t flags = data[0];
    const uint32_t cmdline = (data[1] | data[2] << 8 | data[3] << 16) % 0x110000;
    const size_t cmd_len = std::min<size_t>(data[4], size - 5);

    realmode_state_reset();
    realmode_qemu_heap();

    std::string text(reinterpret_cast<const char *>(data + 5), cmd_len);
    if (flags & 1)
        text += " edd=off";
    if (flags & 2)
        text += " edd=skipmbr";
    std::vector<uint8_t> &mem = fake_memory().mem;
    for (size_t i = 0; i <= text.size() && cmdline + i < mem.size(); i++)
        mem[cmdline + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
    rm_boot_params.hdr.cmd_line_ptr = cmdline;
    fake_memory().a20 = !(flags & 4);

    answers = script{};
    answers.p = data + 5 + cmd_len;
    answers.left = size - 5 - cmd_len;
    for (uint8_t n : {0x10, 0x13, 0x15})
        fake_bios().on[n] = [n](rm_regs &r) { answer(n, r); };

    try {
        check_cmdline(cmdline, "edd");
        check_cmdline(cmdline, "vga");
        rm_detect_memory();
        rm_probe_edd();
        rm_vesa_probe();
        rm_vesa_store_edid();
    } catch (const std::out_of_range &) {
        // A linear address past the simulated memory: none the code asks for.
        fail("access outside the simulated memory");
    }

    const boot_params &bp = rm_boot_params;
    if (bp.e820_entries > E820_MAX_ENTRIES_ZEROPAGE || bp.eddbuf_entries > EDDMAXNR ||
        bp.edd_mbr_sig_buf_entries > 16)
        fail("a count beyond its array");
    for (unsigned i = 0; i < bp.e820_entries; i++) {
        const boot_e820_entry &e = bp.e820_table[i];
        if (!answers.e820_given.count({e.addr, e.size, e.type}))
            fail("an e820 entry the BIOS never gave");
    }
    return 0;
}
