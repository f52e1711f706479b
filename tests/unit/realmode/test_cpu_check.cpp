// The processor check: required level and features, the vendor repairs,
// and the messages that name what is missing.
#include "realmode/cpu_check.h"

#include "realmode/cpu_flags.h"
#include "tests/unit/realmode/realmode_test.h"

#include <string>

namespace {

// Scripts a complete 64-bit processor, takes features away and checks what the processor check
// returns, prints and writes to MSRs. The fixtures reset the state before each test, and a test
// that runs the check on a second processor calls SetUp() again in between. Repair cases use the
// MSR write hook to make a CPUID bit appear once the right value is written. The refusals come
// from a table whose functions script the processor inside the test body.
class cpu_check : public realmode_test {};

TEST_F(cpu_check, qemu64_passes) {
    fake_cpu_64bit("AuthenticAMD", 0xf);
    int level = 0, req = 0;
    // Starts out non-null, so the null expected below proves that the check wrote to it.
    const uint32_t *missing = rm_cpu_missing;
    EXPECT_EQ(rm_check_cpu(&level, &req, &missing), 0);
    EXPECT_EQ(level, 64);
    EXPECT_EQ(req, 64);
    EXPECT_EQ(missing, nullptr);

    SetUp(); // the check runs once per boot
    fake_cpu_64bit("AuthenticAMD", 0xf);
    EXPECT_EQ(rm_validate_cpu(), 0);
    EXPECT_EQ(tty_text(), "");
}

// A working x87 whose CPUID leaf 1 does not report it: the probe's bit
// counts, in the first read and in the repair's re-read of word 0.
TEST_F(cpu_check, a_probed_fpu_counts_without_its_cpuid_bit) {
    fake_cpu_64bit("AuthenticAMD", 0xf);
    fake_cpu().cpuid[1].edx &= ~1u;
    EXPECT_EQ(rm_validate_cpu(), 0);
    EXPECT_EQ(tty_text(), "");

    SetUp();
    fake_cpu_64bit("AuthenticAMD", 0xf);
    // Bits 25 and 26 of leaf 1 EDX are SSE and SSE2.
    uint32_t sse = (1u << 25) | (1u << 26);
    fake_cpu().cpuid[1].edx &= ~(sse | 1u);
    fake_cpu().msr[0xc0010015] = 0x8000;
    // The hook gives back only the SSE bits, so CPUID still lacks the x87 bit when word 0 is read
    // again.
    fake_cpu().on_msr_write = [sse](uint32_t msr, uint64_t v) {
        if (msr == 0xc0010015 && !(v & 0x8000))
            fake_cpu().cpuid[1].edx |= sse;
    };
    EXPECT_EQ(rm_validate_cpu(), 0);
    EXPECT_EQ(tty_text(), "");
}

TEST_F(cpu_check, null_outputs_are_allowed) {
    fake_cpu_64bit();
    EXPECT_EQ(rm_check_cpu(nullptr, nullptr, nullptr), 0);
}

// One processor that must be refused: what becomes the test's name, cpu scripts the fake, and
// message is the entire expected teletype output.
struct refusal_case {
    const char *what;
    std::function<void()> cpu;
    const char *message;
};

const refusal_case refusals[] = {
    {"qemu64 without long mode (family 15)",
     [] {
         // Family 15 without long mode is still expected to be named i686.
         fake_cpu_64bit("AuthenticAMD", 0xf);
         fake_cpu().cpuid[0x80000001].edx &= ~(1u << 29);
     },
     "This kernel requires an x86-64 CPU, but only detected an i686 CPU.\n"},
    {"32-bit family 6 with every word-0 bit",
     [] {
         fake_cpu_64bit("GenuineIntel", 6);
         fake_cpu().cpuid[0x80000001].edx = 0;
     },
     "This kernel requires an x86-64 CPU, but only detected an i686 CPU.\n"},
    {"486 with CPUID",
     [] {
         fake_cpu_64bit("GenuineIntel", 4);
         fake_cpu().cpuid[1].edx = 0x3;
         // Leaf 0x80000001 still reports long mode in the map, so this case also depends on the
         // check heeding the highest extended leaf given here.
         fake_cpu().cpuid[0x80000000].eax = 0;
     },
     "This kernel requires an x86-64 CPU, but only detected an i486 CPU.\n"},
    {"no CPUID, AC toggles", [] { fake_cpu().changeable_eflags = 1u << 18; },
     "This kernel requires an x86-64 CPU, but only detected an i486 CPU.\n"},
    {"no CPUID, no AC", [] { fake_cpu().changeable_eflags = 0; },
     "This kernel requires an x86-64 CPU, but only detected an i386 CPU.\n"},
    {"long mode without sse2",
     [] {
         fake_cpu_64bit("GenuineIntel", 6);
         // Long mode stays set, so the message names the feature and not the processor level.
         fake_cpu().cpuid[1].edx &= ~(1u << 26);
     },
     "This kernel requires the following features not present on the CPU:\nsse2 \n"},
    {"long mode without pae, cmov and fpu",
     [] {
         fake_cpu_64bit("GenuineIntel", 6);
         fake_cpu().cpuid[1].edx &= ~((1u << 6) | (1u << 15) | 1u);
         // The probe has to fail as well, since a working x87 counts even without its CPUID bit.
         fake_cpu().fpu = false;
     },
     "This kernel requires the following features not present on the CPU:\nfpu pae cmov \n"},
};

class cpu_refusal : public realmode_test, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(cpu_refusal, names_what_is_wrong) {
    // Runs after SetUp(), whose reset would wipe anything scripted earlier.
    GetParam().cpu();
    EXPECT_EQ(rm_validate_cpu(), -1);
    EXPECT_EQ(tty_text(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(rm_validate_cpu, cpu_refusal, ::testing::ValuesIn(refusals),
                         [](const auto &info) {
                             // Google Test accepts only letters, digits and underscores here, and
                             // names must be unique: "486 with CPUID" becomes 486_with_CPUID.
                             // Descriptions must therefore still differ after the replacement.
                             std::string s = info.param.what;
                             for (char &c : s)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return s;
                         });

TEST_F(cpu_check, several_missing_bits_in_bit_order) {
    fake_cpu_64bit("GenuineIntel", 6);
    // Bit 24 is fxsr and bit 8 is cx8; the lower bit is printed first.
    fake_cpu().cpuid[1].edx &= ~((1u << 24) | (1u << 8));
    EXPECT_EQ(rm_validate_cpu(), -1);
    EXPECT_EQ(tty_text(),
              "This kernel requires the following features not present on the CPU:\ncx8 fxsr \n");
}

TEST_F(cpu_check, amd_sse_switched_off_is_repaired) {
    fake_cpu_64bit("AuthenticAMD", 0xf);
    uint32_t sse = (1u << 25) | (1u << 26);
    fake_cpu().cpuid[1].edx &= ~sse;
    // Bit 15 is the switch that hides SSE in this model. The extra 0x10 must survive the repair:
    // 0x8010 becomes 0x10.
    fake_cpu().msr[0xc0010015] = 0x8000 | 0x10;
    fake_cpu().on_msr_write = [sse](uint32_t msr, uint64_t v) {
        if (msr == 0xc0010015 && !(v & 0x8000))
            fake_cpu().cpuid[1].edx |= sse;
    };
    int level = 0;
    EXPECT_EQ(rm_check_cpu(&level, nullptr, nullptr), 0);
    EXPECT_EQ(level, 64);
    EXPECT_EQ(fake_cpu().msr[0xc0010015], 0x10u);
}

TEST_F(cpu_check, amd_repair_only_for_sse) {
    fake_cpu_64bit("AuthenticAMD", 0xf);
    // PAE, bit 6, is missing along with SSE. The SSE repair could not bring it back, so no MSR may
    // be written.
    fake_cpu().cpuid[1].edx &= ~((1u << 25) | (1u << 6));
    EXPECT_EQ(rm_check_cpu(nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(fake_cpu().msr_writes.empty());
}

TEST_F(cpu_check, centaur_cx8_repair) {
    fake_cpu_64bit("CentaurHauls", 6);
    fake_cpu().cpuid[1].edx &= ~(1u << 8);
    // The repair has to add bits 1 and 7 and keep what was there: 0x100 | 0x82 is 0x182. No hook
    // restores the CPUID bit here, so success does not depend on CPUID showing cx8 afterwards.
    fake_cpu().msr[0x1107] = 0x100;
    EXPECT_EQ(rm_check_cpu(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fake_cpu().msr[0x1107], 0x182u);

    // Before model 6 nothing is tried.
    SetUp();
    fake_cpu_64bit("CentaurHauls", 6);
    // 0x650 is family 6, model 5, one below the first model that gets the repair.
    fake_cpu().cpuid[1].eax = 0x650;
    fake_cpu().cpuid[1].edx &= ~(1u << 8);
    EXPECT_EQ(rm_check_cpu(nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(fake_cpu().msr_writes.empty());
}

TEST_F(cpu_check, transmeta_rereads_with_the_msr_opened_and_restores_it) {
    fake_cpu_64bit("GenuineTMx86", 6);
    uint32_t full = fake_cpu().cpuid[1].edx;
    fake_cpu().cpuid[1].edx &= ~(1u << 15);
    fake_cpu().msr[0x80860004] = 0x0000000500000123ull;
    // Bit 15, cmov, shows only while the low half of the MSR is all ones. The check therefore has
    // to read CPUID between its two writes, because the second one hides the bit again.
    fake_cpu().on_msr_write = [full](uint32_t msr, uint64_t v) {
        if (msr == 0x80860004)
            fake_cpu().cpuid[1].edx = uint32_t(v) == 0xffffffff ? full : full & ~(1u << 15);
    };
    EXPECT_EQ(rm_check_cpu(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(fake_cpu().msr_writes.size(), 2u);
    // Only the low half is opened; the 5 in the high half stays, and the second write puts the
    // whole old value back.
    EXPECT_EQ(fake_cpu().msr_writes[0].second, 0x00000005ffffffffull);
    EXPECT_EQ(fake_cpu().msr_writes[1].second, 0x0000000500000123ull);
}

TEST_F(cpu_check, missing_long_mode_skips_every_repair) {
    fake_cpu_64bit("AuthenticAMD", 0xf);
    fake_cpu().cpuid[0x80000001].edx = 0;
    // A missing SSE bit alone would start the repair for this vendor; with long mode gone as well,
    // the MSRs must stay untouched.
    fake_cpu().cpuid[1].edx &= ~(1u << 25);
    EXPECT_EQ(rm_check_cpu(nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(fake_cpu().msr_writes.empty());
}

} // namespace
