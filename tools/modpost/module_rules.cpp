// The module rules: what a module may import, export and contain.
#include "tools/modpost/module_rules.h"

#include <cstdio>
#include <set>

// Compares what a module says about itself with the link manifests and turns each mismatch into
// one line of text. The rules append to a list the caller owns and do not stop at the first
// finding, so one list can gather the findings of several modules. Printing comes last, and an
// empty list is what counts as success.
std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

void check_module_rules(const std::string &what, const module_facts &f, const link_manifests &m,
                        std::vector<std::string> &errors) {
    for (const auto &s : f.forbidden)
        errors.push_back(what + ": section " + s);
    for (const auto &r : f.unsupported_relocations)
        errors.push_back(what + ": relocation " + r +
                         " is not one the loader applies (build with -mcmodel=kernel -fno-pic)");
    if (!f.defines_init)
        errors.push_back(what + ": no init_module (module_init missing)");
    if (!modinfo_value(f, "license"))
        errors.push_back(what + ": no license string (MODULE_LICENSE missing)");

    std::set<std::string> listed;
    for (const auto &s : m.own.symbols)
        listed.insert(s.name);
    std::set<std::string> exported(f.exports.begin(), f.exports.end());
    // The set drops repeats, so a smaller size reveals them: exports a, b, a give 2 names against
    // 3.
    if (exported.size() != f.exports.size())
        errors.push_back(what + ": a symbol is exported twice");
    for (const auto &e : f.exports) {
        // With no list to compare against, one finding per export is enough, and the two checks
        // below are skipped for it.
        if (m.own.module.empty()) {
            errors.push_back(what + ": exports " + e + " but the module has no export list");
            continue;
        }
        if (!listed.count(e))
            errors.push_back(what + ": exports " + e + ", which " + m.own.path + " does not list");
        if (const manifest *other = exporter_of(m, e))
            errors.push_back(what + ": exports " + e + ", which " + other->module +
                             " exports already");
    }
    // The loop above finds exports missing from the list; this one finds listed names missing from
    // the exports.
    for (const auto &l : listed)
        if (!exported.count(l))
            errors.push_back(what + ": " + m.own.path + " lists " + l +
                             ", which the module does not export (EXPORT_SYMBOL missing)");
}

bool report_findings(const std::vector<std::string> &errors) {
    for (const auto &e : errors)
        std::fprintf(stderr, "modpost: error: %s\n", e.c_str());
    return errors.empty();
}
