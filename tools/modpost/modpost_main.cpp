// modpost: the post-link step of the module build.
//
//   modpost gen --name N --manifest CORE [--depends LIST]... [--exports LIST]
//               --out N.mod.cpp N.o
//       Checks the linked objects of module N (every import is exported by
//       the core or a listed module, no constructors, exports match the
//       module's export list) and writes the module's record, version
//       records, export checksums and generated information strings.
//   modpost check --name N --manifest CORE [--depends LIST]... [--exports LIST] N.ko
//       Checks the finished module file the same way, and that every
//       undefined symbol has a version record of the right checksum.
//   modpost core-table --manifest CORE [--include H]... --out TABLE.cpp
//       Writes the fake kernel core's table of exports for the module tests.
#include "tools/modpost/modpost.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: modpost gen|check|core-table [options] [file]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    modpost_options opt;
    std::string command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string &into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--name" && value(opt.name)) {
        } else if (a == "--manifest" && value(opt.manifest)) {
        } else if (a == "--exports" && value(opt.exports)) {
        } else if (a == "--out" && value(opt.out)) {
        } else if (a == "--depends" && value(v)) {
            opt.depends.push_back(v);
        } else if (a == "--include" && value(v)) {
            opt.includes.push_back(v);
        } else if (!a.empty() && a[0] != '-' && opt.input.empty()) {
            opt.input = a;
        } else {
            return usage();
        }
    }
    int status;
    if (command == "gen")
        status = modpost_generate(opt);
    else if (command == "check")
        status = modpost_check(opt);
    else if (command == "core-table")
        status = modpost_core_table(opt);
    else
        status = usage();
    // As with every host tool, a refused run leaves no file under the
    // output's name, not even one an earlier run wrote.
    if (status != 0 && !opt.out.empty())
        std::remove(opt.out.c_str());
    return status;
}
