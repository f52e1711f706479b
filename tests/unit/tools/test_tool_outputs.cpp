// The host tools' output rule: a refused run leaves no file under an
// output's name, neither a new one nor the one an earlier run wrote, and no
// staged temporary beside it. And the tools that only check or print say
// why they refuse what they are given.
#include <gtest/gtest.h>

#include "tool_run.h"

#include <iterator>

namespace {
namespace fs = std::filesystem;

std::string quote(const fs::path &p) {
    return "'" + p.string() + "'";
}

struct refused_run {
    const char *name;
    std::string command; // "@" stands for the scratch directory
    const char *message;
    // What an earlier run left under the output's name: a file, or an empty
    // directory, onto which the finished output cannot be renamed.
    bool left_a_directory = false;
};

std::string in_dir(std::string command, const fs::path &dir) {
    for (size_t at; (at = command.find('@')) != std::string::npos;)
        command.replace(at, 1, dir.string());
    return command;
}

TEST(tool_outputs, refused_runs_leave_no_output) {
    const std::string mkbootimage = MKBOOTIMAGE_PATH, modpost = MODPOST_PATH;
    const std::string setup = quote(SETUP_BIN_PATH), pm = quote(PM_ELF_PATH);
    const std::string manifest = quote(CORE_MANIFEST_PATH);
    const refused_run runs[] = {
        {"mkbootimage, unreadable input", mkbootimage + " @/missing " + pm + " @/out",
         "cannot read"},
        {"mkbootimage, not an ELF", mkbootimage + " " + setup + " @/text @/out", "@/text"},
        {"mkbootimage, real-mode part too short", mkbootimage + " @/text " + pm + " @/out",
         "between 0x26c and 0x5000"},
        {"modpost gen, no manifest",
         modpost + " gen --name m --manifest @/missing --out @/out @/text", "error"},
        {"modpost core-table, no manifest",
         modpost + " core-table --manifest @/missing --out @/out", "error"},
        {"modpost core-table, no --manifest option", modpost + " core-table --out @/out",
         "modpost core-table: --manifest and --out are needed"},
        {"modpost gen, output not renamed into place",
         modpost + " gen --name bad --manifest " + manifest + " --out @/out " +
             quote(MODPOST_CLEAN_OBJECT),
         "modpost: error: cannot write @/out", true},
        {"modpost core-table, output not renamed into place",
         modpost + " core-table --manifest " + manifest + " --out @/out", "cannot write @/out",
         true},
    };
    for (const refused_run &r : runs) {
        SCOPED_TRACE(r.name);
        const fs::path dir = scratch_dir("tool-outputs");
        write_bytes(dir / "text", {'h', 'e', 'l', 'l', 'o', '\n'});
        if (r.left_a_directory)
            fs::create_directory(dir / "out");
        else
            write_bytes(dir / "out", {1, 2, 3});
        const tool_run t = run_tool(in_dir(r.command, dir), dir);
        EXPECT_NE(t.status, 0);
        EXPECT_NE(t.stderr_text.find(in_dir(r.message, dir)), std::string::npos) << t.stderr_text;
        EXPECT_FALSE(fs::exists(dir / "out"));
        // Only the input is left: no staged temporary either.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        fs::remove_all(dir);
    }
}

// A refusal names what was wrong on stderr. The checkers' status for a bad
// input is 1, as they document; misuse only has to fail.
TEST(tool_refusals, say_why) {
    const std::string imgcheck = IMGCHECK_PATH, linkcheck = LINKCHECK_PATH;
    const std::string insn_decode = INSN_DECODE_PATH;
    const struct {
        const char *name;
        std::string command; // "@" stands for the scratch directory
        int status;          // 0: any failure
        const char *message;
    } runs[] = {
        {"imgcheck, no image named", imgcheck, 0, "usage: "},
        {"imgcheck, damaged image", imgcheck + " @/damaged", 1,
         "imgcheck: @/damaged: image_crc is "},
        {"linkcheck, no file named", linkcheck, 0, "usage: "},
        {"linkcheck, not an ELF", linkcheck + " @/text", 1,
         "linkcheck: @/text: file too small for an ELF header"},
        {"insn-decode, not a hex digit", insn_decode + " -x 0f0bzz", 0,
         "insn-decode: bad hex '0f0bzz'"},
        {"insn-decode, half a byte", insn_decode + " -x 0f0", 0, "insn-decode: bad hex '0f0'"},
    };
    const fs::path dir = scratch_dir("tool-refusals");
    write_bytes(dir / "text", {'h', 'e', 'l', 'l', 'o', '\n'});
    std::vector<uint8_t> image = read_bytes(BOOTIMAGE_PATH);
    ASSERT_FALSE(image.empty());
    image[image.size() / 2] ^= 0x40;
    write_bytes(dir / "damaged", image);
    for (const auto &r : runs) {
        SCOPED_TRACE(r.name);
        const tool_run t = run_tool(in_dir(r.command, dir), dir);
        if (r.status)
            EXPECT_EQ(t.status, r.status);
        else
            EXPECT_NE(t.status, 0);
        EXPECT_NE(t.stderr_text.find(in_dir(r.message, dir)), std::string::npos) << t.stderr_text;
    }
    fs::remove_all(dir);
}

} // namespace
