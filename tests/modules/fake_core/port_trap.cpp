// Port I/O from module code. A user process may not execute IN and OUT, so
// they fault; the handler decodes the instruction, runs the port model that
// a test attached, writes the result into the saved registers and resumes
// after the instruction.
#include "fake_internal.h"

#include <csignal>
#include <cstring>
#include <ucontext.h>

namespace fake {
namespace {

struct port_range {
    uint16_t base;
    uint16_t count;
    port_read_fn read;
    port_write_fn write;
};
std::vector<port_range> ranges;
bool handler_installed;
struct sigaction previous;

const port_range *range_of(uint16_t port) {
    for (const auto &r : ranges)
        if (port >= r.base && port - r.base < r.count)
            return &r;
    return nullptr;
}

uint32_t do_in(uint16_t port, int width) {
    const port_range *r = range_of(port);
    if (!r)
        internal::fatal(internal::format("read of port %#x, which no test device answers", port));
    return r->read(port, width) & (width == 4 ? 0xffffffffu : (1u << (8 * width)) - 1);
}

void do_out(uint16_t port, int width, uint32_t value) {
    const port_range *r = range_of(port);
    if (!r)
        internal::fatal(internal::format("write of port %#x, which no test device answers", port));
    r->write(port, width, value & (width == 4 ? 0xffffffffu : (1u << (8 * width)) - 1));
}

// Decodes one port instruction at rip; false when it is not one.
bool emulate(greg_t *g) {
    const auto *ip = reinterpret_cast<const uint8_t *>(g[REG_RIP]);
    size_t len = 0;
    bool opsize = false, rep = false;
    for (;; ++len) {
        if (ip[len] == 0x66)
            opsize = true;
        else if (ip[len] == 0xf3)
            rep = true;
        else
            break;
    }
    uint8_t op = ip[len++];
    int wide = opsize ? 2 : 4;
    auto set_acc = [&](int width, uint32_t v) {
        uint64_t &rax = reinterpret_cast<uint64_t &>(g[REG_RAX]);
        if (width == 4)
            rax = v; // a 32-bit result clears the upper half
        else if (width == 2)
            rax = (rax & ~0xffffull) | v;
        else
            rax = (rax & ~0xffull) | v;
    };
    auto dx = static_cast<uint16_t>(g[REG_RDX]);
    auto acc = static_cast<uint32_t>(g[REG_RAX]);
    switch (op) {
    case 0xe4:
    case 0xe5:
    case 0xe6:
    case 0xe7: { // imm8 forms
        uint16_t port = ip[len++];
        int width = (op & 1) ? wide : 1;
        if (op & 2)
            do_out(port, width, acc);
        else
            set_acc(width, do_in(port, width));
        break;
    }
    case 0xec:
    case 0xed:
        set_acc(op == 0xec ? 1 : wide, do_in(dx, op == 0xec ? 1 : wide));
        break;
    case 0xee:
    case 0xef:
        do_out(dx, op == 0xee ? 1 : wide, acc);
        break;
    case 0x6c:
    case 0x6d:
    case 0x6e:
    case 0x6f: { // ins/outs, forward direction
        int width = (op & 1) ? wide : 1;
        uint64_t count = rep ? static_cast<uint64_t>(g[REG_RCX]) : 1;
        for (; count; --count) {
            if (op <= 0x6d) {
                uint32_t v = do_in(dx, width);
                std::memcpy(reinterpret_cast<void *>(g[REG_RDI]), &v, width);
                g[REG_RDI] += width;
            } else {
                uint32_t v = 0;
                std::memcpy(&v, reinterpret_cast<const void *>(g[REG_RSI]), width);
                do_out(dx, width, v);
                g[REG_RSI] += width;
            }
        }
        if (rep)
            g[REG_RCX] = 0;
        break;
    }
    default:
        return false;
    }
    g[REG_RIP] += static_cast<greg_t>(len);
    return true;
}

// A port instruction in user mode raises a general-protection fault, which
// arrives with SI_KERNEL; page faults are never ours.
void on_fault(int, siginfo_t *info, void *ctx) {
    auto *uc = static_cast<ucontext_t *>(ctx);
    if (info->si_code == SI_KERNEL && emulate(uc->uc_mcontext.gregs))
        return;
    // Not ours: the faulting instruction runs again under the earlier
    // disposition (the default crash).
    sigaction(SIGSEGV, &previous, nullptr);
    handler_installed = false;
}

} // namespace

void attach_ports(uint16_t base, uint16_t count, port_read_fn read, port_write_fn write) {
    if (!handler_installed) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fault;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &previous);
        handler_installed = true;
    }
    ranges.push_back({base, count, std::move(read), std::move(write)});
}

namespace internal {
void reset_ports() {
    ranges.clear();
}
} // namespace internal
} // namespace fake
