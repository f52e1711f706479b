// The graphics services' 32-bit forms: handle lists and event arrays are
// 32-bit words, so nothing pointer-sized may be written into them.
#include "firmware_stub/call_32bit_firmware_host.h"
#include "firmware_stub/firmware_services.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <vector>

namespace {

// Runs the boot-services wrappers for handle lookup and event waits against a fake firmware that
// takes 32-bit words. SetUp maps the tables at low addresses, stores small function numbers where
// firmware entry points belong, and clears native64; calls then reach fake32, which records the
// eight argument words before it answers. The tests compare those words and the memory the fake
// wrote through them. The hook, the system table and native64 are globals, so TearDown puts them
// back.
enum : uint32_t { FN_LOCATE_HANDLE = 0x2000, FN_WAIT_FOR_EVENT };

// Everything the fake firmware reaches through a 32-bit word.
struct low_memory {
    efi_system_table_t<efi_form32> systab;
    efi_boot_services_t<efi_form32> bs;
    efi_uintn size;
    uint32_t handles[3]; // one handle's room, then guard words
    efi_uintn index;
};

low_memory *low;
std::vector<std::array<uint32_t, 8>> calls;

template <typename T> T *at(uint32_t word) {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(word));
}

// The cast drops the upper half of an address, so this is only exact for objects below 4 GiB, such
// as those inside low_memory.
uint32_t word_of(const void *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

uint32_t fake32(uint32_t function, const uint32_t w[8]) {
    calls.push_back({w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]});
    if (function == FN_LOCATE_HANDLE) {
        // search, protocol, key, size, buffer
        auto *size = at<uint32_t>(w[3]);
        if (*size < 4 || !w[4]) {
            *size = 4;
            // The 32-bit status carries its error flag in bit 31. The test expects the 64-bit
            // EFI_BUFFER_TOO_SMALL, so the wrapper has to move the flag to bit 63.
            return 0x80000005u;
        }
        *size = 4;
        at<uint32_t>(w[4])[0] = 0x1234;
        return 0;
    }
    if (function == FN_WAIT_FOR_EVENT) {
        *at<uint32_t>(w[2]) = 1;
        return 0;
    }
    return 0x80000003u;
}

class graphics_services32 : public ::testing::Test {
  protected:
    void SetUp() override {
        // MAP_32BIT keeps the mapping at an address that fits one word; an ordinary heap or stack
        // object could lie too high for word_of.
        void *p = mmap(nullptr, sizeof(low_memory), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        low = new (p) low_memory{};
        low->systab.boottime = word_of(&low->bs);
        low->bs.locate_handle = FN_LOCATE_HANDLE;
        low->bs.wait_for_event = FN_WAIT_FOR_EVENT;
        calls.clear();
        call_32bit_firmware_hook = fake32;
        efi_system_table = &low->systab;
        native64 = 0;
    }
    void TearDown() override {
        native64 = 1;
        call_32bit_firmware_hook = nullptr;
        efi_system_table = nullptr;
        munmap(low, sizeof(low_memory));
    }
};

TEST_F(graphics_services32, a_one_handle_list_is_filled_without_overrun) {
    low->size = 0xffffffff00000000ull; // the upper half is cleared before the call
    EXPECT_EQ(efi_bs_locate_handle(EFI_BY_PROTOCOL, nullptr, &low->size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    // The fake reads and writes just the low 32 bits. It saw 0 here and wrote 4, so any upper bits
    // left over would make this 64-bit comparison fail.
    EXPECT_EQ(low->size, 4u);
    // A handle written as 8 bytes into the one-handle list would spill into handles[1] and destroy
    // this pattern.
    low->handles[1] = 0xdeadbeef;
    low->handles[2] = 0xdeadbeef;
    EXPECT_EQ(efi_bs_locate_handle(EFI_BY_PROTOCOL, nullptr, &low->size, low->handles),
              EFI_SUCCESS);
    EXPECT_EQ(low->handles[1], 0xdeadbeefu);
    EXPECT_EQ(low->handles[2], 0xdeadbeefu);
    EXPECT_EQ(efi_handle_size(), 4u);
    EXPECT_EQ(efi_handle_at(low->handles, 0), reinterpret_cast<efi_handle>(0x1234));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1][0], uint32_t(EFI_BY_PROTOCOL));
    EXPECT_EQ(calls[1][2], 0u); // no key
    EXPECT_EQ(calls[1][4], word_of(low->handles));
}

TEST_F(graphics_services32, the_event_wait_passes_the_count_and_takes_the_index) {
    void *const events[2] = {reinterpret_cast<void *>(0x5000), reinterpret_cast<void *>(0x6000)};
    EXPECT_EQ(efi_bs_wait_for_event(2, events, &low->index), EFI_SUCCESS);
    EXPECT_EQ(low->index, 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], 2u);
    // The word array is built on the stack with room for four events.
    EXPECT_EQ(efi_bs_wait_for_event(5, events, &low->index), EFI_INVALID_PARAMETER);
}

} // namespace
