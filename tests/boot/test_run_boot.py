#!/usr/bin/env python3
"""Self-test of the boot-test runner's judgement: serial logs with and
without a good report must pass or fail as a boot test would."""

import argparse
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_boot  # noqa: E402

GOOD = """SeaBIOS noise without a newline\r
shim: entry=64\r
shim: record=0x8a3000\r
CORE REPORT\r
load_phys=0x3000000\r
virt_offset=0x1e00000\r
boot_params=0x8a3000\r
hdr.type_of_loader=0xff\r
hdr.header=0x53726448\r
cmdline=console=ttyS0 nokaslr\r
e820_entries=7\r
setup_data=0x1,0x3\r
CORE PASS\r
"""


# A placed core's report: 512 MiB of RAM, the record at 8 MiB, the initrd
# at [0x1e000000, 0x1f000000), the image loaded at 1 MiB.
PLACED = """shim: entry=64\r
shim: record=0x800000\r
shim: load=0x100000\r
CORE REPORT\r
load_phys={phys}\r
virt_offset={virt}\r
boot_params=0x800000\r
hdr.type_of_loader=0xff\r
hdr.kernel_alignment=0x200000\r
hdr.init_size=0xde000\r
hdr.payload_offset=0x2ec\r
hdr.ramdisk_image=0x1e000000\r
hdr.ramdisk_size=0x1000000\r
ext_ramdisk_image=0x0\r
ext_ramdisk_size=0x0\r
cmdline_addr=0x900000\r
cmdline=quiet\r
e820_entries=2\r
e820.0=0x0,0x9fc00,0x1\r
e820.1=0x100000,0x1fee0000,0x1\r
CORE PASS\r
"""


def judge(text, *options, exit_code=run_boot.CORE_PASS_EXIT, road="shim64"):
    with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as f:
        f.write(text)
    argv = ["--check-log", f.name, "--exit-code", str(exit_code)] + (["--road", road] if road else [])
    try:
        return run_boot.main(argv + list(options))
    finally:
        os.unlink(f.name)


class RunnerJudgement(unittest.TestCase):
    def test_good_report_passes(self):
        self.assertEqual(judge(GOOD, "--expect", "load_phys%0x200000", "--expect", "e820_entries>=3",
                               "--expect", "cmdline~nokaslr", "--expect", "setup_data=0x1,0x3",
                               "--expect", "virt_offset=0x1e00000", "--expect", "!setup_data_truncated",
                               "--expect", "load_phys&0x3000000=0x3000000", "--expect", "load_phys&0xffffff=0"), 0)

    def test_failing_logs(self):
        cases = {
            "no CORE PASS": (GOOD.replace("CORE PASS", ""), []),
            "CORE FAIL": (GOOD.replace("CORE PASS", "CORE FAIL: relocation sites disagree"), []),
            "pass before the report": ("CORE PASS\r\n" + GOOD.split("CORE REPORT")[0], []),
            "wrong value": (GOOD, ["--expect", "e820_entries=6"]),
            "wrong alignment": (GOOD, ["--expect", "virt_offset%0x400000"]),
            "below a bound": (GOOD, ["--expect", "e820_entries>=8"]),
            "missing key": (GOOD, ["--expect", "acpi_rsdp_addr?"]),
            "unexpected key": (GOOD, ["--expect", "!cmdline"]),
            "regex": (GOOD, ["--expect", "cmdline~quiet"]),
            "masked bits": (GOOD, ["--expect", "load_phys&0x1000000=0"]),
            "malformed": (GOOD, ["--expect", "load_phys&=1"]),
            "trailing text": (GOOD, ["--expect", "load_phys 0x3000000"]),
            "wrong road": (GOOD.replace("shim: entry=64", "shim: entry=32"), []),
            "other loader": (GOOD.replace("type_of_loader=0xff", "type_of_loader=0xb0"), []),
            "record differs from the shim's": (GOOD.replace("boot_params=0x8a3000", "boot_params=0x8a4000"), []),
            "garbled verdict": (GOOD.replace("CORE PASS", "CORE PAS"), []),
        }
        for name, (text, options) in cases.items():
            with self.subTest(name):
                self.assertEqual(judge(text, *options), 1)

    def test_pass_without_the_pass_exit_fails(self):
        self.assertEqual(judge(GOOD, exit_code=run_boot.CORE_FAIL_EXIT), 1)

    def test_halt_scenarios(self):
        halted = "shim: entry=32\r\n\r\n\r\nKernel is not a valid ELF file\r\n\r\n -- System halted"
        self.assertEqual(judge(halted, "--expect-halt", "Kernel is not a valid ELF file", exit_code=0), 0)
        self.assertEqual(judge(halted, "--expect-halt", "Destination address too large", exit_code=0), 1)
        self.assertEqual(judge(GOOD + halted, "--expect-halt", "Kernel is not a valid ELF file"), 1)

    def test_halt_pattern_and_second_port(self):
        halted = "shim: entry=32\r\n\r\n\r\nZSTD-compressed data is corrupt\r\n\r\n -- System halted"
        pattern = "\n\nZSTD-compressed data is (probably )?corrupt\n\n -- System halted"
        self.assertEqual(judge(halted, "--expect-halt-re", pattern, exit_code=0), 0)
        self.assertEqual(judge(halted.replace("corrupt", "korrupt"), "--expect-halt-re", pattern, exit_code=0), 1)
        args = argparse.Namespace(expect_halt=None, expect_halt_re=pattern, halt_serial=2,
                                  expect_cpu_halt=False)
        first, second = "shim: entry=32\r\n", halted[len("shim: entry=32\r\n"):]
        self.assertEqual(run_boot.judge(first, 0, args, second), [])
        self.assertNotEqual(run_boot.judge(first, 0, args, ""), [], "nothing on the second port")
        self.assertNotEqual(run_boot.judge(halted, 0, args, second), [], "on both ports")

    def test_placement_check(self):
        info = os.path.join(tempfile.mkdtemp(), "payload_info.h")
        with open(info, "w") as f:
            f.write("#define PAYLOAD_DECOMPRESSED_SIZE 0x313c\n#define CORE_MEM_SIZE 0x7120\n"
                    "#define CORE_LINK_PHYS 0x1000000\n#define CORE_KERNEL_MAPPING_SIZE 0x40000000\n")
        # The image spans 0xde000 bytes: moved to [0x1000000, 0x10de000),
        # payload from 0x10002ec on. The core's region is init_size
        # (0xde000) bytes from load_phys.
        report = PLACED.format(phys="0x4000000", virt="0x2000000")
        saved = run_boot.symbol_address
        run_boot.symbol_address = lambda elf, name: {"_head": 0, "_image_end": 0xde000}[name]
        try:
            options = ["--check-placement", "--symbols", "core.elf", "--build-info", info]
            self.assertEqual(judge(report, *options), 0)
            cases = {
                "misaligned": PLACED.format(phys="0x4100000", virt="0x2000000"),
                "outside RAM": PLACED.format(phys="0x20000000", virt="0x2000000"),
                "on the moved image": PLACED.format(phys="0x1000000", virt="0x2000000"),
                "on the record": PLACED.format(phys="0x800000", virt="0x2000000"),
                "on the initrd": PLACED.format(phys="0x1e000000", virt="0x2000000"),
                "virtual offset too high": PLACED.format(phys="0x4000000", virt="0x40000000"),
                "virtual offset misaligned": PLACED.format(phys="0x4000000", virt="0x2010000"),
            }
            for name, text in cases.items():
                with self.subTest(name):
                    self.assertEqual(judge(text, *options), 1)
            self.assertEqual(judge(report, *options, "--placement-limit", "0x40dd000"), 1)
            self.assertEqual(judge(report, *options, "--placement-limit", "0x40de000"), 0)
            self.assertEqual(judge(report, *options, "--placement-above", "0x4200000"), 1)
            self.assertEqual(judge(report, *options, "--avoid-range", "0x40dd000,0x1000"), 1)
            self.assertEqual(judge(report, *options, "--avoid-range", "0x40de000,0x1000"), 0)
            self.assertEqual(judge(report, "--check-placement", "--symbols", "core.elf"), 1, "no sizes")

            # Without the shim: the BIOS loader's image lies at code32_start;
            # the firmware roads have no moved image to keep clear of.
            bios = report.replace("shim: load=0x100000\r\n", "").replace(
                "hdr.type_of_loader=0xff", "hdr.type_of_loader=0xb0")
            at_start = bios.replace("CORE REPORT\r\n", "CORE REPORT\r\nhdr.code32_start=0x100000\r\n")
            self.assertEqual(judge(at_start, *options, road="bios"), 0)
            on_image = at_start.replace("load_phys=0x4000000", "load_phys=0x1000000")
            self.assertEqual(judge(on_image, *options, road="bios"), 1)
            self.assertEqual(judge(bios, *options, road="bios"), 1, "no code32_start")
            firmware = bios.replace("hdr.type_of_loader=0xb0", "efi.loader_signature=EL64")
            self.assertEqual(judge(firmware.replace("load_phys=0x4000000", "load_phys=0x1000000"),
                                   *options, road="ovmf64"), 0)
            self.assertEqual(judge(firmware.replace("load_phys=0x4000000", "load_phys=0x800000"),
                                   *options, road="ovmf64"), 1, "on the record")
            self.assertEqual(judge(report.replace("shim: load=0x100000\r\n", ""), *options), 1,
                             "a shim road without shim.load")
        finally:
            run_boot.symbol_address = saved

    def test_ramdisk_check(self):
        info = os.path.join(tempfile.mkdtemp(), "payload_info.h")
        with open(info, "w") as f:
            f.write("#define PAYLOAD_DECOMPRESSED_SIZE 0x313c\n#define CORE_MEM_SIZE 0x7120\n")
        options = ["--check-ramdisk", "--build-info", info]
        good = PLACED.format(phys="0x4000000", virt="0x2000000")
        self.assertEqual(judge(good, *options), 0)
        cases = {
            "on the core": PLACED.format(phys="0x1e000000", virt="0x2000000"),
            "outside RAM": good.replace("hdr.ramdisk_image=0x1e000000", "hdr.ramdisk_image=0x1f800000"),
            "on the record": good.replace("hdr.ramdisk_image=0x1e000000", "hdr.ramdisk_image=0x7ff000"),
            "no ramdisk": good.replace("hdr.ramdisk_size=0x1000000", "hdr.ramdisk_size=0x0"),
            "no sizes of the core": None,
        }
        for name, text in cases.items():
            with self.subTest(name):
                if text is None:
                    self.assertEqual(judge(good, "--check-ramdisk"), 1)
                else:
                    self.assertEqual(judge(text, *options), 1)

    def test_distinct_placements(self):
        saved = run_boot.boot
        places = iter([])
        run_boot.boot = lambda args, log: ([], next(places))
        try:
            argv = ["--image", "img", "--road", "shim64", "--boots", "3", "--distinct-placements", "2"]
            places = iter([PLACED.format(phys=p, virt=v) for p, v in
                           [("0x4000000", "0x2000000"), ("0x6000000", "0x2200000"), ("0x4000000", "0x2000000")]])
            self.assertEqual(run_boot.main(argv), 0)
            places = iter([PLACED.format(phys="0x4000000", virt=v) for v in ["0x2000000", "0x2200000", "0x2000000"]])
            self.assertEqual(run_boot.main(argv), 1)
        finally:
            run_boot.boot = saved

    def test_success_text_for_fixtures(self):
        log = "shim: entry=64\r\nstandin: entry=64\r\nstandin: rsi=0x8a3000\r\nstandin: done\r\n"
        self.assertEqual(judge(log, "--success-text", "standin: done", "--expect", "standin.rsi=@shim.record"), 1)
        self.assertEqual(judge(log + "shim: record=0x8a3000\r\n", "--success-text", "standin: done",
                               "--expect", "standin.rsi=@shim.record"), 0)
        self.assertEqual(judge(log.replace("done", "stuck"), "--success-text", "standin: done"), 1)

    def test_interactive_without_a_working_road(self):
        out = io.StringIO()
        saved, run_boot.WORKING_ROADS = run_boot.WORKING_ROADS, []
        try:
            with contextlib.redirect_stdout(out):
                self.assertEqual(run_boot.main(["--interactive", "--image", "/nonexistent/bootimage"]), 0)
        finally:
            run_boot.WORKING_ROADS = saved
        self.assertIn("no boot road is built yet", out.getvalue())


if __name__ == "__main__":
    unittest.main()
