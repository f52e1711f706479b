#!/usr/bin/env python3
"""gen_constants under a file-size limit: a write that falls short must fail
the run and install nothing, neither the truncated output nor its temporary
file, and leave an older output as it was.

usage: gen_constants_short_write.py GEN_CONSTANTS SCRATCH_DIR
"""
import os
import resource
import shutil
import signal
import subprocess
import sys

LIMIT = 300  # bytes; both outputs are larger


def run(gen, out_dir, limit):
    def limited():
        # Past the limit a write fails with EFBIG instead of killing the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return subprocess.run([gen, os.path.join(out_dir, "asm.h"), os.path.join(out_dir, "layout.ld")],
                          preexec_fn=limited if limit else None, restore_signals=False,
                          capture_output=True, text=True)


def main():
    gen, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    full, short = os.path.join(scratch, "full"), os.path.join(scratch, "short")
    os.makedirs(full)
    os.makedirs(short)
    if run(gen, full, None).returncode != 0:
        sys.exit("gen_constants fails without a limit")
    sizes = [os.path.getsize(os.path.join(full, n)) for n in ("asm.h", "layout.ld")]
    if min(sizes) <= LIMIT:
        sys.exit(f"outputs of {sizes} bytes do not reach the limit of {LIMIT}")

    failures = []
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
        r = run(gen, short, LIMIT)
        if r.returncode == 0:
            failures.append(f"{name}: a short write reported success")
        elif "cannot write output" not in r.stderr:
            failures.append(f"{name}: no message, got {r.stderr!r}")
        path = os.path.join(short, name)
        if old is None and os.path.exists(path):
            failures.append(f"{name}: a truncated file of {os.path.getsize(path)} bytes was installed")
        if old is not None and open(path, "rb").read() != old:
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
