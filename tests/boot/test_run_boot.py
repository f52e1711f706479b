#!/usr/bin/env python3
"""Self-test of the boot-test runner's judgement: serial logs with and
without a good report must pass or fail as a boot test would."""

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
                               "--expect", "virt_offset=0x1e00000", "--expect", "!setup_data_truncated"), 0)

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
