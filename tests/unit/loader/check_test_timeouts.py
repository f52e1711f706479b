#!/usr/bin/env python3
"""Every test labelled "unit" or "modules" carries a TIMEOUT of its own, so
that a hang fails that test instead of the whole run.

Usage: check_test_timeouts.py BUILD_DIR
Reads the test list ctest holds for BUILD_DIR (the discovered GoogleTest
cases included) and names each such test without a TIMEOUT."""
import json
import subprocess
import sys


def main(build_dir):
    out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build_dir, check=True,
                         capture_output=True, text=True).stdout
    seen, missing = 0, []
    for test in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        if not {"unit", "modules"} & set(props.get("LABELS", [])):
            continue
        seen += 1
        if not props.get("TIMEOUT"):
            missing.append(test["name"])
    if not seen:
        print("check_test_timeouts: FAIL: no unit or module test found")
        return 1
    for name in missing:
        print(f"check_test_timeouts: no TIMEOUT: {name}")
    if missing:
        print(f"check_test_timeouts: FAIL: {len(missing)} tests without a TIMEOUT")
        return 1
    print("check_test_timeouts: PASS")
    return 0


sys.exit(main(sys.argv[1]))
