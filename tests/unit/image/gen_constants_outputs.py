#!/usr/bin/env python3
"""gen_constants and its two outputs: a run on outputs that are up to date
leaves them as they are (same file, same time stamp), a run on an older
output replaces it, and a run that cannot write says so and fails. Under a
file-size limit, a write that falls short must fail the run and install
nothing, neither the truncated output nor its temporary file, and leave an
older output as it was. Called without its two outputs it says how to call it.

usage: gen_constants_outputs.py GEN_CONSTANTS SCRATCH_DIR
"""
import os
import resource
import shutil
import signal
import subprocess
import sys

LIMIT = 300  # bytes; both outputs are larger
NAMES = ("asm.h", "layout.ld")


def run(gen, out_dir, limit=None, args=None):
    def limited():
        # Past the limit a write fails with EFBIG instead of killing the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    if args is None:
        args = [os.path.join(out_dir, n) for n in NAMES]
    return subprocess.run([gen] + args, preexec_fn=limited if limit else None,
                          restore_signals=False, capture_output=True, text=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def stamp(path):
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns


def refused(failures, what, r, message):
    if r.returncode == 0:
        failures.append(f"{what}: reported success")
    elif message not in r.stderr:
        failures.append(f"{what}: no message {message!r}, got {r.stderr!r}")


def main():
    gen, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    full, short = os.path.join(scratch, "full"), os.path.join(scratch, "short")
    os.makedirs(full)
    os.makedirs(short)
    if run(gen, full).returncode != 0:
        sys.exit("gen_constants fails without a limit")
    outputs = {n: read(os.path.join(full, n)) for n in NAMES}
    sizes = [len(b) for b in outputs.values()]
    if min(sizes) <= LIMIT:
        sys.exit(f"outputs of {sizes} bytes do not reach the limit of {LIMIT}")

    failures = []
    refused(failures, "no outputs named", run(gen, full, args=[]), "usage: ")
    refused(failures, "outputs in a missing directory",
            run(gen, os.path.join(scratch, "missing")), "cannot write output")

    # Up to date: neither output is written again.
    before = {n: stamp(os.path.join(full, n)) for n in NAMES}
    if run(gen, full).returncode != 0:
        failures.append("a run on up-to-date outputs failed")
    for n in NAMES:
        if stamp(os.path.join(full, n)) != before[n]:
            failures.append(f"{n}: an up-to-date output was written again")

    # An older output is replaced by the current one.
    with open(os.path.join(full, "asm.h"), "wb") as f:
        f.write(b"old\n")
    if run(gen, full).returncode != 0 or read(os.path.join(full, "asm.h")) != outputs["asm.h"]:
        failures.append("asm.h: an older output was not replaced")

    # The header is larger than a stdio buffer: the write itself falls short.
    # The linker-script part is smaller: its bytes are lost when the file is
    # closed (the header, already up to date, is not written again).
    cases = [("asm.h", b"old\n"), ("layout.ld", None)]
    for name, old in cases:
        if old is None:
            shutil.copy(os.path.join(full, "asm.h"), os.path.join(short, "asm.h"))
            target = os.path.join(short, name)
            if os.path.exists(target):
                os.remove(target)
        else:
            with open(os.path.join(short, name), "wb") as f:
                f.write(old)
        refused(failures, f"{name}: a short write", run(gen, short, LIMIT), "cannot write output")
        path = os.path.join(short, name)
        if old is None and os.path.exists(path):
            failures.append(f"{name}: a truncated file of {os.path.getsize(path)} bytes was installed")
        if old is not None and read(path) != old:
            failures.append(f"{name}: the older output was replaced")
        leftovers = [n for n in os.listdir(short) if n.endswith(".tmp")]
        if leftovers:
            failures.append(f"{name}: temporary files left: {leftovers}")
    shutil.rmtree(scratch)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
