// modpost fails the module build on objects that cannot run in the kernel
// core or link against it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

// Runs the modpost program on prebuilt objects and judges it by exit status and printed text. gen
// builds the command line, run executes it through the shell, and the result carries both back to
// the test. Refused objects must exit with 1 and name their fault; the accepted one must exit with
// 0 and leave a generated source file, which is then searched for the expected text.
struct run_result {
    int status;
    std::string output;
};

run_result run(const std::string &command) {
    // The -1 stands if the command cannot be started, and matches no exit status a test expects.
    run_result r{-1, ""};
    // Standard error is folded into the pipe, so diagnostics are captured too.
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    // Reads to the end of the pipe before pclose, so the child can't block on a full pipe or lose
    // output. The count n matters because buf is not terminated.
    while (size_t n = fread(buf, 1, sizeof buf, p))
        r.output.append(buf, n);
    int st = pclose(p);
    // Death by signal gives -1, so a crash can't pass for a refusal with status 1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// ctest runs the tests of this file side by side, and a refused object's
// output is removed, so each test writes a file of its own.
std::string gen(const char *object, const std::string &out, const std::string &extra = "") {
    return std::string(MODPOST) + " gen --name " + "bad" + " --manifest " + CORE_MANIFEST + " " +
           extra + " --out " + out + " " + object;
}

TEST(modpost, refuses_objects_that_cannot_run_in_the_kernel_core) {
    struct row {
        const char *what;
        const char *object;
        std::string extra;
        const char *message;
    } rows[] = {
        {"stray memcpy", OBJ_stray_memcpy, "", "undefined symbol memcpy: a C library routine"},
        {"constructor", OBJ_constructor, "", ".init_array: constructors or destructors"},
        {"static destructor", OBJ_static_destructor, "",
         "undefined symbol __cxa_atexit: C++ run-time support"},
        {"mangled import", OBJ_mangled, "", "undefined symbol _Z6helperi: a C++ (mangled) name"},
        {"thread-local data", OBJ_thread_local, "", "thread-local data"},
        {"unknown import", OBJ_unknown_import, "",
         "undefined symbol frobnicate: not exported by the kernel core"},
        {"export missing from the list", OBJ_unlisted_export,
         std::string("--exports ") + UNLISTED_EXPORTS, "exports extra_fn, which"},
        {"listed symbol not exported", OBJ_unlisted_export,
         std::string("--exports ") + UNLISTED_EXPORTS,
         "lists listed_fn, which the module does not export"},
        {"no init", OBJ_no_init, "", "no init_module"},
        {"no licence", OBJ_no_init, "", "no license string"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The export list names another module; the name must agree with it.
        std::string cmd = gen(r.object, std::string(OUT_DIR) + "/refused.mod.cpp", r.extra);
        // The 10 characters replaced are exactly "--name bad", so the arguments after it stay as
        // they were.
        if (!r.extra.empty())
            cmd.replace(cmd.find("--name bad"), 10, "--name unlisted_export");
        run_result res = run(cmd);
        EXPECT_EQ(res.status, 1) << res.output;
        EXPECT_NE(res.output.find(r.message), std::string::npos) << res.output;
    }
}

// The finished module file is checked once more against the lists it links
// with: without its exporter's list, sample_importer imports what nobody
// it links against exports.
TEST(modpost, check_refuses_a_module_file_importing_what_nobody_exports) {
    const std::string ko = std::string(MODULE_DIR) + "/sample_importer.ko";
    const std::string check =
        std::string(MODPOST) + " check --name sample_importer --manifest " + CORE_MANIFEST;
    run_result res = run(check + " " + ko);
    EXPECT_EQ(res.status, 1) << res.output;
    EXPECT_NE(res.output.find(ko + ": undefined symbol sample_double: not exported by the kernel "
                                   "core or by a module this one depends on"),
              std::string::npos)
        << res.output;
    res = run(check + " --depends " + SAMPLE_EXPORTS + " " + ko);
    EXPECT_EQ(res.status, 0) << res.output;
}

TEST(modpost, writes_a_version_record_for_each_import_of_a_clean_object) {
    const std::string out = std::string(OUT_DIR) + "/clean.mod.cpp";
    run_result res = run(gen(OBJ_clean, out));
    // Stops here on failure, because the file read below would be missing or left from another
    // run.
    ASSERT_EQ(res.status, 0) << res.output;
    std::ifstream f(out);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_NE(text.str().find("\"_printk\"}"), std::string::npos) << text.str();
    // The name is "bad" even for the clean object, since gen passes that name for whatever it is
    // given.
    EXPECT_NE(text.str().find("\"name=bad\""), std::string::npos);
    EXPECT_NE(text.str().find(".init = init_module"), std::string::npos);
    // The object defines an init function but no exit function, so the exit pointer must be null.
    EXPECT_NE(text.str().find(".exit = nullptr"), std::string::npos);
}

} // namespace
