// A module's debug call sites stay silent until a query enables them.
#include "module_harness.h"

namespace {

// Loads sample_exporter, calls its exported function through the symbol table, and compares the
// log lines that call leaves with the number of call sites each query matched.
class module_debug : public module_harness {
  protected:
    // The address is called as int(int), a type the table does not record; -1 means the symbol is
    // not exported.
    int debug(int x) {
        const exported_symbol *s = find_export(symbols, "sample_debug");
        return s ? reinterpret_cast<int (*)(int)>(s->address)(x) : -1;
    }
};

TEST_F(module_debug, enables_call_sites_by_module_function_file_line_or_format) {
    ASSERT_EQ(load("sample_exporter"), 0) << error;
    debug(1);
    EXPECT_EQ(fake::log_count("sample debug"), 0);

    struct row {
        const char *what;
        fake::dyndbg_query q;
        int matched;
    } rows[] = {
        {"module", {.module = "sample_exporter"}, 1},
        {"function", {.function = "sample_debug"}, 1},
        {"file", {.file = "tests/modules/sample_modules/sample_exporter.cpp"}, 1},
        {"format", {.format = "debug %d"}, 1},
        {"other module", {.module = "dummy"}, 0},
        {"other line", {.module = "sample_exporter", .line = 1}, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        fake::clear_log();
        EXPECT_EQ(fake::dyndbg_set(r.q, true), r.matched);
        debug(7);
        EXPECT_EQ(fake::log_count("(NULL net_device): sample debug 7", 7), r.matched);
        // Switches the sites off again, or a site enabled by an earlier row would still log in
        // "other module", which expects no line.
        fake::dyndbg_set({}, false);
    }
    ASSERT_EQ(unload("sample_exporter"), 0) << error;
    // The call sites went with the module.
    EXPECT_EQ(fake::dyndbg_set({}, true), 0);
}

} // namespace
