// The export-manifest parser: prototype normalisation, checksums, refusals.
#include "tools/modpost/crc32.h"
#include "tools/modpost/manifest.h"

#include <gtest/gtest.h>

namespace {

// Feeds literal text to the manifest parser and its helpers and checks what comes back. The first
// test fixes the normal form of a prototype and what its checksum may depend on, the second reads
// a well-formed list, and the third expects -1 and a fitting message for each malformed one.
// Parser calls pass "t" as the file name, which is where the "t:" in expected messages comes from.
TEST(manifest, normalises_prototypes_so_only_their_tokens_count) {
    struct row {
        const char *in;
        const char *out;
    } rows[] = {
        {"struct net_device *alloc(int a,  const char * b);",
         "struct net_device*alloc(int a,const char*b)"},
        {"  unsigned\tlong\n  jiffies ;;", "unsigned long jiffies"},
        {"void (*setup)( struct net_device * )", "void(*setup)(struct net_device*)"},
        {"const u8 table [ 256 ]", "const u8 table[256]"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(normalise_prototype(r.in), r.out) << r.in;
    // Spacing and the closing ';' must leave the checksum alone, while a changed return type must
    // alter it.
    EXPECT_EQ(prototype_crc("int f(int x);"), prototype_crc("int  f( int x )"));
    EXPECT_NE(prototype_crc("int f(int x);"), prototype_crc("long f(int x);"));
    // The standard CRC-32 check value; a wrong polynomial, bit order or final inversion would miss
    // it.
    EXPECT_EQ(crc32_ieee("123456789"), 0xcbf43926u);
}

TEST(manifest, reads_directives_and_prototypes_over_several_lines) {
    manifest m;
    std::string err;
    ASSERT_EQ(parse_manifest("# core\n%module vorna\n%vermagic 1.0 SMP\n"
                             "f int f(int a,\n        int b);\n"
                             "g const int g;\n",
                             "t", m, err),
              0)
        << err;
    EXPECT_EQ(m.module, "vorna");
    EXPECT_EQ(m.vermagic, "1.0 SMP");
    // An assertion, since the indexing below needs both symbols to exist.
    ASSERT_EQ(m.symbols.size(), 2u);
    EXPECT_EQ(m.symbols[0].name, "f");
    // The list breaks this prototype over two lines, yet it must hash like the one-line spelling.
    EXPECT_EQ(m.symbols[0].crc, prototype_crc("int f(int a, int b)"));
    EXPECT_EQ(find_symbol(m, "g")->prototype, "const int g");
}

TEST(manifest, refuses_malformed_lists) {
    struct row {
        const char *text;
        const char *message;
    } rows[] = {
        {"f int f(void);\n", "t:1: export before %module"},
        {"%module m\nf int g(void);\n", "t:2: prototype does not name symbol 'f'"},
        {"%module m\nf int f(void);\nf int f(void);\n", "t:3: symbol 'f' listed twice"},
        {"%module m\nf int f(void)\n", "t:2: prototype of 'f' has no ';'"},
        {"%module m\n%colour red\n", "t:2: unknown directive %colour"},
        {"%module m\n  f int f(void);\n", "t:2: indented line outside an export"},
        {"%module m\nf int f(void); g\n", "t:2: text after ';'"},
        {"# nothing\n", "t: no %module line"},
        {"%module m\nan_exported_symbol_whose_name_is_far_too_long_for_a_record int "
         "an_exported_symbol_whose_name_is_far_too_long_for_a_record;\n",
         "too long for a version record"},
    };
    for (const auto &r : rows) {
        manifest m;
        std::string err;
        EXPECT_EQ(parse_manifest(r.text, "t", m, err), -1) << r.text;
        // A substring match, so the last row can leave out the position.
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
    }
}

} // namespace
