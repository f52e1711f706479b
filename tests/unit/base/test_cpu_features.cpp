// Tests of the once-only feature reader and the loader's feature queries.
#include "base/cpu_features.h"

#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/fakes/fpu_probe_fake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The processor behind the reader's instruction table.
struct probe_cpu {
    // Keyed by leaf alone: the table's cpuid entry ignores the subleaf, so one answer serves them
    // all.
    std::map<uint32_t, cpuid_regs> leaves; // absent leaves answer zeros
    bool has_cpuid = true;
    bool has_fpu = true;
    // Bits 2 and 3 are clear here, so by default the fpu probe has nothing to clear and writes no
    // CR0.
    uint32_t cr0 = 0x00000011;
    std::vector<uint32_t> cr0_writes;
    std::vector<uint32_t> leaves_read;
};
// The lambdas below capture nothing and reach their state through this one object, so a test has
// to assign a fresh probe_cpu before it calls the reader.
probe_cpu cpu;

// The entries are positional: cpuid, the EFLAGS-bit test, the CR0 read, the CR0 write and the fpu
// probe.
const cpu_probe_ops probe_ops = {
    [](uint32_t leaf, uint32_t, cpuid_regs *out) {
        // Logged before the lookup, so reading a leaf that has no script still shows up in
        // leaves_read.
        cpu.leaves_read.push_back(leaf);
        auto it = cpu.leaves.find(leaf);
        *out = it == cpu.leaves.end() ? cpuid_regs{} : it->second;
    },
    [](uint32_t mask) { return mask == (1u << 21) && cpu.has_cpuid; },
    [] { return cpu.cr0; },
    [](uint32_t v) {
        cpu.cr0_writes.push_back(v);
        cpu.cr0 = v;
    },
    [](uint16_t *status, uint16_t *control) {
        // Without an fpu both words stay as the caller left them, as an absent coprocessor stores
        // nothing. The reader can only see the difference if it puts other values there first.
        if (cpu.has_fpu) {
            *status = 0;
            *control = 0x037f;
        }
    },
};

// "GenuineIntel" as EBX, EDX, ECX.
constexpr uint32_t GENU = 0x756e6547, INEI = 0x49656e69, NTEL = 0x6c65746e;
// RDRAND and TSC are bits of leaf 1, while LM belongs to EDX of leaf 0x80000001.
constexpr uint32_t RDRAND_ECX = 1u << 30, TSC_EDX = 1u << 4, LM_EDX = 1u << 29;

struct reader_case {
    const char *name;
    std::map<uint32_t, cpuid_regs> leaves;
    bool has_cpuid, has_fpu;
    // Keyed by word index. The rows show the sources: word 0 is leaf 1 EDX, word 4 leaf 1 ECX,
    // word 16 leaf 7 ECX, words 1 and 6 are EDX and ECX of leaf 0x80000001, and word 8 takes bit 4
    // from EBX bit 31 of leaf 0x8000001f.
    std::map<int, uint32_t> words; // expected nonzero feature words
    // Taken from leaf 1 EAX. 0x000906ea has family 6, model 0xe and extended model 9, giving 0x9e.
    // 0x00a50f00 gives family 0xf, with the extended family 0xa not added in, and model 0x50.
    int32_t level, family, model;
    std::vector<uint32_t> leaves_read;
};

// Leaves 0 and 0x80000000 return the maxima that gate the later reads, and the rows sit on the
// edges of those gates. A maximum of 1 reads leaf 1 but not 7; 0x10000 is rejected for leaf 1 yet
// still admits leaf 7. Likewise 0x80010000 is rejected for leaf 0x80000001 but admits 0x8000001f.
const reader_case reader_cases[] = {
    {"no cpuid keeps only the probed fpu", {}, false, true, {{0, 1}}, 0, 0, 0, {}},
    {"no cpuid and no fpu", {}, false, false, {}, 0, 0, 0, {}},
    {"a 64-bit intel processor",
     {{0, {0xd, GENU, NTEL, INEI}},
      {1, {0x000906ea, 0, 0x7ffafbff | RDRAND_ECX, 0xbfebfbff}},
      {7, {0, 0, 0x40000004, 0}},
      {0x80000000, {0x80000008, 0, 0, 0}},
      {0x80000001, {0, 0, 0x00000121, 0x2c100800 | LM_EDX}}},
     true,
     true,
     {{0, 0xbfebfbff},
      {4, 0x7ffafbff | RDRAND_ECX},
      {16, 0x40000004},
      {1, 0x2c100800 | LM_EDX},
      {6, 0x00000121}},
     6,
     6,
     0x9e,
     {0, 1, 7, 0x80000000, 0x80000001}},
    {"coherent encryption from leaf 0x8000001f",
     {{0, {0x10, 0, 0, 0}},
      {1, {0x00a50f00, 0, 0, TSC_EDX}},
      {0x80000000, {0x80000021, 0, 0, 0}},
      {0x8000001f, {0, 1u << 31, 0, 0}}},
     true,
     true,
     // Leaf 1 lacks the fpu bit; the probe found one, and its bit stays.
     {{0, TSC_EDX | 1}, {8, 1u << 4}},
     0xf,
     0xf,
     0x50,
     {0, 1, 7, 0x80000000, 0x80000001, 0x8000001f}},
    {"leaf 0x8000001f without bit 31",
     {{0x80000000, {0x8000001f, 0, 0, 0}}, {0x8000001f, {0, 0x7fffffff, 0, 0}}},
     true,
     true,
     {{0, 1}},
     0,
     0,
     0,
     {0, 0x80000000, 0x80000001, 0x8000001f}},
    {"family 5 takes no extended model",
     {{0, {1, 0, 0, 0}}, {1, {0x000f0543, 0, 0, 0x1}}},
     true,
     true,
     {{0, 0x1}},
     5,
     5,
     4,
     {0, 1, 0x80000000}},
    {"maximum leaf 0 reads no leaf 1",
     {{0, {0, 0, 0, 0}}, {1, {0x906ea, 0, RDRAND_ECX, 0}}},
     true,
     false,
     {},
     0,
     0,
     0,
     {0, 0x80000000}},
    {"a bogus maximum leaf skips leaf 1 but not leaf 7",
     {{0, {0x10000, 0, 0, 0}}, {1, {0x906ea, 0, RDRAND_ECX, 0}}, {7, {0, 0, 0x5, 0}}},
     true,
     false,
     {{16, 0x5}},
     0,
     0,
     0,
     {0, 7, 0x80000000}},
    {"an extended maximum of 0x80000001 reads that leaf",
     {{0x80000000, {0x80000001, 0, 0, 0}}, {0x80000001, {0, 0, 1, LM_EDX}}},
     true,
     false,
     {{1, LM_EDX}, {6, 1}},
     0,
     0,
     0,
     {0, 0x80000000, 0x80000001}},
    {"a bogus extended maximum skips 0x80000001 but not 0x8000001f",
     {{0x80000000, {0x80010000, 0, 0, 0}},
      {0x80000001, {0, 0, 1, LM_EDX}},
      {0x8000001f, {0, 1u << 31, 0, 0}}},
     true,
     false,
     {{8, 1u << 4}},
     0,
     0,
     0,
     {0, 0x80000000, 0x8000001f}},
};

TEST(read_cpu_features, fills_the_record_from_cpuid) {
    for (const reader_case &c : reader_cases) {
        SCOPED_TRACE(c.name);
        // A whole new processor for each row, or the read log and CR0 of the row before would
        // carry over.
        cpu = probe_cpu{};
        cpu.leaves = c.leaves;
        cpu.has_cpuid = c.has_cpuid;
        cpu.has_fpu = c.has_fpu;
        cpu_feature_record rec{};
        uint32_t vendor[3] = {};
        // Has to start at zero, since a set flag makes the reader return without reading.
        uint8_t once = 0;
        read_cpu_features(probe_ops, &rec, vendor, &once);

        // Walks every word, not just the listed ones, so a bit stored in the wrong word fails too.
        for (int w = 0; w < CPU_FEATURE_WORDS; ++w) {
            auto it = c.words.find(w);
            EXPECT_EQ(rec.flags[w], it == c.words.end() ? 0u : it->second) << "word " << w;
        }
        EXPECT_EQ(rec.level, c.level);
        EXPECT_EQ(rec.family, c.family);
        EXPECT_EQ(rec.model, c.model);
        // Compares whole sequences: an extra, missing, repeated or reordered leaf read fails.
        EXPECT_EQ(cpu.leaves_read, c.leaves_read);
        // Set in the rows without cpuid as well, so an old processor is not probed again either.
        EXPECT_EQ(once, 1);
    }
}

TEST(read_cpu_features, stores_the_vendor_and_runs_once) {
    cpu = probe_cpu{};
    cpu.leaves = {{0, {1, GENU, NTEL, INEI}}, {1, {0x906ea, 0, 0, 1}}};
    cpu_feature_record rec{};
    uint32_t vendor[3] = {};
    uint8_t once = 0;
    read_cpu_features(probe_ops, &rec, vendor, &once);
    // The three words hold the text in EBX, EDX, ECX order with no terminator, hence the explicit
    // length of 12. On a little-endian machine 0x756e6547 lies in memory as "Genu".
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(vendor), 12), "GenuineIntel");

    // If the second call did read leaf 1 again, word 0 would turn from 1 into all ones.
    cpu.leaves[1] = {0, 0, 0, 0xffffffff};
    size_t reads = cpu.leaves_read.size();
    read_cpu_features(probe_ops, &rec, vendor, &once);
    EXPECT_EQ(cpu.leaves_read.size(), reads);
    EXPECT_EQ(rec.flags[0], 1u);
}

// Emulation is CR0 bit 2 and task-switched bit 3, so 0x8000003d & ~0xc = 0x80000031. Rows two and
// three set one of the bits each; the last has neither and expects no write at all.
TEST(read_cpu_features, fpu_probe_clears_emulation_and_task_switched) {
    struct cr0_case {
        uint32_t before;
        std::vector<uint32_t> writes;
    };
    for (const cr0_case &c :
         {cr0_case{0x8000003d, {0x80000031}}, cr0_case{0x00000015, {0x00000011}},
          cr0_case{0x00000019, {0x00000011}}, cr0_case{0x80000011, {}}}) {
        cpu = probe_cpu{};
        // With cpuid off, the CR0 handling is shown not to depend on it.
        cpu.has_cpuid = false;
        cpu.cr0 = c.before;
        cpu_feature_record rec{};
        uint32_t vendor[3] = {};
        uint8_t once = 0;
        read_cpu_features(probe_ops, &rec, vendor, &once);
        EXPECT_EQ(cpu.cr0_writes, c.writes) << std::hex << c.before;
    }
}

// The loader's copy, on the scripted processor.
struct loader_features_test : ::testing::Test {
    // Some tests also call this in mid-body to start again with an unread record.
    void SetUp() override {
        cpu_fake_reset();
        fpu_fake_reset();
        loader_cpu_features = {};
        // Left at 1, this would make the next test answer from the record of the one before.
        loader_cpu_features_read = 0;
        std::memset(loader_cpu_vendor, 0, sizeof loader_cpu_vendor);
    }
};

TEST_F(loader_features_test, rdrand_and_tsc_come_from_leaf_1) {
    // The fake is keyed by leaf and subleaf. Leaf 0 has to report at least 1, or leaf 1 is not
    // consulted.
    cpu_fake().cpuid[{0, 0}] = {1, 0, 0, 0};
    cpu_fake().cpuid[{1, 0}] = {0x906ea, 0, RDRAND_ECX, TSC_EDX};
    // The first query fills the loader's record; the checks after it use what was stored.
    EXPECT_TRUE(cpu_feature_present(CPU_FEATURE_RDRAND));
    EXPECT_TRUE(cpu_feature_present(CPU_FEATURE_TSC));
    EXPECT_FALSE(cpu_feature_present(CPU_FEATURE_LM));
    EXPECT_EQ(loader_cpu_features.family, 6);
    EXPECT_EQ(loader_cpu_features.model, 0x9e);
}

TEST_F(loader_features_test, maximum_leaf_0_has_no_rdrand) {
    cpu_fake().cpuid[{0, 0}] = {0, 0, 0, 0};
    // Leaf 1 does offer the bit, so only the maximum of 0 can make the query fail.
    cpu_fake().cpuid[{1, 0}] = {0x906ea, 0, RDRAND_ECX, TSC_EDX};
    EXPECT_FALSE(cpu_feature_present(CPU_FEATURE_RDRAND));
}

TEST_F(loader_features_test, coherent_encryption_needs_leaf_0x8000001f) {
    // One below the leaf needed, though that leaf is scripted with its bit set.
    cpu_fake().cpuid[{0x80000000, 0}] = {0x8000001e, 0, 0, 0};
    cpu_fake().cpuid[{0x8000001f, 0}] = {0, 1u << 31, 0, 0};
    EXPECT_FALSE(cpu_feature_present(CPU_FEATURE_COHERENT_ENCRYPTION));

    // The query above marked the record as read; without a reset the new script would be ignored.
    SetUp();
    cpu_fake().cpuid[{0x80000000, 0}] = {0x8000001f, 0, 0, 0};
    cpu_fake().cpuid[{0x8000001f, 0}] = {0, 1u << 31, 0, 0};
    EXPECT_TRUE(cpu_feature_present(CPU_FEATURE_COHERENT_ENCRYPTION));
}

TEST_F(loader_features_test, later_queries_read_no_cpuid) {
    cpu_fake().cpuid[{0, 0}] = {1, 0, 0, 0};
    cpu_fake().cpuid[{1, 0}] = {0, 0, 0, TSC_EDX};
    EXPECT_TRUE(cpu_feature_present(CPU_FEATURE_TSC));
    // A processor that now answered differently is not asked again.
    cpu_fake().cpuid[{1, 0}] = {0, 0, RDRAND_ECX, 0};
    EXPECT_TRUE(cpu_feature_present(CPU_FEATURE_TSC));
    EXPECT_FALSE(cpu_feature_present(CPU_FEATURE_RDRAND));
    // Three queries, one probe: the fpu result is kept along with the cpuid words.
    EXPECT_EQ(fpu_fake().probes, 1);
}

TEST_F(loader_features_test, fpu_probe_result_and_cr0) {
    cpu_fake().cr0 = 0x8000003d;
    EXPECT_TRUE(cpu_feature_present(CPU_FEATURE_FPU));
    EXPECT_EQ(cpu_fake().cr0, 0x80000031u);

    // Three ways to have no usable fpu: none there, a nonzero status word, and a control word that
    // differs from 0x037f in bits 0 and 12.
    for (fpu_fake_state f : {fpu_fake_state{false}, fpu_fake_state{true, 0x0001, 0x037f},
                             fpu_fake_state{true, 0x0000, 0x137e}}) {
        SetUp();
        // Comes after SetUp, which resets the fpu fake and would wipe this state.
        fpu_fake() = f;
        EXPECT_FALSE(cpu_feature_present(CPU_FEATURE_FPU));
    }
}

TEST_F(loader_features_test, bits_beyond_the_record_are_absent) {
    for (int w = 0; w < CPU_FEATURE_WORDS; ++w)
        loader_cpu_features.flags[w] = ~0u;
    // Marks the hand-filled record as read, so the queries use it and do not run the reader over
    // it.
    loader_cpu_features_read = 1;
    EXPECT_TRUE(cpu_feature_present(CPU_FEATURE_WORDS * 32 - 1));
    EXPECT_FALSE(cpu_feature_present(CPU_FEATURE_WORDS * 32));
    // As an index this would reach word 0x7ffffff, far past the array, so the bound has to be
    // checked before the access.
    EXPECT_FALSE(cpu_feature_present(0xffffffff));
}

TEST_F(loader_features_test, cpuid_query_passes_leaf_and_subleaf) {
    cpu_fake().cpuid[{0x21, 0}] = {0, 0x6c65746e, 0x20202020, 0x58445449};
    // Same leaf, other subleaf: a query that dropped the subleaf would return the first answer
    // twice.
    cpu_fake().cpuid[{0x21, 1}] = {1, 2, 3, 4};
    uint32_t a, b, c, d;
    cpuid_query(0x21, 0, &a, &b, &c, &d);
    EXPECT_EQ(std::vector<uint32_t>({a, b, c, d}),
              std::vector<uint32_t>({0, 0x6c65746e, 0x20202020, 0x58445449}));
    cpuid_query(0x21, 1, &a, &b, &c, &d);
    EXPECT_EQ(std::vector<uint32_t>({a, b, c, d}), std::vector<uint32_t>({1, 2, 3, 4}));
}

TEST_F(loader_features_test, eflags_bit_changeable_restores_the_flags) {
    cpu_fake().flags = 0x246;
    EXPECT_TRUE(eflags_bit_changeable(1u << 21));
    // The test has to flip the bit to see whether it sticks, so the old flags must be put back
    // afterwards.
    EXPECT_EQ(cpu_fake().flags, 0x246u);
    // An empty mask flips nothing, so no change can be observed.
    EXPECT_FALSE(eflags_bit_changeable(0));
}

} // namespace
