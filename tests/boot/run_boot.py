#!/usr/bin/env python3
"""Boot-test runner: boots the image in QEMU by one road and checks the
sample core's report (or, for a failure scenario, the expected halt text).

  run_boot.py --image IMG --road ROAD [options] [--expect EXPR ...]
  run_boot.py --check-log LOG [--road ROAD] [--exit-code N] [options]
  run_boot.py --interactive --image IMG [--road ROAD] [--append TEXT]

Roads: bios, shim32, shim64, ovmf64, ovmf32, ovmf64-handover (see ROADS).

Expectations (--expect, repeatable), on the keys of the parsed log:
  KEY=VALUE   equal (numbers compared as numbers; VALUE "@OTHER" means
              the value of key OTHER)
  KEY!=VALUE  not equal          KEY>=N, KEY<=N   numeric bounds
  KEY%N       a multiple of N    KEY~REGEX        regex search in the value
  KEY?        present            !KEY             absent
Keys: the core's report lines (between "CORE REPORT" and its verdict) as
they stand; "shim: key=value" and "standin: key=value" lines as shim.key
and standin.key.

A normal scenario passes only when the core's verdict is "CORE PASS", QEMU
left through isa-debug-exit with the pass code, the road's own marks are
present and every expectation holds. With --expect-halt TEXT the scenario
passes when TEXT appears and no "CORE PASS" does; QEMU is ended then.
Exit status: 0 pass, 1 fail, 2 usage error.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

OVMF = "/usr/share/OVMF"
CORE_PASS_EXIT = (0x10 << 1) | 1
CORE_FAIL_EXIT = (0x11 << 1) | 1
COMMON_QEMU = ["-accel", "tcg", "-nic", "none", "-display", "none", "-no-reboot",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=4"]

# Road name -> how QEMU starts it and what the core's report must show for
# the boot to count as having come by that road.
ROADS = {
    "bios": {"machine": "pc", "firmware": [], "marks": ["hdr.type_of_loader=0xb0"]},
    "shim32": {"machine": "pc", "firmware": [], "shim": "32",
               "marks": ["hdr.type_of_loader=0xff", "shim.entry=32", "boot_params=@shim.record"]},
    "shim64": {"machine": "pc", "firmware": [], "shim": "64",
               "marks": ["hdr.type_of_loader=0xff", "shim.entry=64", "boot_params=@shim.record"]},
    "ovmf64": {"machine": "q35", "firmware": [
        "-drive", f"if=pflash,format=raw,readonly=on,file={OVMF}/OVMF_CODE_4M.fd",
        "-drive", f"if=pflash,format=raw,snapshot=on,file={OVMF}/OVMF_VARS_4M.fd"],
        "marks": ["efi.loader_signature=EL64"]},
    "ovmf32": {"machine": "q35,smm=on", "firmware": [
        "-global", "driver=cfi.pflash01,property=secure,value=on",
        "-drive", f"if=pflash,format=raw,readonly=on,file={OVMF}/OVMF32_CODE_4M.secboot.fd",
        "-drive", f"if=pflash,format=raw,snapshot=on,file={OVMF}/OVMF32_VARS_4M.fd"],
        "marks": ["efi.loader_signature=EL32"]},
    "ovmf64-handover": {"machine": "q35,smm=on", "firmware": [
        "-global", "driver=cfi.pflash01,property=secure,value=on",
        "-drive", f"if=pflash,format=raw,readonly=on,file={OVMF}/OVMF_CODE_4M.secboot.fd",
        "-drive", f"if=pflash,format=raw,snapshot=on,file={OVMF}/OVMF_VARS_4M.snakeoil.fd"],
        "marks": ["efi.loader_signature=EL64"]},
}

# Roads that boot the image through to the core, best first; the engineer
# who makes a road work adds it here. scripts/boot uses the first one.
WORKING_ROADS = []

PREFIXED_LINE = re.compile(r"^(shim|standin): ([A-Za-z0-9_.]+)=(.*)$")
REPORT_LINE = re.compile(r"^([A-Za-z0-9_.]+)=(.*)$")


def parse_log(text):
    """Returns (keys, verdict): verdict is the core's last verdict line or None."""
    keys = {}
    verdict = None
    in_report = False
    for raw in text.replace("\r", "").split("\n"):
        line = raw
        if "CORE REPORT" in line:
            in_report = True
            verdict = None
            continue
        m = PREFIXED_LINE.match(line)
        if m:
            keys[f"{m.group(1)}.{m.group(2)}"] = m.group(3)
            continue
        if not in_report:
            continue
        if line == "CORE PASS" or line.startswith("CORE FAIL:"):
            verdict, in_report = line, False
        else:
            m = REPORT_LINE.match(line)
            if m:
                keys[m.group(1)] = m.group(2)
    return keys, verdict


def as_number(text):
    try:
        return int(text, 0)
    except (TypeError, ValueError):
        return None


EXPR = re.compile(r"^(!?)([A-Za-z0-9_.]+)(!=|>=|<=|=|%|~|\?)?(.*)$", re.S)


def check_expectation(expr, keys):
    """Returns None when the expectation holds, else a message."""
    m = EXPR.match(expr)
    if not m:
        return f"bad expectation {expr!r}"
    negate, key, op, want = m.group(1), m.group(2), m.group(3), m.group(4)
    if negate:
        return None if key not in keys else f"{key} present ({keys[key]!r}) but expected absent"
    if key not in keys:
        return f"{key} missing (expected {expr})"
    have = keys[key]
    if op in (None, "?"):
        return None
    if op == "~":
        return None if re.search(want, have) else f"{key}={have!r} does not match {want!r}"
    if want.startswith("@"):
        if want[1:] not in keys:
            return f"{want[1:]} missing (needed by {expr})"
        want = keys[want[1:]]
    hn, wn = as_number(have), as_number(want)
    if op in ("=", "!="):
        same = (hn == wn) if hn is not None and wn is not None else have == want
        if same == (op == "="):
            return None
        return f"{key}={have!r}, expected {op}{want!r}"
    if hn is None or wn is None:
        return f"{key}={have!r} is not a number (expected {expr})"
    ok = {">=": hn >= wn, "<=": hn <= wn, "%": wn != 0 and hn % wn == 0}[op]
    return None if ok else f"{key}={have!r}, expected {op}{want}"


def judge(text, exit_code, args):
    """Returns a list of failure messages; empty means the scenario passed."""
    keys, verdict = parse_log(text)
    if args.expect_halt is not None:
        problems = []
        if args.expect_halt not in text:
            problems.append(f"expected halt text {args.expect_halt!r} not seen")
        if verdict == "CORE PASS":
            problems.append("the core reported CORE PASS in a failure scenario")
        return problems
    if args.success_text:
        problems = [] if args.success_text in text else [f"{args.success_text!r} not seen"]
    elif verdict is None:
        return ["no verdict from the core (no CORE PASS or CORE FAIL after CORE REPORT)"]
    elif verdict != "CORE PASS":
        return [f"core reported {verdict!r}"]
    else:
        problems = []
        if exit_code is not None and exit_code != CORE_PASS_EXIT:
            problems.append(f"QEMU exit code {exit_code}, expected {CORE_PASS_EXIT} from the core's pass exit")
    marks = ROADS[args.road]["marks"] if args.road and not args.success_text else []
    for expr in marks + args.expect:
        msg = check_expectation(expr, keys)
        if msg:
            problems.append(msg)
    return problems


def qemu_command(args, serial):
    road = ROADS[args.road]
    cmd = ["qemu-system-x86_64"] + COMMON_QEMU + ["-machine", args.machine or road["machine"],
                                                  "-m", args.memory, "-cpu", args.cpu, "-serial", serial]
    cmd += road["firmware"]
    if road.get("shim"):
        shim = args.shim or os.path.join(os.path.dirname(os.path.abspath(args.image)),
                                         "tests", "boot", "shim", "shim.elf")
        words = [f"shim.entry={road['shim']}"] + args.shim_options.split()
        cmd += ["-kernel", shim, "-initrd", args.image, "-append", " ".join(words + [args.append]).strip()]
    else:
        cmd += ["-kernel", args.image]
        if args.append:
            cmd += ["-append", args.append]
        if args.initrd:
            cmd += ["-initrd", args.initrd]
    return cmd + args.qemu_arg


def stop(proc):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait()


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def boot(args):
    log = args.log or os.path.join(tempfile.mkdtemp(prefix="boot-"), "serial.log")
    if os.path.exists(log):
        os.unlink(log)
    cmd = qemu_command(args, f"file:{log}")
    print("run_boot:", " ".join(cmd), flush=True)
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + args.timeout
    reason = None
    try:
        while proc.poll() is None:
            if time.monotonic() > deadline:
                reason = f"timeout after {args.timeout} s"
                break
            if args.expect_halt is not None and args.expect_halt in read_text(log):
                time.sleep(0.3)  # let anything that follows reach the log
                break
            time.sleep(0.1)
    finally:
        stop(proc)
    text = read_text(log)
    exit_code = proc.returncode if proc.returncode is not None and proc.returncode >= 0 else None
    problems = judge(text, exit_code, args)
    if reason and problems:
        problems.insert(0, reason)
    return report(problems, log, text)


def report(problems, log, text):
    if problems:
        print(f"run_boot: FAIL (serial log: {log})")
        for p in problems:
            print("  " + p)
        tail = text.replace("\r", "").strip().split("\n")[-40:]
        print("--- last lines of the serial log ---\n" + "\n".join(tail))
        return 1
    print("run_boot: PASS")
    return 0


def interactive(args):
    road = args.road or (WORKING_ROADS[0] if WORKING_ROADS else None)
    if road is None:
        print("run_boot: no boot road is built yet; nothing to boot.")
        return 0
    if not os.path.exists(args.image):
        print(f"run_boot: {args.image} does not exist")
        return 1
    args.road = road
    cmd = qemu_command(args, "mon:stdio")
    print("run_boot:", " ".join(cmd), "(Ctrl-A X quits)", flush=True)
    return subprocess.call(cmd)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--image", help="boot image file")
    p.add_argument("--road", choices=sorted(ROADS))
    p.add_argument("--append", default="", help="kernel command line")
    p.add_argument("--shim", help="multiboot shim (default: beside the image's build tree)")
    p.add_argument("--shim-options", default="", help="shim.* words for the shim")
    p.add_argument("--initrd")
    p.add_argument("--memory", default="512M")
    p.add_argument("--cpu", default="max")
    p.add_argument("--machine")
    p.add_argument("--qemu-arg", action="append", default=[], help="extra QEMU argument (repeatable)")
    p.add_argument("--timeout", type=float, default=60)
    p.add_argument("--log", help="serial log file")
    p.add_argument("--expect", action="append", default=[])
    p.add_argument("--expect-halt", help="failure scenario: text that must appear")
    p.add_argument("--success-text", help="accept this text instead of the core's verdict (fixture self-tests)")
    p.add_argument("--check-log", help="judge an existing serial log instead of booting")
    p.add_argument("--exit-code", type=int, help="with --check-log: QEMU's exit code")
    p.add_argument("--interactive", action="store_true")
    args = p.parse_args(argv)
    if args.interactive:
        return interactive(args)
    if args.check_log:
        text = read_text(args.check_log)
        return report(judge(text, args.exit_code, args), args.check_log, text)
    if not args.image or not args.road:
        p.error("--image and --road are needed to boot")
    return boot(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
