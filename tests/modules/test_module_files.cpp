// Each shipped module file, read with readelf rather than our own reader:
// its information strings, a version record of the right checksum for
// every undefined symbol, its export checksums, and nothing that cannot run
// in the kernel core.
#include "module_files.h"
#include "tools/modpost/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace {

// Runs readelf on module files and compares its text output with expected strings and export
// lists. run collects a command's output, lines splits it, and small parsers turn the lines into
// strings, symbol names, bytes or checksum records. The single test takes a table of modules
// through the same checks. Failures of readelf show up as empty output, so the test first looks
// for the file type in the ELF header and later insists on at least one undefined symbol.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The path is quoted for the shell and error output is dropped, so asking for a section that the
// file lacks reads as no data.
std::string readelf(const std::string &args, const std::string &file) {
    return run(std::string(READELF) + " " + args + " '" + file + "' 2>/dev/null");
}

std::vector<std::string> modinfo_strings(const std::string &file) {
    std::vector<std::string> out;
    for (const auto &l : lines(readelf("-p .modinfo", file))) {
        // Dump lines look like "  [     0]  license=GPL"; the string starts three characters after
        // the closing bracket. Headings lack the leading bracket and are passed over.
        size_t close = l.find("]  ");
        if (l.find("  [") == 0 && close != std::string::npos)
            out.push_back(l.substr(close + 3));
    }
    return out;
}

std::set<std::string> undefined_symbols(const std::string &file) {
    std::set<std::string> out;
    for (const auto &l : lines(readelf("-sW", file))) {
        std::istringstream in(l);
        std::string num, value, size, type, bind, vis, ndx, name;
        // A symbol line has eight columns. The null symbol at index 0 is also UND but has no name,
        // so the eighth read fails and it is left out.
        if (in >> num >> value >> size >> type >> bind >> vis >> ndx >> name && ndx == "UND")
            out.insert(name);
    }
    return out;
}

std::vector<uint8_t> section_bytes(const std::string &file, const std::string &section) {
    std::vector<uint8_t> out;
    for (const auto &l : lines(readelf("-x " + section, file))) {
        // A dump line starts with two spaces, a ten-character address and a space, 13 characters
        // in all. The length test also keeps substr from throwing on a shorter line.
        if (l.rfind("  0x", 0) != 0 || l.size() < 13)
            continue;
        // Four groups of eight digits with three spaces between them take 35 columns; the text
        // column after them must not be read as hex.
        std::string hex = l.substr(13, 35);
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// name -> checksum of 64-byte records {u64 crc, char name[56]}.
std::map<std::string, uint32_t> crc_records(const std::string &file, const std::string &section) {
    std::map<std::string, uint32_t> out;
    auto b = section_bytes(file, section);
    // A size that is no multiple of 64 fails the test, and the loop then leaves the incomplete
    // tail unread.
    EXPECT_EQ(b.size() % 64, 0u) << section;
    for (size_t off = 0; off + 64 <= b.size(); off += 64) {
        // Low byte first: 78 56 34 12 gives 0x12345678. The top byte is widened to unsigned before
        // the shift, as shifting it as an int could reach the sign bit.
        uint32_t crc = b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
        std::string name(reinterpret_cast<const char *>(&b[off + 8]));
        EXPECT_TRUE(out.emplace(name, crc).second) << "two records for " << name;
    }
    return out;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void; after a failure the
// caller goes on with whatever was read.
manifest read_list(const std::string &path) {
    manifest m;
    std::string err;
    EXPECT_EQ(read_manifest(path, m, err), 0) << err;
    return m;
}

// What one module must contain. depends_on adds to the core's export list, which is searched for
// every module; an empty exports means the module must export nothing.
struct module_file {
    const char *name;
    std::vector<std::string> modinfo;
    std::vector<std::string> depends_on; // export lists it links against
    std::string exports;                 // its own export list
};

TEST(module_files, carry_their_information_and_a_version_for_every_import) {
    const manifest core = read_list(CORE_MANIFEST);
    const std::string vermagic = "vermagic=" + core.vermagic;
    const module_file files[] = {
        {"dummy",
         {"license=GPL", "description=Dummy netdevice driver which discards all packets sent to it",
          "alias=rtnl-link-dummy", "depends=", "name=dummy", vermagic,
          "parm=numdummies:Number of dummy pseudo devices", "parmtype=numdummies:int"},
         {},
         ""},
        {"glowreg",
         {"license=GPL v2", "description=LED driver for TPS68470 PMIC",
          "alias=platform:tps68470-led", "depends=", "name=glowreg", vermagic},
         {},
         ""},
        {"Pivox",
         {"license=GPL", "description=Pelmar driver for standalone Pivox devices",
          "depends=pelmar,pelmar_pivox", "name=Pivox", vermagic},
         {PELMAR_EXPORTS, PELMAR_PIVOX_EXPORTS},
         ""},
        {"Nerio",
         {"license=GPL", "description=National Semiconductor Nerio core driver",
          "depends=", "name=Nerio", vermagic,
          "parm=msg_enable:Debug message level (see vorna/netdevice.h for bitmap)",
          "parmtype=msg_enable:int"},
         {},
         NERIO_EXPORTS},
        {"sample_exporter",
         {"license=GPL", "depends=", "name=sample_exporter", vermagic},
         {},
         SAMPLE_EXPORTS},
        {"sample_importer",
         {"license=GPL", "depends=sample_exporter", "name=sample_importer", vermagic},
         {SAMPLE_EXPORTS},
         ""},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = module_path(f.name);
        ASSERT_NE(readelf("-h", path).find("REL (Relocatable file)"), std::string::npos);

        auto info = modinfo_strings(path);
        // Exactly one match is wanted, so both a missing and a repeated string fail.
        for (const auto &want : f.modinfo)
            EXPECT_EQ(std::count(info.begin(), info.end(), want), 1) << want;
        // Catches a second value under the same key: "license=GPL" next to "license=GPL v2" would
        // pass the exact match above, but counts as two here.
        for (const char *key : {"license=", "name=", "depends=", "vermagic="})
            EXPECT_EQ(std::count_if(info.begin(), info.end(),
                                    [&](const std::string &s) { return s.rfind(key, 0) == 0; }),
                      1)
                << key;

        // The checksums an import may be satisfied with: the core's, then those of the modules it
        // depends on.
        std::map<std::string, uint32_t> exported;
        for (const auto &s : core.symbols)
            exported[s.name] = s.crc;
        for (const auto &d : f.depends_on)
            for (const auto &s : read_list(d).symbols)
                exported[s.name] = s.crc;
        auto versions = crc_records(path, "__versions");
        auto undefined = undefined_symbols(path);
        EXPECT_FALSE(undefined.empty());
        // Checked in both directions: an import needs a version record with the exporter's
        // checksum, and a record without an import is an error as well.
        for (const auto &u : undefined) {
            ASSERT_TRUE(versions.count(u)) << "no version record for " << u;
            ASSERT_TRUE(exported.count(u)) << u << " is exported by nobody it links against";
            EXPECT_EQ(versions[u], exported[u]) << u;
        }
        for (const auto &[name, crc] : versions)
            EXPECT_TRUE(undefined.count(name)) << "version record for " << name << ", not imported";

        auto crcs = crc_records(path, "__kcrctab");
        std::map<std::string, uint32_t> own;
        if (!f.exports.empty())
            for (const auto &s : read_list(f.exports).symbols)
                own[s.name] = s.crc;
        // Comparing whole maps catches missing, extra and wrong checksums alike. A module without
        // exports has to come out empty.
        EXPECT_EQ(crcs, own);

        std::string sections = readelf("-SW", path);
        // Static constructors and destructors or thread-local data would leave one of these
        // sections. The search is for a substring, so a relocation section for one of them is
        // found too.
        for (const char *bad :
             {".init_array", ".fini_array", ".ctors", ".dtors", ".tdata", ".tbss"})
            EXPECT_EQ(sections.find(bad), std::string::npos) << bad;
        EXPECT_NE(sections.find(".module_record"), std::string::npos);

        std::set<std::string> types;
        for (const auto &l : lines(readelf("-rW", path))) {
            std::istringstream in(l);
            std::string offset, info_field, type;
            if (in >> offset >> info_field >> type && type.rfind("R_X86_64_", 0) == 0)
                types.insert(type);
        }
        // Relocations through a global offset table or for thread-local storage have other types
        // and fail here.
        for (const auto &t : types)
            EXPECT_TRUE(t == "R_X86_64_64" || t == "R_X86_64_32" || t == "R_X86_64_32S" ||
                        t == "R_X86_64_PC32" || t == "R_X86_64_PLT32")
                << t;
    }
}

} // namespace
