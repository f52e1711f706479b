// The init_size rule: the computed value meets every condition, is the
// smallest page multiple that does, and each condition is checked.
#include "tools/init_size_rule.h"

#include "tests/unit/tools/joined_messages.h"

#include <gtest/gtest.h>

namespace {

// Inputs shaped so that each condition in turn is the one that decides.
const struct {
    const char *deciding;
    // The values are, in order, image size, payload offset, payload length, decompressed size,
    // core memory size, core relocation bound and decompression margin. In the last row, for
    // example, the image size 0x4000000 exceeds all the others.
    init_size_inputs in;
} cases[] = {
    {"core memory size", {0xbd6000, 0x2cc, 0xb38d6a, 0x36f8b8c, 0x8000000, 0x2724000, 0x20000}},
    {"in-place margin", {0xbd6000, 0x2cc, 0xb38d6a, 0x36f8b8c, 0x2c30000, 0x2724000, 0x574a6}},
    {"relocation bound", {0xc3000, 0x204, 0x38c39, 0x44016c, 0x340000, 0x900000, 0x20000}},
    {"image size", {0x4000000, 0x204, 0x1000, 0x2000, 0x1000, 0x1000, 0x100}},
};

TEST(InitSizeRule, ComputedValueIsSoundAndMinimal) {
    for (const auto &c : cases) {
        uint64_t size = compute_init_size(c.in);
        EXPECT_EQ(size % INIT_SIZE_ALIGN, 0u) << c.deciding;
        EXPECT_TRUE(check_init_size(c.in, size).empty()) << c.deciding << ":\n"
                                                         << joined(check_init_size(c.in, size));
        // One page less is still a page multiple, so the complaint must come from one of the size
        // conditions. That makes the computed value the smallest possible.
        EXPECT_FALSE(check_init_size(c.in, size - INIT_SIZE_ALIGN).empty()) << c.deciding;
    }
}

TEST(InitSizeRule, EachConditionIsReported) {
    const init_size_inputs in{0xbd6000, 0x2cc, 0xb38d6a, 0x36f8b8c, 0x2c30000, 0x2724000, 0x574a6};
    // The valid size for the unchanged inputs. Most rows below keep it and raise one input beyond
    // what it can cover.
    const uint64_t good = compute_init_size(in);
    // The first two rows spoil the size itself: good + 8 is off the page grid, and 0xbd5000 is one
    // page short of the image's 0xbd6000. The overrun row sets the margin to 0 so that the larger
    // decompressed size is not masked by it.
    const struct {
        init_size_inputs in;
        uint64_t init_size;
        const char *expected;
    } bad[] = {
        {in, good + 8, "multiple of 4 KiB"},
        {in, in.image_size - INIT_SIZE_ALIGN, "smaller than the image"},
        {{in.image_size, in.payload_offset, in.payload_length, in.decompressed_size, good + 0x1000,
          in.core_reloc_bound, in.decompression_margin},
         good,
         "memory size"},
        {{in.image_size, in.payload_offset, in.payload_length, in.decompressed_size + 0x100000,
          in.core_mem_size, in.core_reloc_bound, 0},
         good,
         "overrun the code"},
        {{in.image_size, in.payload_offset, in.payload_length, in.decompressed_size,
          in.core_mem_size, in.core_reloc_bound, in.decompression_margin + 0x100000},
         good,
         "overtake unread payload"},
        {{in.image_size, in.payload_offset, in.payload_length, in.decompressed_size,
          in.core_mem_size, in.decompressed_size + 0x100000, in.decompression_margin},
         good,
         "overwrite the running loader"},
    };
    // A changed input may break several conditions at once, so the expected message only has to be
    // among those reported.
    for (const auto &b : bad)
        EXPECT_NE(joined(check_init_size(b.in, b.init_size)).find(b.expected), std::string::npos)
            << b.expected << " not in:\n"
            << joined(check_init_size(b.in, b.init_size));
}

} // namespace
