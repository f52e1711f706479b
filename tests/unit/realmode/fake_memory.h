// Simulated first megabyte (plus the 64 KiB above it) behind seg_mem.h,
// with the A20 wrap. The setup segment lies at fake_memory().ds; objects of
// the setup code that live in host memory get far pointers of their own
// (segments from HOST_OBJECT_SEG up) that far_to_host resolves.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

constexpr uint16_t HOST_OBJECT_SEG = 0xf000;

struct fake_memory_state {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x110000);
    bool a20 = true;
    uint16_t ds = 0x1000, fs = 0, gs = 0;
    uint16_t setup_end = 0x5a00;
    uint16_t sp = 0xfff0;
    std::vector<const void *> host_objects;
};

fake_memory_state &fake_memory();
void fake_memory_reset();

uint8_t *lin_ptr(uint32_t linear);
void *far_to_host(uint16_t seg, uint16_t off);
void poke_bytes(uint32_t linear, const void *data, size_t n);
void poke_string(uint32_t linear, const std::string &s); // with its NUL
void poke16(uint32_t linear, uint16_t v);
void poke32(uint32_t linear, uint32_t v);
uint16_t peek16(uint32_t linear);
uint32_t peek32(uint32_t linear);
