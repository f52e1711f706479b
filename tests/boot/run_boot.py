#!/usr/bin/env python3
"""Boot-test runner: boots the image in QEMU by one road and checks the
sample core's report (or, for a failure scenario, the expected halt text).

  run_boot.py --image IMG --road ROAD [options] [--expect EXPR ...]
  run_boot.py --check-log LOG [--road ROAD] [--exit-code N] [options]
  run_boot.py --interactive --image IMG [--road ROAD] [--append TEXT]

Roads: bios, shim32, shim64, ovmf64, ovmf32, ovmf64-handover, ovmf32-compat,
ovmf32-launcher-handover (see ROADS).

Expectations (--expect, repeatable), on the keys of the parsed log:
  KEY=VALUE   equal (numbers compared as numbers; VALUE "@OTHER" means
              the value of key OTHER)
  KEY!=VALUE  not equal          KEY>=N, KEY<=N   numeric bounds
  KEY%N       a multiple of N    KEY~REGEX        regex search in the value
  KEY?        present            !KEY             absent
  KEY&MASK=N  the value's bits under MASK equal N
Keys: the core's report lines (between "CORE REPORT" and its verdict) as
they stand; "shim: key=value" and "standin: key=value" lines as shim.key
and standin.key.

  --build-info FILE adds the "#define NAME VALUE" lines of FILE as build.NAME.

A normal scenario passes only when the core's verdict is "CORE PASS", QEMU
left through isa-debug-exit with the pass code, the road's own marks are
present and every expectation holds. With --expect-halt TEXT (or
--expect-halt-re REGEX, matched with line ends as "\n") the scenario passes
when the text appears and no "CORE PASS" does; QEMU is ended then. With
--halt-serial 2 the text must appear on the second serial port and not on
the first.

--expect-cpu-halt asks QEMU's monitor, once the halt text (or, without one,
the --halt-after mark and a short settling time) has appeared, whether the
processor is halted: QEMU must still be running (no reset, no shutdown) and
the CPU in HLT; with --halt-symbol SYM --symbols ELF the instruction pointer
must lie just after SYM, counted from the shim's load address. With
--nmi-at-halt an NMI is then sent from the monitor, and the machine must
still be running and halted there afterwards (an NMI without a gate for it
ends in a triple fault, and -no-reboot makes QEMU quit).

--check-placement checks the core's placement, the header's init_size bytes
from load_phys (needs --build-info with the core's link address and
--symbols with the protected-mode part): 2 MiB-aligned, inside one e820 RAM
entry, clear of the moved image from its payload on (loader roads: from
shim.load, or code32_start on the bios road), the record, the
command line and the initrd, below --placement-limit, at or above
--placement-above, clear of every --avoid-range START,SIZE; the virtual
offset 2 MiB-aligned inside the kernel mapping. --boots N repeats the boot;
--distinct-placements M then asks for at least M different physical
addresses and M different virtual offsets among them.
Exit status: 0 pass, 1 fail, 2 usage error.
"""

import argparse
import atexit
import os
import re
import signal
import socket
import shutil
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
        # A hand-over loader's record holds the image's own header.
        "marks": ["efi.loader_signature=EL32", "hdr.handover_offset!=0"]},
    "ovmf64-handover": {"machine": "q35,smm=on", "firmware": [
        "-global", "driver=cfi.pflash01,property=secure,value=on",
        "-drive", f"if=pflash,format=raw,readonly=on,file={OVMF}/OVMF_CODE_4M.secboot.fd",
        "-drive", f"if=pflash,format=raw,snapshot=on,file={OVMF}/OVMF_VARS_4M.snakeoil.fd"],
        # Not the PE entry's record: that one has type 0x21 and no hand-over
        # offset.
        "marks": ["efi.loader_signature=EL64", "hdr.handover_offset!=0",
                  "hdr.type_of_loader!=0x21"]},
    # 32-bit OVMF starts our IA32 launcher (--launcher) from an ESP; the
    # launcher calls the image's .compat entry. The PE road's record (type
    # 0x21) with the 32-bit loader signature.
    "ovmf32-compat": {"machine": "q35,smm=on", "esp": True, "firmware": [
        "-global", "driver=cfi.pflash01,property=secure,value=on",
        "-drive", f"if=pflash,format=raw,readonly=on,file={OVMF}/OVMF32_CODE_4M.secboot.fd",
        "-drive", f"if=pflash,format=raw,snapshot=on,file={OVMF}/OVMF32_VARS_4M.fd"],
        "marks": ["launcher.entry=compat", "efi.loader_signature=EL32", "hdr.type_of_loader=0x21",
                  "hdr.handover_offset=0"]},
    # The same launcher calls the 32-bit hand-over entry with a null record:
    # the stub then builds its own, as through the PE entry.
    "ovmf32-launcher-handover": {"machine": "q35,smm=on", "esp": True, "launcher_entry": "handover32",
        "firmware": [
        "-global", "driver=cfi.pflash01,property=secure,value=on",
        "-drive", f"if=pflash,format=raw,readonly=on,file={OVMF}/OVMF32_CODE_4M.secboot.fd",
        "-drive", f"if=pflash,format=raw,snapshot=on,file={OVMF}/OVMF32_VARS_4M.fd"],
        "marks": ["launcher.entry=handover32", "efi.loader_signature=EL32", "hdr.type_of_loader=0x21",
                  "hdr.handover_offset=0"]},
}

# Roads that boot the image through to the core, best first; the engineer
# who makes a road work adds it here. scripts/boot uses the first one.
WORKING_ROADS = ["bios", "shim32", "shim64", "ovmf64", "ovmf32", "ovmf64-handover", "ovmf32-compat",
                 "ovmf32-launcher-handover"]

SLOT = 0x200000
RECORD_SIZE = 0x1000
HALT_SETTLE_SECONDS = 2.0
NMI_SETTLE_SECONDS = 1.5

PREFIXED_LINE = re.compile(r"^(shim|standin|launcher): ([A-Za-z0-9_.]+)=(.*)$")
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
MASKED = re.compile(r"^([A-Za-z0-9_.]+)&(0[xX][0-9a-fA-F]+|[0-9]+)=(.+)$")


def check_expectation(expr, keys):
    """Returns None when the expectation holds, else a message."""
    m = MASKED.match(expr)
    if m:
        key, mask, want = m.group(1), int(m.group(2), 0), as_number(m.group(3))
        have = as_number(keys.get(key))
        if key not in keys or have is None or want is None:
            return f"{key} missing or not a number (expected {expr})"
        return None if have & mask == want else f"{key}={keys[key]!r}, expected {expr}"
    m = EXPR.match(expr)
    if not m or (m.group(3) in (None, "?") and m.group(4)):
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


def read_build_info(paths):
    keys = {}
    for path in paths:
        with open(path) as f:
            for line in f:
                m = re.match(r"^#define\s+([A-Za-z0-9_]+)\s+(\S+)", line)
                if m:
                    keys[f"build.{m.group(1)}"] = m.group(2)
    return keys


def output_region_text(text, image):
    """TEXT with "{output_end_mib}" replaced by the MiB, rounded up, at which
    the image's output region ends when it is placed at its preferred
    address: the header's pref_address (offset 0x258) + init_size (0x260)."""
    if "{output_end_mib}" not in text:
        return text
    with open(image, "rb") as f:
        f.seek(0x258)
        header = f.read(12)
    end = int.from_bytes(header[:8], "little") + int.from_bytes(header[8:], "little")
    return text.replace("{output_end_mib}", str((end + 0xfffff) >> 20))


def halt_seen(text, args):
    """Whether the failure scenario's halt text is in a serial log."""
    if args.expect_halt is not None:
        return args.expect_halt in text or args.expect_halt in text.replace("\r", "")
    if args.expect_halt_re is not None:
        return re.search(args.expect_halt_re, text.replace("\r", "")) is not None
    return False


def halt_scenario(args):
    return args.expect_halt is not None or args.expect_halt_re is not None


def judge(text, exit_code, args, text2=None):
    """Returns a list of failure messages; empty means the scenario passed."""
    keys, verdict = parse_log(text)
    if halt_scenario(args):
        problems = []
        wanted = args.expect_halt if args.expect_halt is not None else args.expect_halt_re
        if args.halt_serial == 2:
            if not halt_seen(text2 or "", args):
                problems.append(f"expected halt text {wanted!r} not seen on the second serial port")
            if halt_seen(text, args):
                problems.append("the halt text appeared on the first serial port too")
        elif not halt_seen(text, args):
            problems.append(f"expected halt text {wanted!r} not seen")
        if verdict == "CORE PASS":
            problems.append("the core reported CORE PASS in a failure scenario")
        return problems
    if args.expect_cpu_halt:
        problems = []
        if verdict == "CORE PASS":
            problems.append("the core reported CORE PASS in a failure scenario")
        if args.halt_after and args.halt_after not in text:
            problems.append(f"{args.halt_after!r} not seen before the halt")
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
    keys.update(read_build_info(args.build_info))
    for expr in marks + args.expect:
        msg = check_expectation(expr, keys)
        if msg:
            problems.append(msg)
    if args.check_placement and not problems:
        problems += check_placement(keys, args)
    if args.check_ramdisk and not problems:
        problems += check_ramdisk(keys)
    return problems


def check_ramdisk(keys):
    """The ramdisk the record names: present, inside one e820 RAM entry, and
    clear of the placed core and the record."""
    try:
        start = number(keys, "hdr.ramdisk_image") | (number(keys, "ext_ramdisk_image") << 32)
        size = number(keys, "hdr.ramdisk_size") | (number(keys, "ext_ramdisk_size") << 32)
        phys = number(keys, "load_phys")
        core_size = placement_size(keys)
        record = number(keys, "boot_params")
        e820 = [tuple(int(v, 0) for v in keys[f"e820.{i}"].split(","))
                for i in range(number(keys, "e820_entries"))]
    except (KeyError, ValueError, TypeError) as e:
        return [f"ramdisk check: {e} missing or malformed in the report"]
    where = f"ramdisk at [{start:#x}, {start + size:#x})"
    if not size:
        return ["no ramdisk in the record"]
    problems = []
    if not any(t == 1 and a <= start and start + size <= a + n for a, n, t in e820):
        problems.append(f"{where}: not inside one e820 RAM entry")
    if overlaps(start, size, phys, core_size):
        problems.append(f"{where}: overlaps the core [{phys:#x}, {phys + core_size:#x})")
    if overlaps(start, size, record, RECORD_SIZE):
        problems.append(f"{where}: overlaps the record at {record:#x}")
    return problems


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment if alignment else value


def number(keys, key):
    value = as_number(keys.get(key))
    if value is None:
        raise KeyError(key)
    return value


def placement_size(keys):
    """Bytes the placed core occupies: its decompressed payload or its memory
    size, whichever is larger, in whole 2 MiB."""
    return align_up(max(number(keys, "build.PAYLOAD_DECOMPRESSED_SIZE"),
                        number(keys, "build.CORE_MEM_SIZE")), SLOT)


def overlaps(a, a_len, b, b_len):
    return a < b + b_len and b < a + a_len


def parse_range(text):
    start, size = (int(v, 0) for v in text.split(","))
    return start, size


def image_load_address(keys, road):
    """Where the protected-mode part was loaded on the loader's roads: the
    shim says so; a BIOS boot loader puts it at code32_start. None on the
    firmware roads, where the stub decompresses into memory it allocated
    from the firmware, which the running image cannot hold."""
    if "shim.load" in keys:
        return number(keys, "shim.load")
    if road == "bios":
        return number(keys, "hdr.code32_start")
    if road and road.startswith("ovmf"):
        return None
    raise KeyError("shim.load")


def check_placement(keys, args):
    """The core's placement against what the loader must keep clear."""
    try:
        # The loader claims init_size bytes from the output it picks.
        size = number(keys, "hdr.init_size")
        phys = number(keys, "load_phys")
        virt = number(keys, "virt_offset")
        load = image_load_address(keys, args.road)
        align = number(keys, "hdr.kernel_alignment")
        init_size = number(keys, "hdr.init_size")
        link_phys = number(keys, "build.CORE_LINK_PHYS")
        mapping_size = number(keys, "build.CORE_KERNEL_MAPPING_SIZE")
        image_size = symbol_address(args.symbols, "_image_end") - symbol_address(args.symbols, "_head")
        record = number(keys, "boot_params")
        cmdline = number(keys, "cmdline_addr")
        ramdisk = number(keys, "hdr.ramdisk_image") | (number(keys, "ext_ramdisk_image") << 32)
        ramdisk_size = number(keys, "hdr.ramdisk_size") | (number(keys, "ext_ramdisk_size") << 32)
        e820 = [tuple(int(v, 0) for v in keys[f"e820.{i}"].split(","))
                for i in range(number(keys, "e820_entries"))]
    except (KeyError, ValueError, TypeError, OSError, subprocess.CalledProcessError) as e:
        return [f"placement check: {e} missing or malformed in the report or the symbols"]
    problems = []
    where = f"core at [{phys:#x}, {phys + size:#x})"
    if phys % SLOT:
        problems.append(f"{where}: not 2 MiB aligned")
    if not any(t == 1 and a <= phys and phys + size <= a + n for a, n, t in e820):
        problems.append(f"{where}: not inside one e820 RAM entry")
    avoid = [("the record", record, RECORD_SIZE)]
    if load is not None:
        # The loader moves the image to the top of [output, output + init_size)
        # and runs there; from its payload on it must stay intact.
        output = max(align_up(load, align), link_phys)
        payload = output + init_size - image_size + number(keys, "hdr.payload_offset")
        avoid.append(("the moved image", payload, output + init_size - payload))
    if cmdline:
        avoid.append(("the command line", cmdline, len(keys.get("cmdline", "")) + 1))
    if ramdisk_size:
        avoid.append(("the initrd", ramdisk, ramdisk_size))
    avoid += [(f"the range {r}", *parse_range(r)) for r in args.avoid_range]
    for name, start, length in avoid:
        if overlaps(phys, size, start, length):
            problems.append(f"{where}: overlaps {name} [{start:#x}, {start + length:#x})")
    if args.placement_limit is not None and phys + size > int(args.placement_limit, 0):
        problems.append(f"{where}: ends above {args.placement_limit}")
    if args.placement_above is not None and phys < int(args.placement_above, 0):
        problems.append(f"{where}: below {args.placement_above}")
    if virt % SLOT or virt < link_phys or virt + size > mapping_size:
        problems.append(f"virtual offset {virt:#x} not 2 MiB aligned inside "
                        f"[{link_phys:#x}, {mapping_size - size:#x}]")
    return problems


def qemu_command(args, serial, serial2=None, monitor=None):
    road = ROADS[args.road]
    cmd = ["qemu-system-x86_64"] + COMMON_QEMU + ["-machine", args.machine or road["machine"],
                                                  "-m", args.memory, "-cpu", args.cpu, "-serial", serial]
    if serial2:
        cmd += ["-serial", serial2]
    if monitor:
        cmd += ["-monitor", f"unix:{monitor},server=on,wait=off"]
    cmd += road["firmware"]
    if road.get("shim"):
        shim = args.shim or os.path.join(os.path.dirname(os.path.abspath(args.image)),
                                         "tests", "boot", "shim", "shim.elf")
        words = [f"shim.entry={road['shim']}"] + args.shim_options.split()
        # The shim hands a second multiboot module on as the initrd.
        modules = args.image + (f",{args.initrd}" if args.initrd else "")
        cmd += ["-kernel", shim, "-initrd", modules, "-append", " ".join(words + [args.append]).strip()]
    elif road.get("esp"):
        cmd += ["-drive", f"format=raw,file=fat:rw:{make_esp(args)}"]
    else:
        cmd += ["-kernel", args.image]
        if args.append:
            cmd += ["-append", args.append]
        if args.initrd:
            cmd += ["-initrd", args.initrd]
    return cmd + args.qemu_arg


def make_esp(args):
    """A fresh ESP directory: the launcher as the removable-media boot file,
    the image as \\bootimage and the command line as \\cmdline."""
    launcher = args.launcher or os.path.join(os.path.dirname(os.path.abspath(args.image)),
                                             "tests", "boot", "compat_launcher", "BOOTIA32.EFI")
    esp = tempfile.mkdtemp(prefix="boot-esp-")
    atexit.register(shutil.rmtree, esp, True)
    os.makedirs(os.path.join(esp, "EFI", "BOOT"))
    shutil.copyfile(launcher, os.path.join(esp, "EFI", "BOOT", "BOOTIA32.EFI"))
    shutil.copyfile(args.image, os.path.join(esp, "bootimage"))
    with open(os.path.join(esp, "cmdline"), "w") as f:
        f.write(args.append)
    entry = ROADS[args.road].get("launcher_entry")
    if entry:
        with open(os.path.join(esp, "entry"), "w") as f:
            f.write(entry)
    return esp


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


def monitor_command(path, command):
    """One command on QEMU's human monitor; returns its output."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(path)
        out = b""
        while not out.endswith(b"(qemu) "):
            chunk = s.recv(4096)
            if not chunk:
                break
            out += chunk
        s.sendall(command.encode() + b"\n")
        out = b""
        while not out.rstrip().endswith(b"(qemu)"):
            chunk = s.recv(4096)
            if not chunk:
                break
            out += chunk
    return out.decode("latin-1").replace("\r", "")


def symbol_address(elf, name):
    out = subprocess.run(["nm", elf], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise KeyError(f"{name} not in {elf}")


def check_cpu_halted(args, monitor, text):
    """Problems with the processor's state at the expected halt."""
    # The halt text is printed just before the halt: on a loaded machine the
    # processor may still be on its way there, so ask a few times.
    deadline = time.monotonic() + 5
    while True:
        try:
            regs = monitor_command(monitor, "info registers")
        except OSError as e:
            return [f"QEMU monitor not reachable ({e})"]
        if re.search(r"\bHLT=1\b", regs):
            break
        if time.monotonic() > deadline:
            return ["the processor is not halted:\n" + regs]
        time.sleep(0.2)
    if not args.halt_symbol:
        return []
    m = re.search(r"\b[RE]IP=([0-9a-f]+)", regs)
    keys, _ = parse_log(text)
    load = as_number(keys.get("shim.load"))
    if not m or load is None:
        return ["no instruction pointer or shim load address to check the halt place"]
    where = load + symbol_address(args.symbols, args.halt_symbol)
    ip = int(m.group(1), 16)
    # Halted, the instruction pointer is just past the HLT.
    if not where <= ip < where + 4:
        return [f"halted at {ip:#x}, not in {args.halt_symbol} at {where:#x}"]
    return []


def nmi_keeps_halt(args, proc, monitor, text):
    """Problems after an NMI sent to the halted processor."""
    try:
        monitor_command(monitor, "nmi")
    except OSError as e:
        return [f"QEMU monitor not reachable for the NMI ({e})"]
    deadline = time.monotonic() + NMI_SETTLE_SECONDS
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return ["QEMU ended after the NMI (reset or shutdown) instead of staying halted"]
        time.sleep(0.1)
    return [f"after the NMI: {p}" for p in check_cpu_halted(args, monitor, text)]


def boot(args, log):
    """One boot; returns (problems, log text)."""
    if os.path.exists(log):
        os.unlink(log)
    log2 = log + ".ttyS1" if args.halt_serial == 2 else None
    if log2 and os.path.exists(log2):
        os.unlink(log2)
    monitor = None
    if args.expect_cpu_halt:
        monitor = os.path.join(tempfile.mkdtemp(prefix="boot-mon-"), "monitor.sock")
    cmd = qemu_command(args, f"file:{log}", f"file:{log2}" if log2 else None, monitor)
    print("run_boot:", " ".join(cmd), flush=True)
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + args.timeout
    reason = None
    halted = []
    mark_seen_at = None
    try:
        while proc.poll() is None:
            if time.monotonic() > deadline:
                reason = f"timeout after {args.timeout} s"
                break
            if halt_scenario(args) and halt_seen(read_text(log2 or log), args):
                time.sleep(0.3)  # let anything that follows reach the log
                break
            if args.expect_cpu_halt and not halt_scenario(args) and args.halt_after:
                if mark_seen_at is None and args.halt_after in read_text(log):
                    mark_seen_at = time.monotonic()
                if mark_seen_at is not None and time.monotonic() - mark_seen_at > HALT_SETTLE_SECONDS:
                    break
            time.sleep(0.1)
        if args.expect_cpu_halt and reason is None:
            if proc.poll() is not None:
                halted = ["QEMU ended by itself (reset, shutdown or exit) instead of halting"]
            else:
                halted = check_cpu_halted(args, monitor, read_text(log))
                if not halted and args.nmi_at_halt:
                    halted = nmi_keeps_halt(args, proc, monitor, read_text(log))
    finally:
        stop(proc)
    text = read_text(log)
    exit_code = proc.returncode if proc.returncode is not None and proc.returncode >= 0 else None
    problems = judge(text, exit_code, args, read_text(log2) if log2 else None) + halted
    if reason and problems:
        problems.insert(0, reason)
    return problems, text


def boots(args):
    base = args.log or os.path.join(tempfile.mkdtemp(prefix="boot-"), "serial.log")
    placements = []
    for i in range(args.boots):
        log = base if i == 0 else f"{base}.{i}"
        problems, text = boot(args, log)
        if problems:
            if args.boots > 1:
                problems.insert(0, f"boot {i + 1} of {args.boots}")
            return report(problems, log, text)
        keys, _ = parse_log(text)
        placements.append((keys.get("load_phys"), keys.get("virt_offset")))
    if args.distinct_placements:
        phys = {p for p, _ in placements}
        virt = {v for _, v in placements}
        if min(len(phys), len(virt)) < args.distinct_placements:
            return report([f"{args.boots} boots gave {len(phys)} physical addresses and {len(virt)} "
                           f"virtual offsets, expected at least {args.distinct_placements} of each: "
                           f"{placements}"], base, "")
        print(f"run_boot: placements {placements}")
    return report([], base, "")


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
    # The core's pass exit is the one success; QEMU's own codes pass through.
    code = subprocess.call(cmd)
    return 0 if code == CORE_PASS_EXIT else code


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--image", help="boot image file")
    p.add_argument("--road", choices=sorted(ROADS))
    p.add_argument("--append", default="", help="kernel command line")
    p.add_argument("--shim", help="multiboot shim (default: beside the image's build tree)")
    p.add_argument("--launcher", help="IA32 launcher of the ovmf32-compat road (default: beside the image's build tree)")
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
    p.add_argument("--expect-halt-re", help="failure scenario: regex that must match (line ends \\n)")
    p.add_argument("--halt-serial", type=int, choices=[1, 2], default=1,
                   help="serial port on which the halt text must appear")
    p.add_argument("--expect-cpu-halt", action="store_true",
                   help="the processor must be found halted through QEMU's monitor")
    p.add_argument("--halt-after", default="shim: entry=",
                   help="with --expect-cpu-halt and no halt text: mark after which to look")
    p.add_argument("--halt-symbol", help="symbol of the expected halt loop")
    p.add_argument("--nmi-at-halt", action="store_true",
                   help="with --expect-cpu-halt: send an NMI at the halt, which must leave it halted")
    p.add_argument("--symbols", help="the protected-mode ELF: --halt-symbol, image size for --check-placement")
    p.add_argument("--build-info", action="append", default=[],
                   help="header of #defines whose values become build.NAME keys")
    p.add_argument("--check-placement", action="store_true")
    p.add_argument("--check-ramdisk", action="store_true",
                   help="the record's ramdisk lies in RAM, clear of the core and the record")
    p.add_argument("--placement-limit", help="the core must end at or below this address")
    p.add_argument("--placement-above", help="the core must start at or above this address")
    p.add_argument("--avoid-range", action="append", default=[], help="START,SIZE the core must not touch")
    p.add_argument("--boots", type=int, default=1)
    p.add_argument("--distinct-placements", type=int, default=0)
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
    if (args.halt_symbol or args.check_placement) and not args.symbols:
        p.error("--halt-symbol and --check-placement need --symbols")
    if args.nmi_at_halt and not args.expect_cpu_halt:
        p.error("--nmi-at-halt needs --expect-cpu-halt")
    if args.expect_halt is not None:
        args.expect_halt = output_region_text(args.expect_halt, args.image)
    return boots(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
