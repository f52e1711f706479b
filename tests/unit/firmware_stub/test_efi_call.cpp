// The 32-bit form of the firmware calls: a fake of 32-bit firmware whose
// tables and whose callers' variables lie below 4 GiB, as they do on real
// 32-bit firmware, so that the words the stub pushes can be followed back.
#include "firmware_stub/call_32bit_firmware_host.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/memory_map.h"
#include "firmware_stub/stub_main.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <vector>

namespace {

// Memory below 4 GiB for everything a 32-bit word must reach.
class low_arena {
  public:
    // MAP_32BIT places the mapping in the low part of the address space, and anonymous pages start
    // zeroed. A failed mapping is turned into null, which ok() reports.
    low_arena() {
        base_ = static_cast<uint8_t *>(mmap(nullptr, SIZE, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
        if (base_ == MAP_FAILED)
            base_ = nullptr;
    }
    ~low_arena() {
        if (base_)
            munmap(base_, SIZE);
    }
    // Objects are placed one after another and value-initialised. They are not destroyed singly;
    // their memory goes with the whole mapping, so pointers from here are valid only as long as
    // the arena.
    template <typename T> T *make() {
        // Rounds up to 16, for instance 20 to 32, so that the tables and 64-bit slots placed here
        // are aligned.
        used_ = (used_ + 15) & ~size_t{15};
        T *p = new (base_ + used_) T{};
        used_ += sizeof(T);
        return p;
    }
    bool ok() const { return base_ != nullptr; }

  private:
    static constexpr size_t SIZE = 1 << 20;
    uint8_t *base_ = nullptr;
    size_t used_ = 0;
};

// The counterpart of at(). An address that does not fit fails the test but is still cut to its low
// 32 bits, so the checks that follow may then fail as well.
uint32_t word_of(const volatile void *p) {
    const auto v = reinterpret_cast<uintptr_t>(p);
    EXPECT_LT(v, 1ull << 32) << "address does not fit a 32-bit word";
    return static_cast<uint32_t>(v);
}

// Runs `fn` on a thread whose stack lies below 4 GiB, as the stub's does on
// 32-bit firmware, so that the stub's own locals can be followed back from
// the words it pushes.
void on_low_stack(const std::function<void()> &fn) {
    constexpr size_t STACK = 256 * 1024;
    void *stack = mmap(nullptr, STACK, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(stack, MAP_FAILED);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The attribute takes the lowest address of the stack and its size, not the top from which the
    // stack grows down.
    pthread_attr_setstack(&attr, stack, STACK);
    pthread_t thread;
    // A thread start routine is a plain function pointer, so the lambda captures nothing and
    // receives `fn` through its argument.
    auto body = [](void *f) -> void * {
        (*static_cast<const std::function<void()> *>(f))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()> *>(&fn)), 0);
    // `fn` is borrowed by reference and the stack is unmapped below, so the thread must have ended
    // first.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    munmap(stack, STACK);
}

// Turns a word from the stub back into a pointer by zero extension. This gives the original
// address only if the object lies below 4 GiB.
template <typename T> T *at(uint32_t word) {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(word));
}

// Thrown by the fake's Exit, since a real Exit does not return to its caller; it carries the two
// words the test wants to see.
struct firmware_exit32 {
    uint32_t handle;
    uint32_t status;
};

// Function words of the fake's services: tokens, not addresses.
enum : uint32_t {
    FN_ALLOCATE_PAGES = 0x1000,
    FN_FREE_PAGES,
    FN_GET_MEMORY_MAP,
    FN_HANDLE_PROTOCOL,
    FN_EXIT,
    FN_SET_VARIABLE,
    FN_OUTPUT_STRING,
    FN_SET_MEMORY_ATTRIBUTES,
};

struct fake32_firmware {
    // Must stay the first member: the initialisers of the table pointers below allocate from it,
    // and members are initialised in the order of declaration.
    low_arena arena;
    efi_system_table_t<efi_form32> *systab = arena.make<efi_system_table_t<efi_form32>>();
    efi_boot_services_t<efi_form32> *bs = arena.make<efi_boot_services_t<efi_form32>>();
    efi_runtime_services_t<efi_form32> *rt = arena.make<efi_runtime_services_t<efi_form32>>();
    efi_simple_text_output_t<efi_form32> *con_out =
        arena.make<efi_simple_text_output_t<efi_form32>>();

    struct call {
        uint32_t function;
        std::array<uint32_t, 8> words;
    };
    // Every call in order, including those that found no service or whose service threw.
    std::vector<call> calls;
    std::map<uint32_t, std::function<uint32_t(const uint32_t *)>> services;
};

// The hook is a plain function without a context argument, so dispatch() finds the firmware of the
// running test here. Only one can be active at a time.
fake32_firmware *current32;

uint32_t dispatch(uint32_t function, const uint32_t words[8]) {
    fake32_firmware::call c{function, {}};
    std::memcpy(c.words.data(), words, sizeof c.words);
    // Recorded before the service runs, so that the words can still be examined after a service
    // that throws, as the one for Exit does.
    current32->calls.push_back(c);
    auto it = current32->services.find(function);
    if (it == current32->services.end()) {
        ADD_FAILURE() << "call of unknown function word 0x" << std::hex << function;
        // An error code in the 32-bit form, with bit 31 set, so that the stub sees a failed call
        // and the test goes on to report it.
        return 0x80000003u;
    }
    return it->second(words);
}

class efi_call32 : public ::testing::Test {
  protected:
    fake32_firmware fw;

    void SetUp() override {
        // Comes first, because everything below writes into tables that lie in the arena.
        ASSERT_TRUE(fw.arena.ok());
        fw.systab->hdr.signature = EFI_SYSTEM_TABLE_SIGNATURE;
        fw.systab->hdr.revision = 0x20046;
        // The system table holds its pointers as 4-byte words, so each table it names must lie
        // below 4 GiB, which word_of() checks.
        fw.systab->boottime = word_of(fw.bs);
        fw.systab->runtime = word_of(fw.rt);
        fw.systab->con_out = word_of(fw.con_out);
        fw.bs->allocate_pages = FN_ALLOCATE_PAGES;
        fw.bs->free_pages = FN_FREE_PAGES;
        fw.bs->get_memory_map = FN_GET_MEMORY_MAP;
        fw.bs->handle_protocol = FN_HANDLE_PROTOCOL;
        fw.bs->exit = FN_EXIT;
        fw.rt->set_variable = FN_SET_VARIABLE;
        fw.con_out->output_string = FN_OUTPUT_STRING;
        current32 = &fw;
        call_32bit_firmware_hook = dispatch;
        efi_system_table = fw.systab;
        // Selects the 32-bit form of the calls; from here on they go through the hook instead of
        // to 64-bit function pointers.
        native64 = 0;
    }
    // Puts back the 64-bit form and drops the pointers to `fw`, which dies with the fixture; tests
    // that run later in the same program share these globals.
    void TearDown() override {
        native64 = 1;
        call_32bit_firmware_hook = nullptr;
        efi_system_table = nullptr;
        current32 = nullptr;
    }
    // A second answer for the same function replaces the first, which lets a test change the
    // firmware's behaviour between calls.
    void answer(uint32_t function, std::function<uint32_t(const uint32_t *)> f) {
        fw.services[function] = std::move(f);
    }
    // `count` may be at most 8. Only the words that belong to the call's own arguments should be
    // asked for, as the hook is handed eight whatever the function takes.
    std::vector<uint32_t> words_of_last(unsigned count) const {
        EXPECT_FALSE(fw.calls.empty());
        if (fw.calls.empty())
            return {};
        const auto &w = fw.calls.back().words;
        return std::vector<uint32_t>(w.begin(), w.begin() + count);
    }
};

TEST_F(efi_call32, arguments_go_as_words_and_uint64_as_two_low_half_first) {
    auto *address = fw.arena.make<efi_u64>();
    auto *name = fw.arena.make<std::array<efi_char16, 4>>();
    auto *data = fw.arena.make<uint64_t>();
    auto *guid = fw.arena.make<efi_guid>();
    // The in-value of an EFI_PHYSICAL_ADDRESS slot is 64 bits in both forms
    // and must not lose its upper half.
    *address = 0x00000001fffff000ull;
    for (uint32_t f : {FN_ALLOCATE_PAGES, FN_FREE_PAGES, FN_SET_VARIABLE, FN_SET_MEMORY_ATTRIBUTES})
        answer(f, [](const uint32_t *) { return 0u; });

    auto *attr = fw.arena.make<efi_memory_attribute_t<efi_form32>>();
    attr->set_memory_attributes = FN_SET_MEMORY_ATTRIBUTES;

    // An address passed by value takes two words: 0x123456789000 becomes 0x56789000, then 0x1234.
    // Pointers, page counts and sizes take one, as they are 4 bytes wide on this firmware.
    // AllocatePages therefore has one word for its address slot, where FreePages needs two for the
    // address itself.
    const struct {
        const char *what;
        std::function<void()> call;
        std::vector<uint32_t> words;
    } cases[] = {
        {"FreePages", [] { efi_bs_free_pages(0x123456789000ull, 7); }, {0x56789000u, 0x1234u, 7u}},
        {"AllocatePages",
         [&] { efi_bs_allocate_pages(EFI_ALLOCATE_MAX_ADDRESS, EFI_LOADER_DATA, 3, address); },
         {1u, 2u, 3u, word_of(address)}},
        {"SetVariable",
         [&] { efi_rt_set_variable(name->data(), guid, 7, 8, data); },
         {word_of(name), word_of(guid), 7u, 8u, word_of(data)}},
        {"SetMemoryAttributes",
         [&] {
             // The protocol is passed as its own first argument. With three 64-bit values after
             // it, the call comes to 1 + 3 * 2 = 7 words, and small values such as 0x200000 still
             // send a zero upper word.
             efi_call<efi_memory_attribute_t>(
                 attr, [](const auto &t) { return t.set_memory_attributes; },
                 static_cast<void *>(attr), 0x1122334455667788ull, 0x200000ull, 0x4000ull);
         },
         {word_of(attr), 0x55667788u, 0x11223344u, 0x200000u, 0u, 0x4000u, 0u}},
    };
    for (const auto &c : cases) {
        c.call();
        EXPECT_EQ(words_of_last(c.words.size()), c.words) << c.what;
    }
    // The slot is an EFI_PHYSICAL_ADDRESS, 8 bytes on either firmware, so nothing in it may be
    // cleared before or after the call.
    EXPECT_EQ(*address, 0x00000001fffff000ull);
}

TEST_F(efi_call32, out_slots_lose_their_upper_half_before_the_firmware_writes_the_lower) {
    auto *map_size = fw.arena.make<efi_uintn>();
    auto *map = fw.arena.make<std::array<uint8_t, 64>>();
    auto *key = fw.arena.make<efi_uintn>();
    auto *desc_size = fw.arena.make<efi_uintn>();
    auto *desc_ver = fw.arena.make<uint32_t>();
    auto *interface = fw.arena.make<void *>();
    *map_size = 0xaaaaaaaa00000040ull;
    *key = *desc_size = 0xaaaaaaaabbbbbbbbull;
    *interface = reinterpret_cast<void *>(0xaaaaaaaabbbbbbbbull);

    std::vector<uint64_t> seen;
    answer(FN_GET_MEMORY_MAP, [&](const uint32_t *w) {
        // Read as 64 bits to see the state before the firmware writes: the upper half must be gone
        // already, while the lower half, the buffer size 0x40 among others, must have survived.
        seen = {*at<uint64_t>(w[0]), *at<uint64_t>(w[2]), *at<uint64_t>(w[3])};
        *at<uint32_t>(w[0]) = 0x30; // the firmware's UINTN is 4 bytes
        *at<uint32_t>(w[2]) = 0x1234;
        *at<uint32_t>(w[3]) = 0x28;
        *at<uint32_t>(w[4]) = 1;
        return 0u;
    });
    EXPECT_EQ(efi_bs_get_memory_map(map_size, map, key, desc_size, desc_ver), EFI_SUCCESS);
    EXPECT_EQ(seen, (std::vector<uint64_t>{0x40, 0xbbbbbbbb, 0xbbbbbbbb}));
    // The firmware wrote only the low 4 bytes. Had the upper half been left in place, the size
    // would read 0xaaaaaaaa00000030.
    EXPECT_EQ(*map_size, 0x30u);
    EXPECT_EQ(*key, 0x1234u);
    EXPECT_EQ(*desc_size, 0x28u);

    answer(FN_HANDLE_PROTOCOL, [&](const uint32_t *w) {
        *at<uint32_t>(w[2]) = 0x00c0ffee;
        return 0u;
    });
    EXPECT_EQ(efi_bs_handle_protocol(reinterpret_cast<efi_handle>(0x77),
                                     &EFI_LOADED_IMAGE_PROTOCOL_GUID, interface),
              EFI_SUCCESS);
    // The same rule for a pointer slot: a 4-byte write must give a complete 64-bit pointer.
    EXPECT_EQ(*interface, reinterpret_cast<void *>(0x00c0ffee));
    EXPECT_EQ(words_of_last(1), std::vector<uint32_t>{0x77u});
}

TEST_F(efi_call32, the_32_bit_status_comes_back_widened) {
    auto *map_size = fw.arena.make<efi_uintn>();
    auto *key = fw.arena.make<efi_uintn>();
    auto *desc_size = fw.arena.make<efi_uintn>();
    auto *desc_ver = fw.arena.make<uint32_t>();
    // The error bit moves from bit 31 to bit 63, so 0x80000005 becomes 0x8000000000000005. Status
    // 4 is a warning without that bit and stays as it is.
    for (auto [fw_status, stub_status] :
         {std::pair<uint32_t, efi_status>{0x80000005u, EFI_BUFFER_TOO_SMALL},
          {0x8000000eu, EFI_NOT_FOUND},
          {0u, EFI_SUCCESS},
          {4u, 4u}}) {
        answer(FN_GET_MEMORY_MAP, [s = fw_status](const uint32_t *) { return s; });
        EXPECT_EQ(efi_bs_get_memory_map(map_size, nullptr, key, desc_size, desc_ver), stub_status)
            << std::hex << fw_status;
    }
}

// --- initrd loading ---
TEST_F(efi_call32, a_returned_pointer_is_not_widened_like_a_status) {
    constexpr uint32_t FN_TEXT_TO_PATH = 0x2000;
    auto *proto = fw.arena.make<efi_device_path_from_text_t<efi_form32>>();
    proto->convert_text_to_device_path = FN_TEXT_TO_PATH;
    // Bit 31 is set on purpose: taken for a status, this address would come back as
    // 0x8000000000001000.
    answer(FN_TEXT_TO_PATH, [](const uint32_t *) { return 0x80001000u; });
    const efi_char16 text[] = {'a', 0};
    void *path = efi_call<efi_device_path_from_text_t>(
        proto, [](const auto &t) { return t.convert_text_to_device_path; }, text);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(path), 0x80001000u);
}
// --- end initrd loading ---

TEST_F(efi_call32, exit_gets_the_narrowed_status) {
    // Throwing stands in for not returning. The status is a UINTN and goes as one word, so the
    // error bit has to move down from bit 63 to bit 31.
    answer(FN_EXIT, [](const uint32_t *w) -> uint32_t { throw firmware_exit32{w[0], w[1]}; });
    try {
        exit_to_firmware(reinterpret_cast<efi_handle>(0x5000), EFI_INVALID_PARAMETER);
        FAIL() << "exit_to_firmware returned";
    } catch (const firmware_exit32 &e) {
        EXPECT_EQ(e.handle, 0x5000u);
        EXPECT_EQ(e.status, 0x80000002u);
    }
    // Data size and exit data: 0 and null.
    EXPECT_EQ(words_of_last(4), (std::vector<uint32_t>{0x5000u, 0x80000002u, 0u, 0u}));
}

// Everything handed to 32-bit firmware must lie below 4 GiB: a higher limit
// is lowered to 0xffffffff before the page-boundary rounding.
TEST_F(efi_call32, page_allocations_stay_below_4_gib) {
    // A limit is rounded down to the last byte before a page boundary, so 0x80000ffe asks for
    // 0x7fffffff. The order matters for 0x2000000ffe: rounded first it would give 0x1fffffffff,
    // and lowered first it gives 0xffffffff.
    struct {
        uint64_t max, requested;
    } const cases[] = {
        {~0ull, 0xffffffff},      {0x100000000ull, 0xffffffff}, {0x2000000ffeull, 0xffffffff},
        {0xffffffff, 0xffffffff}, {0x80000ffe, 0x7fffffff},
    };
    for (const auto &c : cases) {
        uint64_t requested = 0;
        answer(FN_ALLOCATE_PAGES, [&](const uint32_t *w) {
            // The limit travels in the same 64-bit slot that returns the address, so it has to be
            // read before the slot is overwritten.
            requested = *at<uint64_t>(w[3]);
            *at<uint64_t>(w[3]) = 0x1000;
            return 0u;
        });
        uint64_t address = 0;
        // The word for the address slot points at a local of the stub, which the service above can
        // follow only if the stack lies below 4 GiB.
        on_low_stack([&] { EXPECT_EQ(allocate_pages_below(4096, &address, c.max), EFI_SUCCESS); });
        EXPECT_EQ(requested, c.requested) << std::hex << c.max;
        EXPECT_EQ(address, 0x1000u);
    }
}

TEST_F(efi_call32, tables_are_read_in_their_32_bit_form) {
    // Configuration table entries of 20 bytes: the third entry's GUID lies
    // where a 24-byte stride would read garbage.
    auto *entries = fw.arena.make<std::array<efi_config_table_t<efi_form32>, 3>>();
    const efi_guid wanted = DXE_SERVICES_TABLE_GUID;
    (*entries)[0] = {EFI_LOADED_IMAGE_PROTOCOL_GUID, 0x1000};
    (*entries)[1] = {EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, 0x2000};
    (*entries)[2] = {wanted, 0x3000};
    fw.systab->nr_tables = 3;
    fw.systab->tables = word_of(entries);
    EXPECT_EQ(find_config_table(wanted), reinterpret_cast<void *>(0x3000));
    // The third entry is still in memory, but the count must end the search before it.
    fw.systab->nr_tables = 2;
    EXPECT_EQ(find_config_table(wanted), nullptr);

    auto *vendor = fw.arena.make<std::array<efi_char16, 8>>();
    fw.systab->fw_vendor = word_of(vendor);
    EXPECT_EQ(efi_systab_fw_vendor(), vendor->data());
    EXPECT_EQ(efi_systab_revision(), 0x20046u);

    auto *image = fw.arena.make<efi_loaded_image_t<efi_form32>>();
    // Compared as a number and not followed, so it need not be the address of a real option text.
    image->load_options = 0x4400;
    image->load_options_size = 12;
    EXPECT_EQ(efi_loaded_image_options(image), 0x4400u);
    EXPECT_EQ(efi_loaded_image_options_size(image), 12u);

    // ConOut's OutputString gets the protocol itself as its first word.
    auto *text = fw.arena.make<std::array<efi_char16, 4>>();
    answer(FN_OUTPUT_STRING, [](const uint32_t *) { return 0u; });
    EXPECT_EQ(efi_con_out_output_string(text->data()), EFI_SUCCESS);
    EXPECT_EQ(words_of_last(2), (std::vector<uint32_t>{word_of(fw.con_out), word_of(text)}));
}

} // namespace
