#!/usr/bin/env python3
"""Runs a boot command with a software TPM attached, then checks its serial log.

Starts swtpm (TPM 2.0) on a control socket in a fresh directory, replaces
@TPM_SOCKET@ in the command's arguments with that socket, runs the command,
stops swtpm and removes the directory. With --forbid, a serial log (--log)
that contains any of the given texts fails the run.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOCKET_WAIT_SECONDS = 10


def start_swtpm(state_dir, socket_path):
    proc = subprocess.Popen(
        ["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={state_dir}",
         "--ctrl", f"type=unixio,path={socket_path}", "--terminate"],
        stdin=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + SOCKET_WAIT_SECONDS
    while not os.path.exists(socket_path):
        if proc.poll() is not None or time.monotonic() > deadline:
            stop(proc)
            raise RuntimeError("swtpm did not create its control socket")
        time.sleep(0.05)
    return proc


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def forbidden_seen(log, texts):
    try:
        with open(log, "rb") as f:
            text = f.read().decode("utf-8", "replace").replace("\r", "")
    except OSError:
        return [f"serial log {log} unreadable"]
    return [f"forbidden text {t!r} on the serial console" for t in texts if t in text]


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--timeout", type=float, default=300, help="bound of the whole command")
    p.add_argument("--log", help="serial log that --forbid checks")
    p.add_argument("--forbid", action="append", default=[])
    p.add_argument("command", nargs=argparse.REMAINDER)
    args = p.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        p.error("no command")
    work = tempfile.mkdtemp(prefix="swtpm-")
    try:
        socket_path = os.path.join(work, "ctrl.sock")
        tpm = start_swtpm(work, socket_path)
        try:
            cmd = [a.replace("@TPM_SOCKET@", socket_path) for a in command]
            try:
                rc = subprocess.run(cmd, stdin=subprocess.DEVNULL, timeout=args.timeout).returncode
            except subprocess.TimeoutExpired:
                print(f"with_swtpm: command timed out after {args.timeout} s", flush=True)
                return 1
        finally:
            stop(tpm)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if rc != 0:
        return rc
    if args.log and args.forbid:
        problems = forbidden_seen(args.log, args.forbid)
        for msg in problems:
            print("with_swtpm:", msg, flush=True)
        if problems:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
