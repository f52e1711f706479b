// The start-up code's execute-disable repair (loader/execute_disable.inc),
// run on the host through tests/unit/loader/execute_disable_harness.S with
// a scripted processor in place of CPUID, RDMSR and WRMSR.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

// MSR_MISC_ENABLE is the register in which bit 34 switches execute-disable off.
constexpr uint32_t MSR_MISC_ENABLE = 0x1a0;
constexpr uint64_t XD_DISABLE = 1ull << 34;
constexpr uint32_t GENU = 0x756e6547, INEI = 0x49656e69, NTEL = 0x6c65746e;
constexpr uint32_t AUTH = 0x68747541, ENTI = 0x69746e65, CAMD = 0x444d4163;

// The scripted processor and the log of what was asked of it. They are globals because the C
// callbacks below take no context argument.
uint32_t leaf1_eax;
std::map<uint32_t, uint64_t> msrs;
std::vector<uint32_t> leaves_read, msrs_read;
std::vector<std::pair<uint32_t, uint64_t>> msrs_written;

} // namespace

extern "C" {
// Takes the vendor words in the order EBX, EDX, ECX, the same as xd_case::vendor.
void run_enable_execute_disable(uint32_t ebx, uint32_t edx, uint32_t ecx);

void fake_cpuid_leaf(uint32_t leaf, uint32_t out[4]) {
    leaves_read.push_back(leaf);
    out[0] = leaf == 1 ? leaf1_eax : 0;
    out[1] = out[2] = out[3] = 0xdeadbeef; // leaf 1's other words are not read
}
uint64_t fake_rdmsr(uint32_t msr) {
    msrs_read.push_back(msr);
    // An MSR that is not scripted reads as 0 and is added to the map.
    return msrs[msr];
}
void fake_wrmsr(uint32_t msr, uint64_t value) {
    msrs_written.push_back({msr, value});
    msrs[msr] = value;
}
}

namespace {

struct xd_case {
    const char *what;
    uint32_t vendor[3]; // EBX, EDX, ECX
    uint32_t leaf1_eax;
    uint64_t misc_enable;
    bool reads_msr;
    bool writes_msr;
};

// The MSR is read from family 6 model 0xd upwards and for any higher family. The extended model
// counts: 0x306a9 has model 0xa and extended model 3, giving 0x3a, whereas 0x06c0 is model 0xc and
// stays one short. Family 5 is left out even with model 0xd.
const xd_case cases[] = {
    {"family 6 model 0xd", {GENU, INEI, NTEL}, 0x06d0, XD_DISABLE | 1, true, true},
    {"family 6 model 0xc", {GENU, INEI, NTEL}, 0x06c0, XD_DISABLE, false, false},
    {"family 6 extended model 0x3a", {GENU, INEI, NTEL}, 0x306a9, XD_DISABLE, true, true},
    {"family 0xf", {GENU, INEI, NTEL}, 0x0f41, XD_DISABLE, true, true},
    {"extended family above 6", {GENU, INEI, NTEL}, 0x00100f00, XD_DISABLE, true, true},
    {"family 5", {GENU, INEI, NTEL}, 0x05d0, XD_DISABLE, false, false},
    {"bit already clear: read, not written", {GENU, INEI, NTEL}, 0x06f0, 0x1, true, false},
    {"another vendor", {AUTH, ENTI, CAMD}, 0x0f41, XD_DISABLE, false, false},
    {"an Intel-looking vendor with one word off",
     {GENU, INEI, CAMD},
     0x06f0,
     XD_DISABLE,
     false,
     false},
};

TEST(ExecuteDisable, IntelFamily6Model0xdOnGetsItBack) {
    for (const xd_case &c : cases) {
        SCOPED_TRACE(c.what);
        leaf1_eax = c.leaf1_eax;
        // Replaces the whole map, so a value written in one case cannot reach the next.
        msrs = {{MSR_MISC_ENABLE, c.misc_enable}};
        leaves_read.clear();
        msrs_read.clear();
        msrs_written.clear();
        run_enable_execute_disable(c.vendor[0], c.vendor[1], c.vendor[2]);
        EXPECT_EQ(msrs_read,
                  c.reads_msr ? std::vector<uint32_t>{MSR_MISC_ENABLE} : std::vector<uint32_t>{});
        if (c.writes_msr) {
            ASSERT_EQ(msrs_written.size(), 1u);
            EXPECT_EQ(msrs_written[0].first, MSR_MISC_ENABLE);
            // Only bit 34 may change. In the first case bit 0 is set as well and has to survive
            // the write.
            EXPECT_EQ(msrs_written[0].second, c.misc_enable & ~XD_DISABLE);
        } else {
            EXPECT_TRUE(msrs_written.empty());
        }
        // All three words must match. Otherwise even leaf 1 must not be read, as the signature
        // rules apply to this vendor only.
        bool intel = c.vendor[0] == GENU && c.vendor[1] == INEI && c.vendor[2] == NTEL;
        EXPECT_EQ(leaves_read, intel ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
    }
}

} // namespace
