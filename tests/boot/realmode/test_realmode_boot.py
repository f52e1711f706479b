#!/usr/bin/env python3
"""Self-test of realmode_boot.py's own judgement: the comparison of the
reported memory map with the one SeaBIOS printed."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realmode_boot  # noqa: E402

SEABIOS = """qemu/e820: addr 0x0000000000000000 len 0x0000000010000000 [RAM]
e820 map has 4 items:
  0: 0000000000000000 - 000000000009fc00 = 1 RAM
  1: 000000000009fc00 - 00000000000a0000 = 2 RESERVED
  2: 0000000000100000 - 000000000ffe0000 = 1 RAM
  3: 00000000fffc0000 - 0000000100000000 = 2 RESERVED
enter handle_19:
"""

REPORT = """standin: e820_entries=4
standin: e820.0=0x0,0x9fc00,0x1
standin: e820.1=0x9fc00,0x400,0x2
standin: e820.2=0x100000,0xfee0000,0x1
standin: e820.3=0xfffc0000,0x40000,0x2
standin: alt_mem_k=0x3fb80
"""


class check_e820(unittest.TestCase):
    def test_same_map_passes(self):
        self.assertEqual(realmode_boot.check_e820(REPORT, SEABIOS, "standin."), [])

    def test_a_different_entry_fails(self):
        report = REPORT.replace("0x100000,0xfee0000,0x1", "0x100000,0xfee0000,0x2")
        problems = realmode_boot.check_e820(report, SEABIOS, "standin.")
        self.assertEqual(len(problems), 1)
        self.assertIn("e820.2", problems[0])

    def test_a_missing_entry_fails(self):
        report = REPORT.replace("e820_entries=4", "e820_entries=3").replace(
            "standin: e820.3=0xfffc0000,0x40000,0x2\n", "")
        problems = realmode_boot.check_e820(report, SEABIOS, "standin.")
        self.assertEqual(len(problems), 2)

    def test_wrong_alt_mem_k_fails(self):
        report = REPORT.replace("alt_mem_k=0x3fb80", "alt_mem_k=0x3fb00")
        self.assertEqual(len(realmode_boot.check_e820(report, SEABIOS, "standin.")), 1)

    def test_no_seabios_map_fails(self):
        self.assertEqual(len(realmode_boot.check_e820(REPORT, "nothing", "standin.")), 1)

    def test_the_last_printed_map_counts(self):
        earlier = SEABIOS.replace("4 items", "1 items").split("  1:")[0]
        self.assertEqual(realmode_boot.check_e820(REPORT, earlier + SEABIOS, "standin."), [])


if __name__ == "__main__":
    unittest.main()
