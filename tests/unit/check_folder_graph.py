#!/usr/bin/env python3
"""Checks which folders of the image's code include which.

    check_folder_graph.py SOURCE_DIR

The folders form a graph without loops: base/ (with include/boot/) includes
nothing above it, guest/ includes only base/ and itself, the loader reaches
guest/ only through its hook header and the stub not at all, and the stub reaches
the loader only through the calls it shares with it. Every include directive
of every source file of those folders is held against the rules below; the
rules are first held against a table of directives that they must refuse and
must let through, so that a rule that cannot fail fails this check.
"""
import os
import re
import sys

# Headers of the C freestanding environment that the ground floor may use.
FREESTANDING = {"stdint.h", "stddef.h", "stdarg.h"}

# The loader's headers that the stub includes: the unpacking it calls, the
# payload it unpacks and the paging-level switch it shares.
STUB_LOADER_INTERFACE = {"loader/unpack.h", "loader/payload.h", "loader/paging_switch.h",
                         "loader/trampoline_call.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = (".cpp", ".h", ".S", ".inc", ".in")


def refusal(path, system, target):
    """Why the file at path (relative to the source tree) may not include
    target (a system header when system is true); None when it may."""
    folder = path.split("/", 1)[0]
    if path.startswith("include/boot/") or folder == "base":
        if system:
            return None if target in FREESTANDING else "the ground floor is freestanding"
        if not target.startswith(("base/", "boot/")):
            return "the ground floor includes nothing outside base/ and include/boot/"
    if system:
        return None
    if folder == "guest" and not target.startswith(("base/", "boot/", "guest/")):
        return "guest/ includes only base/, include/boot/ and its own headers"
    if folder == "loader":
        if target.startswith("firmware_stub/"):
            return "the loader includes nothing of the stub"
        if target.startswith("guest/") and target != "guest/loader_hooks.h":
            return "the loader reaches guest/ only through guest/loader_hooks.h"
    if folder == "firmware_stub" and target.startswith("loader/") and \
            target not in STUB_LOADER_INTERFACE:
        return "the stub includes of the loader only " + ", ".join(sorted(STUB_LOADER_INTERFACE))
    if folder == "realmode" and not target.startswith(("base/", "boot/", "realmode/")):
        return "realmode/ includes only base/, include/boot/ and its own headers"
    return None


# (file, directive, refused?)
CASES = [
    ("base/console.cpp", '#include "loader/console.h"', True),
    ("base/vsprintf.h", '#include "firmware_stub/efi_types.h"', True),
    ("base/efi_config_tables.h", '#include "guest/sev.h"', True),
    ("base/string.cpp", "#include <string.h>", True),
    ("include/boot/boot_params.h", '#include "base/string.h"', False),
    ("include/boot/boot_params.h", '#include "loader/string.h"', True),
    ("base/cmdline.cpp", '  #  include "boot/boot_params.h"', False),
    ("base/vsprintf.h", "#include <stdarg.h>", False),
    ("loader/placement.cpp", '#include "firmware_stub/efi_tables.h"', True),
    ("loader/exceptions.cpp", '#include "guest/sev.h"', True),
    ("loader/extract.cpp", '#include "guest/loader_hooks.h"', False),
    ("loader/head.S", '#include "payload_info.h"', False),
    ("guest/vc_handler.cpp", '#include "loader/exceptions.h"', True),
    ("guest/sev_startup_32.S", '#include "loader/startup_layout.h"', True),
    ("guest/tdx.cpp", '#include "firmware_stub/stub_options.h"', True),
    ("guest/sev.h", '#include "base/cpu_ops.h"', False),
    ("firmware_stub/stub_main.cpp", '#include "loader/unpack.h"', False),
    ("firmware_stub/five_level_paging.cpp", '#include "loader/exceptions.h"', True),
    ("realmode/cpu_flags.h", '#include "loader/cpu_features.h"', True),
    ("realmode/cmdline.cpp", '#include "base/cmdline_scan.h"', False),
]


def check_rules():
    wrong = []
    for path, line, refused in CASES:
        m = INCLUDE.match(line)
        got = m is not None and refusal(path, m.group(1) == "<", m.group(2)) is not None
        if got != refused:
            wrong.append("%s: %s %s" % (path, line.strip(), "let through" if refused else "refused"))
    return wrong


def check_tree(top):
    faults = []
    for start in ("base", "include/boot", "loader", "guest", "firmware_stub", "realmode"):
        for dirpath, _, names in os.walk(os.path.join(top, start)):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(dirpath, name)
                path = os.path.relpath(full, top).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        why = refusal(path, m.group(1) == "<", m.group(2))
                        if why:
                            faults.append("%s:%d: %s (%s)" % (path, number, line.strip(), why))
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_folder_graph.py SOURCE_DIR")
    wrong = check_rules()
    for w in wrong:
        print("rule table: " + w)
    faults = check_tree(sys.argv[1])
    for f in faults:
        print(f)
    if wrong or faults:
        sys.exit(1)
    print("folder graph: every include stays within its folder's reach")


if __name__ == "__main__":
    main()
