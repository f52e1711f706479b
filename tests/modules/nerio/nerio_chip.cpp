// The simulated Nerio chip: registers, buffer memory, ring, transmitter.
#include "nerio/nerio_chip.h"

#include "drivers/net/ethernet/nerio/nerio.h"
#include "fake_core.h"

#include <cstdio>

namespace nerio_sim {
namespace {

// Models the chip behind two port callbacks, so a driver works it through ordinary port reads and
// writes. A register access gets its name from the page selected in cr, has its lock checked, then
// reads or changes chip state and is logged. Tests play the outside world through receive,
// finish_transmit and raise, which set isr bits that update_line turns into interrupts. Misuse is
// reported to the fake core as a violation. attach must come first, and receive accepts frames
// only once the ring registers are set and the chip is started.
const char *const page0_write[16] = {"CR",    "PSTART", "PSTOP", "BNRY",  "TPSR",  "TBCR0",
                                     "TBCR1", "ISR",    "RSAR0", "RSAR1", "RBCR0", "RBCR1",
                                     "RCR",   "TCR",    "DCR",   "IMR"};
const char *const page0_read[16] = {"CR",    nullptr, nullptr, "BNRY",  "TSR",   nullptr,
                                    nullptr, "ISR",   nullptr, nullptr, nullptr, nullptr,
                                    nullptr, "CNTR0", "CNTR1", "CNTR2"};
const char *const page1[16] = {"CR",   "PAR0", "PAR1", "PAR2", "PAR3", "PAR4", "PAR5", "CURR",
                               "MAR0", "MAR1", "MAR2", "MAR3", "MAR4", "MAR5", "MAR6", "MAR7"};

std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%#x", v);
    return buf;
}

} // namespace

std::vector<uint8_t> frame(unsigned len, const std::vector<uint8_t> &dest, uint8_t seed) {
    std::vector<uint8_t> f(len);
    for (unsigned i = 0; i < len; ++i)
        f[i] = static_cast<uint8_t>(seed + i);
    // The header overwrites the first 14 pattern bytes, so with seed 0 the payload starts at 14,
    // not 0. A short dest is filled up with zeros, and a len below 14 cuts the header off.
    const uint8_t head[14] = {0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00};
    for (unsigned i = 0; i < 14 && i < len; ++i)
        f[i] = i < 6 && i < dest.size() ? dest[i] : head[i];
    return f;
}

void chip::attach(uint16_t at, unsigned line_irq) {
    base = at;
    irq = line_irq;
    // The callbacks capture this, so the chip must stay at the same address while its ports are
    // attached. An access of the wrong width is reported and then still carried out as one byte.
    fake::attach_ports(
        base, ports,
        [this](uint16_t port, int width) -> uint32_t {
            if (width != 1)
                fake::violation("Nerio port " + hex(port) + " read " + std::to_string(width) +
                                " bytes wide");
            return read_port(port);
        },
        [this](uint16_t port, int width, uint32_t value) {
            if (width != 1)
                fake::violation("Nerio port " + hex(port) + " written " + std::to_string(width) +
                                " bytes wide");
            write_port(port, static_cast<uint8_t>(value));
        });
}

net_device *chip::device() const {
    for (net_device *d : fake::allocated_netdevs())
        if (d->base_addr == base)
            return d;
    return nullptr;
}

ei_device *chip::ei() const {
    net_device *d = device();
    return d ? netdev_ei(d) : nullptr;
}

// Looks the device up afresh on each access, because the driver may allocate it or set base_addr
// after attach. Having no device counts as a violation just like an unheld lock.
void chip::check_lock(const char *what) {
    const ei_device *e = ei();
    if (!e)
        fake::violation(std::string("Nerio ") + what + " accessed with no device at " + hex(base));
    else if (!fake::spin_lock_held(&e->page_lock))
        fake::violation(std::string("Nerio ") + what + " accessed without page_lock");
}

// Needs off below 16, the size of the tables. Page 0 has different registers for reading and
// writing at the same offset; page 1 uses one table for both.
std::string chip::name(unsigned off, bool write) const {
    unsigned page = cr >> 6;
    const char *n = page == 1   ? page1[off]
                    : page != 0 ? nullptr
                    : write     ? page0_write[off]
                                : page0_read[off];
    return n ? n : "page " + std::to_string(page) + " offset " + hex(off);
}

void chip::update_line() {
    // The handler may run inside raise_irq and change the line again.
    bool was = line;
    // Bit 0x80, which a reset sets, is masked out and so never raises the line. Only a change from
    // low to high interrupts: if two enabled bits are set and the handler acknowledges one, the
    // line stays high and no second interrupt follows.
    line = (status() & imr & 0x7f) != 0;
    if (line && !was)
        fake::raise_irq(irq);
}

// Returns a reference so that one function serves both directions: a read copies the byte, a write
// assigns to it. Refused accesses get a dummy byte, which keeps them out of mem.
uint8_t &chip::dma_byte(const char *what) {
    static uint8_t nowhere;
    if (dma == dma_none || rbcr == 0) {
        fake::violation(std::string("Nerio data port ") + what + " without a remote DMA");
        return nowhere;
    }
    unsigned addr = rsar;
    if (!(addr < prom_bytes || (addr >= memory_start && addr < memory_end))) {
        fake::violation("Nerio remote DMA outside buffer memory at " + hex(addr));
        return nowhere;
    }
    ++rsar;
    // The last byte ends the transfer and sets ISR 0x40, so a further access without a new command
    // is a violation.
    if (--rbcr == 0) {
        dma = dma_none;
        isr |= 0x40;
    }
    return mem[addr];
}

void chip::start_transmit() {
    unsigned from = tpsr * 256u;
    // A transmission may end exactly at memory_end: page 0x7f with 256 bytes passes, with 257 it
    // is refused and nothing is in flight.
    if (from < memory_start || from + tbcr > memory_end) {
        fake::violation("Nerio transmission outside buffer memory at " + hex(from));
        return;
    }
    transmitting = true;
    // The bytes are copied when transmission starts, so later writes to the buffer don't change
    // what a test sees as sent.
    sent.push_back({tpsr, tbcr, {mem.begin() + from, mem.begin() + from + tbcr}});
}

// Stop is handled before start, and transmit last, because it depends on the started and
// transmitting flags just updated. For example 0x26 starts the chip, selects no DMA (bits 3 to 5
// give 4) and transmits; 0x0a starts it with a remote read, 0x12 with a remote write.
void chip::command(uint8_t v) {
    if (v & 0x01) {
        if (transmitting) {
            transmitting = false;
            if (stop_finishes_transmit) {
                tsr = 0x01;
                isr |= 0x02;
            } else {
                ++aborted;
            }
        }
        started = false;
    }
    if (v & 0x02)
        started = true;
    unsigned rd = (v >> 3) & 7;
    dma = rd == 1 ? dma_read : rd == 2 ? dma_write : dma_none;
    // Keeps only the page and DMA bits; read_port rebuilds the low three from the current state.
    cr = v & 0xf8;
    if ((v & 0x04) && started && !transmitting)
        start_transmit();
}

uint32_t chip::read_port(uint16_t port) {
    unsigned off = port - base;
    // Data-port traffic returns before the log, so block transfers don't bury the register
    // accesses.
    if (off == data_port) {
        check_lock("data port");
        if (dma != dma_read) {
            fake::violation("Nerio data port read without a remote read");
            return 0xff;
        }
        return dma_byte("read");
    }
    if (off >= 16) {
        check_lock("port");
        fake::violation("Nerio read of unmodelled port " + hex(port));
        return 0xff;
    }
    std::string reg = name(off, false);
    check_lock(reg.c_str());
    unsigned page = cr >> 6;
    uint8_t v = 0;
    if (off == 0) {
        v = static_cast<uint8_t>(cr | (started ? 0x02 : 0x01) | (transmitting ? 0x04 : 0));
    } else if (page == 1) {
        // Offset 0 was handled above, so off - 1 starts at 0 here; offsets 8 to 15 map to mar[0]
        // to mar[7].
        v = off <= 6 ? par[off - 1] : off == 7 ? curr : mar[off - 8];
    } else if (page == 0 && page0_read[off]) {
        switch (off) {
        case 0x03:
            v = bnry;
            break;
        case 0x04:
            v = tsr;
            break;
        case 0x07:
            v = status();
            break;
        default: // tally counters restart when read
            // The null entries of page0_read kept other offsets out, so only 0x0d to 0x0f arrive
            // and index cntr 0 to 2.
            v = cntr[off - 0x0d];
            cntr[off - 0x0d] = 0;
        }
    } else {
        fake::violation("Nerio read of unmodelled register " + reg);
    }
    log.push_back({false, reg, v});
    return v;
}

void chip::write_port(uint16_t port, uint8_t v) {
    unsigned off = port - base;
    if (off == data_port) {
        check_lock("data port");
        if (dma != dma_write)
            fake::violation("Nerio data port written without a remote write");
        else
            dma_byte("write") = v;
        return;
    }
    if (off == reset_port) {
        check_lock("reset port");
        log.push_back({true, "RESET", v});
        ++resets;
        // A reset stops the chip, drops any transfer and selects page 0, but leaves ring, mask and
        // address registers as they were. A transmission lost this way is not counted in aborted.
        started = transmitting = false;
        dma = dma_none;
        cr = 0x20;
        isr |= 0x80;
        return;
    }
    if (off >= 16) {
        check_lock("port");
        fake::violation("Nerio write of unmodelled port " + hex(port));
        return;
    }
    std::string reg = name(off, true);
    check_lock(reg.c_str());
    // A separate copy, because an interrupt handler run from update_line may log more accesses and
    // move the elements of log.
    access a{true, reg, v};
    log.push_back(a);
    // Taken before command runs, since a CR write can switch the page; that write belongs to the
    // old one.
    unsigned page = cr >> 6;
    if (off == 0) {
        command(v);
    } else if (page == 1) {
        if (off <= 6)
            par[off - 1] = v;
        else if (off == 7)
            curr = v;
        else
            mar[off - 8] = v;
    } else if (page == 0) {
        switch (off) {
        case 0x01:
            pstart = v;
            break;
        case 0x02:
            pstop = v;
            break;
        case 0x03:
            bnry = v;
            break;
        case 0x04:
            tpsr = v;
            break;
        case 0x05:
            // The 16-bit registers are written in halves, each keeping the other, so the order of
            // the two writes doesn't matter.
            tbcr = static_cast<uint16_t>((tbcr & 0xff00) | v);
            break;
        case 0x06:
            tbcr = static_cast<uint16_t>((tbcr & 0x00ff) | v << 8);
            break;
        case 0x07:
            // Writing a 1 clears that bit and a 0 leaves it, so acknowledging one event keeps the
            // others pending.
            isr &= static_cast<uint8_t>(~v);
            break;
        case 0x08:
            rsar = static_cast<uint16_t>((rsar & 0xff00) | v);
            break;
        case 0x09:
            rsar = static_cast<uint16_t>((rsar & 0x00ff) | v << 8);
            break;
        case 0x0a:
            rbcr = static_cast<uint16_t>((rbcr & 0xff00) | v);
            break;
        case 0x0b:
            rbcr = static_cast<uint16_t>((rbcr & 0x00ff) | v << 8);
            break;
        case 0x0c:
            rcr = v;
            break;
        case 0x0d:
            tcr = v;
            break;
        case 0x0e:
            dcr = v;
            break;
        case 0x0f:
            imr = v;
            break;
        }
    } else {
        fake::violation("Nerio write of unmodelled register " + reg);
    }
    // Runs for every register, as writes to ISR and IMR both can change the line. after_write
    // follows, so a hook sees any handler's effects already in place.
    update_line();
    if (after_write)
        after_write(a);
}

bool chip::receive(const std::vector<uint8_t> &f, uint8_t st) {
    int nrx = pstop - pstart;
    if (!started || (rcr & 0x20) || nrx <= 0 || curr < pstart || curr >= pstop)
        return false;
    // The count stored in the header includes the 4 header bytes.
    unsigned len = static_cast<unsigned>(f.size()) + 4;
    // The chip moves on to the page behind this + 1 + (count >> 8), the rule
    // the library checks the header's next page against; a count that is a
    // multiple of 256 leaves one page unused.
    int pages = static_cast<int>(1 + (len >> 8));
    // Pages from curr to the next one to be read, bnry + 1 wrapped into the ring. With a ring of
    // 0x46 to 0x80 (58 pages), bnry 0x4f and curr 0x7e, this is (0x50 - 0x7e + 58) % 58 = 12.
    int dist = ((bnry + 1 >= pstop || bnry + 1 < pstart ? pstart : bnry + 1) - curr + nrx) % nrx;
    // A distance of 0 means an empty ring, hence nrx pages. One page is always kept free, or a
    // full ring would look empty: 12 pages of room accept at most 11.
    if (pages > (dist ? dist : nrx) - 1) {
        isr |= 0x10;
        update_line();
        return false;
    }
    if (!st)
        st = static_cast<uint8_t>(0x01 | (!f.empty() && (f[0] & 1) ? 0x20 : 0));
    // In the same ring, a 300-byte frame at page 0x7f has count 304 and takes 2 pages, so next is
    // 0x81 - 58 = 0x47.
    int next = curr + pages;
    if (next >= pstop)
        next -= nrx;
    write_header(curr, st, static_cast<uint8_t>(next), static_cast<uint16_t>(len));
    for (unsigned i = 0; i < f.size(); ++i) {
        unsigned addr = curr * 256u + 4 + i;
        // Data running past the last page continues at pstart. The header never wraps, as it sits
        // at the start of a page.
        if (addr >= pstop * 256u)
            addr -= nrx * 256u;
        mem[addr] = f[i];
    }
    // Moved only once header and data are stored, and before update_line, so a handler run from
    // there finds a complete frame.
    curr = static_cast<uint8_t>(next);
    isr |= (st & 0x0f) == 0x01 ? 0x01 : 0x04;
    update_line();
    return true;
}

void chip::write_header(uint8_t page, uint8_t st, uint8_t next, uint16_t count) {
    unsigned at = page * 256u;
    mem[at] = st;
    mem[at + 1] = next;
    // Low byte first: a count of 304 (0x130) is stored as 0x30, 0x01.
    mem[at + 2] = static_cast<uint8_t>(count);
    mem[at + 3] = static_cast<uint8_t>(count >> 8);
}

unsigned chip::pages_in_use() const {
    int nrx = pstop - pstart;
    // The same read page as in receive. The page receive keeps free makes a result of 0 mean
    // empty, never full; a ring not yet set up gives 0 too.
    int r = bnry + 1 >= pstop || bnry + 1 < pstart ? pstart : bnry + 1;
    return nrx > 0 ? static_cast<unsigned>((curr - r + nrx) % nrx) : 0;
}

void chip::finish_transmit(uint8_t st) {
    if (!transmitting) {
        fake::violation("Nerio test finished a transmission that is not in flight");
        return;
    }
    // Cleared before the interrupt, so that the handler can start the next transmission at once;
    // command ignores the transmit bit while one is in flight.
    transmitting = false;
    tsr = st;
    isr |= (st & 0x01) ? 0x02 : 0x08;
    update_line();
}

void chip::raise(uint8_t bits) {
    isr |= bits;
    update_line();
}

std::vector<std::string> chip::writes() const {
    std::vector<std::string> out;
    for (const auto &a : log)
        if (a.write) {
            char buf[8];
            // Two hex digits, so a CR write of 0x22 becomes "CR=22". Board resets appear too, as
            // "RESET=" and the value written.
            std::snprintf(buf, sizeof buf, "=%02x", a.value);
            out.push_back(a.reg + buf);
        }
    return out;
}

int chip::count(const std::string &reg, bool write) const {
    int n = 0;
    for (const auto &a : log)
        n += a.write == write && a.reg == reg;
    return n;
}

} // namespace nerio_sim
