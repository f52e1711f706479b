// modpost check: a linked module file against the module rules and manifests.
#include "tools/modpost/modpost.h"
#include "tools/modpost/module_rules.h"
#include "tools/modpost/read_object.h"

#include "vorna/export.h"
#include "vorna/module.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <set>

// Returns 2 for missing arguments and 1 for unreadable input or broken rules. Once the input is
// loaded, findings are collected rather than returned at once, so one run shows them together.
int modpost_check(const modpost_options &opt) {
    std::string error;
    link_manifests m;
    read_object_result ko;
    if (opt.name.empty() || opt.input.empty()) {
        std::fprintf(stderr, "modpost check: --name and a module file are needed\n");
        return 2;
    }
    // The object is not read if the manifests fail to load, so error holds the reason from the
    // first step that failed.
    if (load_link_manifests(opt, m, error) != 0 || read_object(opt.input, ko, error) != 0) {
        std::fprintf(stderr, "modpost: error: %s\n", error.c_str());
        return 1;
    }
    const module_facts &f = ko.facts;
    std::vector<std::string> errors;
    std::string what = opt.input;
    check_module_rules(what, f, m, errors);

    // A missing key, a repeated key and a wrong value all give the same finding. Two entries are
    // refused even if both hold the wanted value.
    auto single = [&](const char *key, const std::string &want) {
        auto values = modinfo_values(f, key);
        if (values.size() != 1 || values[0] != want)
            errors.push_back(what + ": needs exactly one " + std::string(key) + "=" + want);
    };
    single("name", opt.name);
    single("vermagic", m.core.vermagic);

    std::set<std::string> undefined(f.undefined.begin(), f.undefined.end());
    std::set<std::string> versioned;
    for (const auto &v : f.versions) {
        if (!versioned.insert(v.name).second)
            errors.push_back(what + ": two version records for " + v.name);
        if (!undefined.count(v.name))
            errors.push_back(what + ": version record for " + v.name +
                             ", which it does not import");
        // An import without an exporter is left to the loop over undefined symbols below.
        // Dereferencing find_symbol relies on exporter_of returning a manifest that lists the
        // name.
        const manifest *from = exporter_of(m, v.name);
        if (from && find_symbol(*from, v.name)->crc != v.crc)
            errors.push_back(what + ": version record for " + v.name + " has checksum " +
                             hex32(v.crc) + ", " + from->module + " exports it with " +
                             hex32(find_symbol(*from, v.name)->crc));
    }
    // Gives at most one finding per symbol: a missing version record is mentioned only if some
    // manifest exports the symbol.
    for (const auto &u : f.undefined) {
        if (!exporter_of(m, u))
            errors.push_back(what + ": undefined symbol " + u + ": " + unresolved_reason(u));
        else if (!versioned.count(u))
            errors.push_back(what + ": undefined symbol " + u + " has no version record");
    }
    std::set<std::string> crc_names;
    for (const auto &c : f.export_crcs) {
        if (!crc_names.insert(c.name).second)
            errors.push_back(what + ": two export checksums for " + c.name);
        const manifest_symbol *s = find_symbol(m.own, c.name);
        // The name must be both in the module's symbol table of exports and in its own export
        // list. The null test on s also guards the checksum comparison in the next branch.
        if (std::find(f.exports.begin(), f.exports.end(), c.name) == f.exports.end() || !s)
            errors.push_back(what + ": export checksum for " + c.name +
                             ", which it does not export");
        else if (s->crc != c.crc)
            errors.push_back(what + ": export checksum for " + c.name + " is stale");
    }
    // The reverse of the loop above, which starts from the checksums and so cannot notice an
    // export that has none.
    for (const auto &e : f.exports)
        if (!crc_names.count(e))
            errors.push_back(what + ": export " + e + " has no checksum");

    // Index 0 means the section was not found and is tested first. The size comes from the struct
    // module this tool was compiled with, so tool and module must share that definition.
    size_t rec = elf_section_index(ko.elf, MODULE_RECORD_SECTION);
    if (rec == 0 || ko.elf.file.sections[rec].size != sizeof(struct module) ||
        ko.elf.file.sections[rec].type != SHT_PROGBITS)
        errors.push_back(what + ": no module record of " + std::to_string(sizeof(struct module)) +
                         " bytes in " MODULE_RECORD_SECTION);
    return report_findings(errors) ? 0 : 1;
}
