// Applying RELATIVE fix-ups for a base, and again after the image moves.
#include "loader/self_reloc.h"

#include "image/image_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" uint64_t self_reloc_applied_base;

namespace {

constexpr uint64_t R_X86_64_64_TYPE = 1;

// A small "image" holding three pointer fields at link offsets 0x10, 0x18
// and 0x40, whose addends point at offsets 0x100, 0x0 and 0x1f8.
struct fixture {
    std::vector<uint8_t> image = std::vector<uint8_t>(0x200, 0);
    std::vector<elf64_rela_entry> table = {
        {0x10, R_X86_64_RELATIVE_TYPE, 0x100},
        {0x18, R_X86_64_RELATIVE_TYPE, 0x0},
        {0x40, R_X86_64_RELATIVE_TYPE, 0x1f8},
    };
    fixture() {
        for (const elf64_rela_entry &r : table)
            std::memcpy(&image[r.r_offset], &r.r_addend, 8); // as the linker stores them
    }
    uint64_t base() const { return reinterpret_cast<uint64_t>(image.data()); }
    uint64_t field(uint64_t off) const {
        uint64_t v;
        std::memcpy(&v, &image[off], 8);
        return v;
    }
    int apply(uint64_t at, uint64_t *applied) {
        return apply_relative_relocations(table.data(), table.data() + table.size(), at, applied);
    }
};

TEST(SelfReloc, FirstApplicationAddsTheRunBase) {
    fixture f;
    uint64_t applied = 0;
    EXPECT_EQ(f.apply(f.base(), &applied), 0);
    EXPECT_EQ(applied, f.base());
    EXPECT_EQ(f.field(0x10), f.base() + 0x100);
    EXPECT_EQ(f.field(0x18), f.base());
    EXPECT_EQ(f.field(0x40), f.base() + 0x1f8);
}

TEST(SelfReloc, ReapplyingAtTheSameBaseChangesNothing) {
    fixture f;
    uint64_t applied = 0;
    f.apply(f.base(), &applied);
    std::vector<uint8_t> before = f.image;
    EXPECT_EQ(f.apply(f.base(), &applied), 0);
    EXPECT_EQ(f.image, before);
}

TEST(SelfReloc, AfterAMoveFieldsFollowTheCopy) {
    fixture f;
    uint64_t applied = 0;
    f.apply(f.base(), &applied);
    // Copy the relocated image (and its remembered base) elsewhere, as the
    // start-up code does, and apply again there.
    std::vector<uint8_t> copy = f.image;
    uint64_t copy_base = reinterpret_cast<uint64_t>(copy.data());
    uint64_t copy_applied = applied;
    f.image.swap(copy);
    EXPECT_EQ(f.apply(copy_base, &copy_applied), 0);
    EXPECT_EQ(copy_applied, copy_base);
    EXPECT_EQ(f.field(0x10), copy_base + 0x100);
    EXPECT_EQ(f.field(0x40), copy_base + 0x1f8);
}

TEST(SelfReloc, OtherTypesAreReportedAndLeftAlone) {
    fixture f;
    f.table[1].r_info = R_X86_64_64_TYPE;
    uint64_t applied = 0;
    EXPECT_EQ(f.apply(f.base(), &applied), -22);
    EXPECT_EQ(f.field(0x18), 0u);
    EXPECT_EQ(f.field(0x10), f.base() + 0x100);
}

// self_relocate() on the image's own table (self_reloc_image_fixture.S
// gives it one field): applied for the address the code runs at, first from
// the link's values, then in a moved copy whose fields and remembered base
// are still those of the old address.
TEST(SelfReloc, TheImagesOwnTableFollowsTheRunAddress) {
    const uint64_t base = reinterpret_cast<uint64_t>(_head);
    auto field = [] {
        uint64_t v;
        std::memcpy(&v, _head + 8, 8);
        return v;
    };
    ASSERT_EQ(field(), 0x20u);
    ASSERT_EQ(self_reloc_applied_base, 0u);
    EXPECT_EQ(self_relocate(), 0);
    EXPECT_EQ(field(), base + 0x20);
    EXPECT_EQ(self_reloc_applied_base, base);

    const uint64_t old_base = base - 0x200000;
    const uint64_t moved = old_base + 0x20;
    std::memcpy(_head + 8, &moved, 8);
    self_reloc_applied_base = old_base;
    EXPECT_EQ(self_relocate(), 0);
    EXPECT_EQ(field(), base + 0x20);
    EXPECT_EQ(self_reloc_applied_base, base);
}

} // namespace
