#!/usr/bin/env python3
"""Worst-case stack depth of the setup code, from the compiler's call-graph
files (-fcallgraph-info=su), against the 1 KiB that the setup stack has.

Usage: check_stack_depth.py BUDGET OBJECT.o... (each OBJECT.o has OBJECT.ci
beside it; an argument may hold several objects separated by ';'). Functions written in assembly and the BIOS itself have no
call-graph file; their stack needs are listed below. An indirect call counts
as the deepest of the functions that the setup code calls through pointers.
Fails when a frame or the deepest chain from rm_setup_start exceeds its
bound, or when the graph has a cycle other than a function calling itself.
"""
import re
import sys

# Bytes each call adds: the 32-bit return address of CALLL.
CALL = 4
# Assembly and firmware, beyond their return address: rm_bios_call saves
# EFLAGS, FS, GS and the general registers (4 + 4 + 32) and holds a 44-byte
# record; the BIOS gets the interrupt frame and room for its own work.
KNOWN = {"rm_bios_call": 4 + 4 + 32 + 44 + 6 + 256, "rm_pmode_jump": 0,
         "rm_call_realmode_hook": 32 + 8 + 256}
# Functions the setup code reaches through function pointers: the port
# operations from anywhere, the video cards' operations from the two
# functions that walk the card table.
PORT_OPS = ["_ZL10direct_inbt", "_ZL11direct_outbht", "_ZL11direct_outwtt"]
CARD_OPS = ["rm_vga_set_mode", "rm_vga_probe", "rm_vesa_set_mode", "rm_vesa_probe",
            "rm_bios_set_mode", "rm_bios_probe"]
CARD_WALKERS = ["rm_probe_video_cards", "rm_set_video_mode"]
# No single function may hold a buffer of this size on the stack.
FRAME_LIMIT = 256

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "(.*?)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
SIZE = re.compile(r'\\n(\d+) bytes \(([a-z,]+)\)')


def main():
    budget = int(sys.argv[1])
    frames, edges = {}, {}
    objects = [o for arg in sys.argv[2:] for o in arg.split(";") if o]
    for obj in objects:
        ci = re.sub(r"\.o$", ".ci", obj)
        try:
            text = open(ci).read()
        except FileNotFoundError:
            continue  # assembly
        for title, label in NODE.findall(text):
            m = SIZE.search(label)
            if m:
                if m.group(2) not in ("static", "dynamic,bounded"):
                    sys.exit(f"{title}: unbounded stack use ({m.group(2)})")
                frames[title] = int(m.group(1))
        for src, dst in EDGE.findall(text):
            edges.setdefault(src, set()).add(dst)

    bad = [f"{f}: {n} bytes" for f, n in frames.items() if n > FRAME_LIMIT]
    if bad:
        sys.exit("frames above %d bytes:\n  %s" % (FRAME_LIMIT, "\n  ".join(bad)))

    memo, active = {}, set()

    def indirect(caller):
        targets = PORT_OPS + (CARD_OPS if caller in CARD_WALKERS else [])
        return max(depth(t) for t in targets)

    def depth(fn):
        if fn in memo:
            return memo[fn]
        if fn in KNOWN:
            return KNOWN[fn]
        if fn not in frames:
            sys.exit(f"no stack size for {fn}")
        if fn in active:
            sys.exit(f"call cycle through {fn}")
        active.add(fn)
        own = frames[fn]
        deepest = 0
        for callee in edges.get(fn, ()):
            # A function calling itself (rm_putchar for the CR of a LF)
            # does so once.
            extra = own + CALL if callee == fn else 0
            if callee == "__indirect_call":
                extra = CALL + indirect(fn)
            elif callee != fn:
                extra = CALL + depth(callee)
            deepest = max(deepest, extra)
        active.discard(fn)
        memo[fn] = own + deepest
        return memo[fn]

    # Static functions carry their file's path in front of their name.
    for table in (PORT_OPS, CARD_OPS):
        for i, fn in enumerate(table):
            found = [t for t in frames if t == fn or t.endswith(":" + fn)]
            if len(found) != 1:
                sys.exit(f"indirect target {fn} not found")
            table[i] = found[0]
    total = CALL + depth("rm_setup_start")
    chain, fn = [], "rm_setup_start"
    while fn in edges:
        nxt = max((c for c in edges[fn] if c != fn and c != "__indirect_call"),
                  default=None, key=depth)
        if nxt is None:
            break
        chain.append(nxt)
        fn = nxt
        if fn not in frames:
            break
    print(f"deepest stack use {total} bytes of {budget}: rm_setup_start -> " + " -> ".join(chain))
    if total > budget:
        sys.exit(1)


main()
