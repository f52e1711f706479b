// Each relocation kind the loader applies, within its range and past it.
#include "loader/relocate.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// Applies one relocation per row to a zeroed field, then compares the bytes written with the
// expected value, or checks that a refusal wrote none. Limits are tested in pairs: for the
// unsigned 32-bit kind, 0xfffffff0 + 0xf just fits and 0xfffffff0 + 0x10 does not.
TEST(relocate, writes_each_kind_within_its_range_and_refuses_the_rest) {
    // The address being patched. PC-relative kinds store S + A - P: 0x40000000 - 4 - 0x40001000 is
    // -0x1004, written as 0xffffeffc.
    const uint64_t P = 0x40001000;
    struct row {
        const char *what;
        uint32_t type;
        uint64_t S;
        int64_t A;
        // False both for values out of range and for kinds that are refused whatever the value,
        // such as NONE.
        bool ok;
        uint64_t written; // the field's bytes, zero-extended
    } rows[] = {
        {"64", R_X86_64_64, 0x1122334455667788, 8, true, 0x1122334455667790},
        {"32 at its top", R_X86_64_32, 0xfffffff0, 0xf, true, 0xffffffff},
        {"32 past its top", R_X86_64_32, 0xfffffff0, 0x10, false, 0},
        {"32 below zero", R_X86_64_32, 0x10, -0x11, false, 0},
        {"32S at its top", R_X86_64_32S, 0x7ffffff0, 0xf, true, 0x7fffffff},
        {"32S past its top", R_X86_64_32S, 0x7ffffff0, 0x10, false, 0},
        {"32S, top 2 GiB", R_X86_64_32S, 0xffffffff80000000, 0, true, 0x80000000},
        {"32S below the top 2 GiB", R_X86_64_32S, 0xffffffff7fffffff, 0, false, 0},
        {"PC32 backwards", R_X86_64_PC32, 0x40000000, -4, true, 0xffffeffc},
        {"PC32 furthest back", R_X86_64_PC32, P - 0x80000000 + 4, -4, true, 0x80000000},
        {"PC32 too far on", R_X86_64_PC32, P + 0x80000004, -4, false, 0},
        {"PLT32 to a call target", R_X86_64_PLT32, P + 0x104, -4, true, 0x100},
        {"PLT32 too far back", R_X86_64_PLT32, P - 0x80000001 + 4, -4, false, 0},
        {"GOTPCREL", R_X86_64_GOTPCREL, 0x1000, 0, false, 0},
        {"NONE", R_X86_64_NONE, 0, 0, false, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        uint8_t field[8] = {};
        std::string error;
        int err = apply_relocation(r.type, field, P, r.S, r.A, error);
        if (!r.ok) {
            EXPECT_EQ(err, -ENOEXEC);
            EXPECT_FALSE(error.empty());
            // The range check has to come before the write, so a refused field keeps its zeros.
            EXPECT_EQ(std::memcmp(field, "\0\0\0\0\0\0\0\0", 8), 0) << "written on failure";
            continue;
        }
        EXPECT_EQ(err, 0) << error;
        uint64_t v = 0;
        // Four-byte kinds leave the upper half of v zero, so 0xffffffff80000000 reads back as
        // 0x80000000.
        std::memcpy(&v, field, r.type == R_X86_64_64 ? 8 : 4);
        EXPECT_EQ(v, r.written);
    }
}

} // namespace
