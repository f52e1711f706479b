#!/usr/bin/env python3
"""Which functions of guest/ the emulator harness runs.

    tests/guest_emu/guest_coverage.py [BUILD_DIR]

Runs every row of the harness with --coverage, then maps each instruction
the rows ran back to source functions, inlined ones included (addr2line on
the boot image's protected-mode part and on the test image). Prints, per
file of guest/, the functions reached, the functions with code in an image
that no row reaches, and the functions of the file's object that neither
image holds (the link drops what nothing in it calls).
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run(*args, stdin=None):
    return subprocess.run(args, input=stdin, capture_output=True, text=True, check=True).stdout


def bare(name):
    """A function's name without namespace, parameters or clone suffix."""
    if name.endswith("'s lambda"):
        return name
    name = re.sub(r"\(anonymous namespace\)::", "", name)
    name = re.sub(r"\(.*\)( const)?$", "", name)
    name = name.split(".")[0]
    return name.split("::")[-1]


def guest_file(path):
    rel = os.path.relpath(os.path.realpath(path), TOP) if path.startswith("/") else path
    return rel if rel.startswith("guest/") else None


def instruction_addresses(elf):
    out = run("objdump", "-d", "--no-show-raw-insn", elf)
    return [int(m.group(1), 16) for m in re.finditer(r"^\s*([0-9a-f]+):\t", out, re.M)]


def functions_at(elf, addresses):
    """address -> [(file, function)] of the guest frames there, innermost first."""
    text = "".join("0x%x\n" % a for a in addresses)
    out = run("addr2line", "-a", "-f", "-i", "-C", "-e", elf, stdin=text).splitlines()
    chains, at, i = collections.defaultdict(list), None, 0
    while i < len(out):
        if re.fullmatch(r"0x[0-9a-f]+", out[i]):
            at = int(out[i], 16)
            i += 1
            continue
        chains[at].append((out[i], out[i + 1].split(":")[0] if i + 1 < len(out) else "?"))
        i += 2
    frames = collections.defaultdict(list)
    for at, chain in chains.items():
        for func, path in chain:
            f = guest_file(path)
            if not f:
                continue
            if func.startswith("operator()"):
                # A lambda's frame names only its operator; a frame around it
                # names the function that holds it.
                holder = next((m.group(1) for fn, _ in chain
                               for m in [re.search(r"(\w+)\([^()]*\)::[<{]lambda", fn)] if m), None)
                func = (holder or "?") + "'s lambda"
            frames[at].append((f, bare(func)))
    return frames


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build")
    emu = os.path.join(build, "tests", "guest_emu")
    images = {"boot": os.path.join(build, "image", "protected_mode.elf"),
              "test": os.path.join(emu, "guest_emu_image.elf")}
    with tempfile.NamedTemporaryFile("r", suffix=".cov") as cov:
        subprocess.run([os.path.join(emu, "guest_emu"), os.path.join(emu, "guest_emu_image.bin"),
                        os.path.join(emu, "guest_emu_image.syms"), os.path.join(build, "bootimage"),
                        os.path.join(emu, "bootimage_pm.syms"), "--coverage=" + cov.name],
                       stdout=subprocess.DEVNULL, check=False)
        ran = collections.defaultdict(set)
        for line in cov:
            which, at = line.split()
            ran[which].add(int(at, 16))

    present, reached = set(), set()
    for which, elf in images.items():
        for at, frames in functions_at(elf, instruction_addresses(elf)).items():
            present.update(frames)
            if at in ran[which]:
                reached.update(frames)

    defined = set()
    objdir = os.path.join(build, "guest", "CMakeFiles", "guest_image_objs.dir")
    for obj in sorted(os.listdir(objdir)):
        src = "guest/" + obj[:-2]
        if not obj.endswith(".o") or not os.path.exists(os.path.join(TOP, src)):
            continue
        for line in run("nm", "-C", "--defined-only", os.path.join(objdir, obj)).splitlines():
            parts = line.split(" ", 2)
            # Weak ones are the headers' inline functions, which addr2line
            # finds under the header.
            if len(parts) == 3 and parts[1] in "Tt":
                defined.add((src, bare(parts[2])))

    # A function whose code the compiler folded into an identical one keeps
    # its symbol at the other's address.
    folded = {}
    for which, elf in images.items():
        syms = {}
        for line in run("nm", "-C", "--defined-only", elf).splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] in "Tt":
                syms.setdefault(bare(parts[2]), int(parts[0], 16))
        for src, name in defined:
            if name in syms and (src, name) not in present:
                other = functions_at(elf, [syms[name]]).get(syms[name], [])
                if other:
                    folded[(src, name)] = other[0]

    for src in sorted({f for f, _ in present | defined}):
        names = lambda s: sorted(n for f, n in s if f == src)
        print(src)
        print("  reached:     " + " ".join(names(reached)))
        rest = names(present - reached)
        if rest:
            print("  not reached: " + " ".join(rest))
        same = sorted(n + " (the code of " + folded[(src, n)][1] + ")" for n in names(defined)
                      if (src, n) in folded)
        if same:
            print("  folded:      " + " ".join(same))
        gone = sorted(set(names(defined)) - set(names(present)) - {n for f, n in folded if f == src})
        if gone:
            print("  not linked:  " + " ".join(gone))


if __name__ == "__main__":
    main()
