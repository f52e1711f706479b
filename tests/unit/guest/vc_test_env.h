// Set-up for the #VC handler tests: the loader's GHCB in place, decoder
// tables filled, guest code and data in fixture memory, and a scripted
// hypervisor that records each full exit as the guest left the GHCB.
#pragma once

#include "guest/insn_attr.h"
#include "guest/loader_hooks.h"
#include "loader/exceptions.h"
#include "tests/unit/guest/sev_test_env.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

constexpr uint64_t VC_CODE = 0x200000;

struct vc_exit {
    uint64_t code, info1, info2;
    uint64_t rax, rcx, xcr0, scratch;
    bool rax_valid, rcx_valid, rbx_valid, xcr0_valid, scratch_valid;
    std::vector<uint8_t> shared; // the shared buffer as the guest left it
};

struct VcTest : ::testing::Test {
    pt_regs regs{};
    unsigned char *code = nullptr;
    std::vector<vc_exit> exits;
    // The hypervisor's answer; it sees an empty valid bitmap and sets the
    // bits of what it returns. sw_exit_info_1 is 0 unless it says otherwise.
    std::function<void(ghcb *)> answer;

    void SetUp() override {
        reset_sev_test_env();
        init_decoder_tables();
        std::memset(&loader_ghcb_page, 0, sizeof(loader_ghcb_page));
        loader_ghcb = &loader_ghcb_page;
        code = phys_fake_alloc(VC_CODE, 4096);
        regs = {};
        regs.ip = VC_CODE;
        exits.clear();
        answer = nullptr;
        sev_fake().ghcb_exit = [this](ghcb *g) {
            vc_exit e{};
            e.code = g->save.sw_exit_code;
            e.info1 = g->save.sw_exit_info_1;
            e.info2 = g->save.sw_exit_info_2;
            e.rax = g->save.rax;
            e.rcx = g->save.rcx;
            e.xcr0 = g->save.xcr0;
            e.scratch = g->save.sw_scratch;
            e.rax_valid = GHCB_VALID(g, rax);
            e.rcx_valid = GHCB_VALID(g, rcx);
            e.rbx_valid = GHCB_VALID(g, rbx);
            e.xcr0_valid = GHCB_VALID(g, xcr0);
            e.scratch_valid = GHCB_VALID(g, sw_scratch);
            e.shared.assign(g->shared_buffer, g->shared_buffer + GHCB_SHARED_BUFFER_SIZE);
            exits.push_back(e);
            ghcb_clear_valid(g);
            g->save.sw_exit_info_1 = 0;
            if (answer)
                answer(g);
        };
    }

    // Instruction bytes at the frame's ip.
    void place(std::initializer_list<uint8_t> bytes, size_t offset = 0) {
        std::memcpy(code + offset, bytes.begin(), bytes.size());
        regs.ip = VC_CODE + offset;
    }
};

// Runs a handler that must terminate (0, 0) without moving the frame's ip.
#define EXPECT_VC_REFUSED(stmt)                                                                    \
    do {                                                                                           \
        uint64_t ip_ = regs.ip;                                                                    \
        EXPECT_TERMINATED(stmt, 0, 0);                                                             \
        EXPECT_EQ(regs.ip, ip_);                                                                   \
    } while (0)
