// A simulated Nerio chip behind the fake core's port seam: the paged
// register set, 64 KiB of buffer memory reached by remote DMA through a data
// port, the receive ring written at CURR, transmission from the transmit
// area, interrupt status and mask driving an interrupt line, tally counters
// and the multicast filter registers.
//
// Ports: the chip's registers at base + 0x00..0x0f, the board's data port at
// base + 0x10 and its reset port at base + 0x1f. Every access must happen
// with page_lock of the device at base held; an access without it, an
// unmodelled register, or remote DMA outside the board's memory is a
// violation of the fake core.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct net_device;
struct ei_device;

namespace nerio_sim {

constexpr uint16_t ports = 0x20;
constexpr uint16_t data_port = 0x10;
constexpr uint16_t reset_port = 0x1f;
// Remote-DMA address registers (page 0, written), which only boards use.
constexpr unsigned rsar0 = 0x08, rsar1 = 0x09;
// The board's buffer memory (pages 0x40-0x7f) and its address PROM.
constexpr unsigned memory_start = 0x4000, memory_end = 0x8000, prom_bytes = 32;

struct access {
    bool write;
    std::string reg; // "CR", "PAR3", "RESET", ...
    uint8_t value;
};

struct transmission {
    uint8_t page;
    unsigned count;
    std::vector<uint8_t> bytes;
};

struct chip {
    uint16_t base = 0;
    unsigned irq = 0;
    std::array<uint8_t, 0x10000> mem{};

    // Registers as the chip holds them.
    uint8_t cr = 0x21, pstart = 0, pstop = 0, bnry = 0, tpsr = 0, tsr = 0, isr = 0, imr = 0;
    uint8_t rcr = 0, tcr = 0, dcr = 0, curr = 0;
    uint8_t par[6] = {}, mar[8] = {}, cntr[3] = {};
    uint16_t tbcr = 0, rbcr = 0, rsar = 0;
    bool started = false, transmitting = false;
    // Bits that stay set in ISR whatever is acknowledged.
    uint8_t stuck_isr = 0;
    // What a stop does to a transmission in flight: abort it or finish it
    // (sent, ISR 0x02).
    bool stop_finishes_transmit = false;

    std::vector<access> log;
    std::vector<transmission> sent;
    int resets = 0, aborted = 0;
    // Runs after every register write (a test's way to make something
    // happen at a given point).
    std::function<void(const access &)> after_write;

    // Attaches the ports; the device at base is found when it is accessed.
    void attach(uint16_t base, unsigned irq);

    // The chip receives a frame: stores it at CURR with its header (status 0:
    // intact, with 0x20 for a group address), moves CURR on by
    // 1 + (count >> 8) pages, raises ISR 0x01 (0x04 for a bad status); false
    // when it is stopped, monitoring, or the ring is full (then ISR 0x10).
    bool receive(const std::vector<uint8_t> &frame, uint8_t status = 0);
    // The transmission in flight ends with this status: ISR 0x02 when TSR
    // has 0x01, else 0x08.
    void finish_transmit(uint8_t status);
    // Sets ISR bits, as the chip does for an event.
    void raise(uint8_t bits);
    void write_header(uint8_t page, uint8_t status, uint8_t next, uint16_t count);
    // Frames the ring holds between the read page and CURR (pages in use).
    unsigned pages_in_use() const;
    // The chip's interrupt output: an ISR bit that IMR lets through.
    bool interrupt_asserted() const { return line; }

    // Register writes as "NAME=xx" (hex), without data-port traffic.
    std::vector<std::string> writes() const;
    int count(const std::string &reg, bool write) const;
    void clear_log() { log.clear(); }

    // The device at base (null before its board has set base_addr).
    net_device *device() const;
    ei_device *ei() const;

    uint32_t read_port(uint16_t port);
    void write_port(uint16_t port, uint8_t value);

  private:
    bool line = false;
    enum { dma_none, dma_read, dma_write } dma = dma_none;

    void check_lock(const char *what);
    uint8_t status() const { return isr | stuck_isr; }
    void update_line();
    void command(uint8_t value);
    void start_transmit();
    std::string name(unsigned off, bool write) const;
    uint8_t &dma_byte(const char *what);
};

// A frame of len bytes to dest: source 02:00:00:00:00:01, type 0x0800, then
// bytes counting up from seed.
std::vector<uint8_t> frame(unsigned len, const std::vector<uint8_t> &dest, uint8_t seed = 0);

} // namespace nerio_sim
