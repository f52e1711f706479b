#!/usr/bin/env python3
"""SeaBIOS boot tests of the real-mode setup code: run_boot.py with what
these scenarios need beyond the report's keys.

  realmode_boot.py [--seabios-e820=PREFIX] [--keys TEXT=>KEY,KEY ...]
                   [--expect-text TEXT ...] [--expect-no-text TEXT ...]
                   RUN_BOOT_ARGUMENTS...

--seabios-e820=PREFIX   SeaBIOS prints its memory map on its debug port; the
                        map in the report (PREFIX + "e820.N" keys) must be
                        the same, entry for entry, and PREFIX + "alt_mem_k"
                        must be the KiB of the RAM entry at 1 MiB.
--keys TEXT=>KEYS       once TEXT has appeared on the serial port (each
                        --keys waits for its own occurrence, in order),
                        press KEYS (QEMU key names) through QMP send-key.
--expect-text TEXT      TEXT must appear in the serial log ("\\n" for LF).
--expect-no-text TEXT   TEXT must not.
--vga-text TEXT         a boot that shows TEXT only on the BIOS screen: it
                        passes once the VGA text memory holds TEXT and the
                        processor is halted (no serial console, no report).
"""
import argparse
import json
import os
import re
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import run_boot  # noqa: E402

SEABIOS_E820 = re.compile(r"^\s*(\d+): ([0-9a-f]{16}) - ([0-9a-f]{16}) = (\d+)", re.M)


def seabios_map(text):
    """The last memory map SeaBIOS printed: [(addr, size, type)]."""
    at = text.rfind("e820 map has")
    if at < 0:
        return None
    out = []
    for m in SEABIOS_E820.finditer(text[at:]):
        if int(m.group(1)) != len(out):
            break
        start, end = int(m.group(2), 16), int(m.group(3), 16)
        out.append((start, end - start, int(m.group(4))))
    return out


def check_e820(serial, seabios, prefix):
    keys, _ = run_boot.parse_log(serial)
    want = seabios_map(seabios)
    if not want:
        return ["SeaBIOS printed no memory map"]
    problems = []
    count = keys.get(prefix + "e820_entries")
    if run_boot.as_number(count) != len(want):
        problems.append(f"e820_entries={count}, SeaBIOS has {len(want)} entries")
    for i, entry in enumerate(want):
        have = keys.get(f"{prefix}e820.{i}")
        got = tuple(run_boot.as_number(v) for v in have.split(",")) if have else None
        if got != entry:
            problems.append(f"e820.{i}={have}, SeaBIOS has " + ",".join(hex(v) for v in entry))
    ram_1m = [size for addr, size, kind in want if addr == 0x100000 and kind == 1]
    alt = run_boot.as_number(keys.get(prefix + "alt_mem_k"))
    if ram_1m and alt != ram_1m[0] // 1024:
        problems.append(f"alt_mem_k={keys.get(prefix + 'alt_mem_k')}, "
                        f"SeaBIOS has {ram_1m[0] // 1024:#x} KiB at 1 MiB")
    return problems


def qmp_send_keys(sock_path, keys, deadline):
    while True:
        try:
            s = socket.socket(socket.AF_UNIX)
            s.connect(sock_path)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)
    f = s.makefile("rw")
    f.readline()  # greeting
    for cmd in [{"execute": "qmp_capabilities"}] + [
            {"execute": "send-key", "arguments": {"keys": [{"type": "qcode", "data": k}]}}
            for k in keys]:
        f.write(json.dumps(cmd) + "\n")
        f.flush()
        while True:
            reply = json.loads(f.readline())
            if "return" in reply or "error" in reply:
                break
        if "error" in reply:
            raise RuntimeError(f"QMP: {reply['error']}")
        time.sleep(0.05)
    s.close()


def press_keys(log, sock_path, plan, errors, timeout):
    """For each (text, keys) in order: wait for the next occurrence of text
    in the serial log, then press the keys."""
    deadline = time.monotonic() + timeout
    seen_upto = 0
    for text, keys in plan:
        while True:
            data = run_boot.read_text(log).replace("\r", "")
            at = data.find(text, seen_upto)
            if at >= 0:
                seen_upto = at + len(text)
                break
            if time.monotonic() > deadline:
                errors.append(f"{text!r} never appeared, keys {keys} not pressed")
                return
            time.sleep(0.1)
        try:
            qmp_send_keys(sock_path, keys, deadline)
        except (OSError, RuntimeError) as e:
            errors.append(f"pressing {keys}: {e}")
            return


def screen_text(monitor):
    """The characters of the 80x25 colour text screen."""
    out = run_boot.monitor_command(monitor, "xp /4000bx 0xb8000")
    cells = [int(v, 16) for line in out.splitlines() if ":" in line
             for v in line.split(":", 1)[1].split()]
    return "".join(chr(c) if 0x20 <= c < 0x7f else " " for c in cells[0::2])


def vga_boot(text, rest):
    p = argparse.ArgumentParser()
    for opt in ("--image", "--road", "--append", "--memory", "--cpu", "--machine", "--log"):
        p.add_argument(opt)
    p.add_argument("--timeout", type=float, default=60)
    p.add_argument("--qemu-arg", action="append", default=[])
    args, _ = p.parse_known_args(rest)
    text = run_boot.output_region_text(text, args.image)
    args.memory = args.memory or "512M"
    args.cpu = args.cpu or "max"
    args.append = args.append or ""
    args.shim = args.shim_options = args.initrd = None
    log = args.log or os.path.join(tempfile.mkdtemp(prefix="realmode-boot-"), "serial.log")
    monitor = os.path.join(tempfile.mkdtemp(prefix="realmode-mon-"), "monitor.sock")
    cmd = run_boot.qemu_command(args, f"file:{log}", None, monitor)
    print("realmode_boot:", " ".join(cmd), flush=True)
    proc = run_boot.subprocess.Popen(cmd, stdin=run_boot.subprocess.DEVNULL,
                                     start_new_session=True)
    deadline = time.monotonic() + args.timeout
    problem = f"{text!r} not on the screen after {args.timeout} s"
    try:
        time.sleep(0.5)
        while proc.poll() is None and time.monotonic() < deadline:
            try:
                if text in screen_text(monitor):
                    # The message is written before the halt: under load the
                    # processor may still be on its way there, so keep asking.
                    regs = run_boot.monitor_command(monitor, "info registers")
                    if re.search(r"\bHLT=1\b", regs):
                        problem = None
                        break
                    problem = "not halted:\n" + regs
            except OSError:
                pass
            time.sleep(0.5)
        if proc.poll() is not None:
            problem = "QEMU ended by itself"
    finally:
        run_boot.stop(proc)
    if problem:
        print("realmode_boot: FAIL\n  " + problem)
        return 1
    print("realmode_boot: PASS")
    return 0


def main(argv):
    if "--vga-text" in argv:
        i = argv.index("--vga-text")
        return vga_boot(argv[i + 1], argv[:i] + argv[i + 2:])
    prefix, plan, texts, no_texts, rest = None, [], [], [], []
    it = iter(argv)
    for a in it:
        if a.startswith("--seabios-e820="):
            prefix = a.split("=", 1)[1]
        elif a == "--keys":
            text, keys = next(it).split("=>", 1)
            plan.append((text.replace("\\n", "\n"), keys.split(",")))
        elif a == "--expect-text":
            texts.append(next(it).replace("\\n", "\n"))
        elif a == "--expect-no-text":
            no_texts.append(next(it).replace("\\n", "\n"))
        else:
            rest.append(a)

    work = tempfile.mkdtemp(prefix="realmode-boot-")
    if "--log" in rest:
        log = rest[rest.index("--log") + 1]
    else:
        log = os.path.join(work, "serial.log")
        rest += ["--log", log]
    seabios_log = log + ".seabios"
    if prefix is not None:
        if os.path.exists(seabios_log):
            os.unlink(seabios_log)
        rest += [f"--qemu-arg=-chardev", f"--qemu-arg=file,id=seabios,path={seabios_log}",
                 "--qemu-arg=-device", "--qemu-arg=isa-debugcon,iobase=0x402,chardev=seabios"]
    errors = []
    presser = None
    if plan:
        sock = os.path.join(work, "qmp.sock")
        rest += ["--qemu-arg=-qmp", f"--qemu-arg=unix:{sock},server=on,wait=off"]
        timeout = float(rest[rest.index("--timeout") + 1]) if "--timeout" in rest else 60
        if os.path.exists(log):
            os.unlink(log)
        presser = threading.Thread(target=press_keys, args=(log, sock, plan, errors, timeout),
                                   daemon=True)
        presser.start()

    status = run_boot.main(rest)
    if presser:
        presser.join(1)

    serial = run_boot.read_text(log).replace("\r", "")
    if prefix is not None:
        errors += check_e820(serial, run_boot.read_text(seabios_log), prefix)
    errors += [f"{t!r} not on the serial port" for t in texts if t not in serial]
    errors += [f"{t!r} on the serial port" for t in no_texts if t in serial]
    if errors:
        print("realmode_boot: FAIL")
        for e in errors:
            print("  " + e)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
