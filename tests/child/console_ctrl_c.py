#!/usr/bin/env python3
"""Ctrl+C typed at the console image under Wine, through a pseudo-terminal.

    console_ctrl_c.py WINE_RUN LAUNCHER_EXE

Wine gives a console program in a pseudo-terminal a real console: a typed ^C becomes a Ctrl+C event
for the launcher and its child, which share that console. (Pipes or files give no console, and
GenerateConsoleCtrlEvent then fails, so this is the one way to send a real event.)

- A child that ends on Ctrl+C ends at once, and the launcher with it.
- A child that ignores Ctrl+C gets its 5 seconds and is then terminated; the launcher ends after
  about 5 seconds, never before 4.

The launcher's status after the event is what the system's default handling gives once the handler
returns: 0 under Wine 8 (Windows itself gives 0xC000013A, STATUS_CONTROL_C_EXIT).
"""
import os
import pty
import select
import shutil
import sys
import tempfile
import time

GRACE = 5.0
SLACK = 1.0
STATUS_UNDER_WINE = 0


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def run_case(wine_run, launcher, folder, ignores):
    """Starts the launcher in a pty, types ^C once its child sleeps; returns (seconds, status)."""
    report = os.path.join(folder, "report.txt")
    environment = dict(os.environ)
    environment["TEST_CHILD_REPORT"] = windows_path(report)
    environment["TEST_CHILD_SLEEP_MS"] = "60000"
    environment.pop("TEST_CHILD_IGNORE_CTRL_C", None)
    if ignores:
        environment["TEST_CHILD_IGNORE_CTRL_C"] = "1"
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.execve(wine_run, [wine_run, launcher], environment)
        finally:
            os._exit(127)

    def drain(seconds):
        # The terminal must be read, or the programs writing to it would stop.
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([terminal], [], [], 0.02)
            if ready:
                try:
                    os.read(terminal, 4096)
                except OSError:
                    time.sleep(0.02)

    def ended():
        done, status = os.waitpid(pid, os.WNOHANG)
        return os.waitstatus_to_exitcode(status) if done else None

    try:
        start = time.monotonic()
        while not os.path.exists(report) and time.monotonic() - start < 120:
            if ended() is not None:
                raise AssertionError("the launcher ended before its child reported")
            drain(0.05)
        if not os.path.exists(report):
            raise AssertionError("the child did not report within 120 s")
        # The child writes its report and then sleeps; give it a moment to get there.
        drain(0.3)
        os.write(terminal, b"\x03")
        typed = time.monotonic()
        while True:
            status = ended()
            if status is not None:
                return time.monotonic() - typed, status
            if time.monotonic() - typed > GRACE + 15:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                raise AssertionError("the launcher still ran %.1f s after Ctrl+C" % (GRACE + 15))
            drain(0.02)
    finally:
        os.close(terminal)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    wine_run, launcher = sys.argv[1], sys.argv[2]
    launcher = windows_path(os.path.abspath(launcher))
    failures = []
    folder = tempfile.mkdtemp(prefix="console-ctrl-c.")
    try:
        cases = [
            ("a child that ends on Ctrl+C", False, 0.0, GRACE - SLACK),
            ("a child that ignores Ctrl+C", True, GRACE - SLACK, GRACE + SLACK),
        ]
        for number, (name, ignores, earliest, latest) in enumerate(cases):
            case_folder = os.path.join(folder, str(number))
            os.mkdir(case_folder)
            try:
                seconds, status = run_case(wine_run, launcher, case_folder, ignores)
            except AssertionError as error:
                failures.append("%s: %s" % (name, error))
                continue
            print("%s: the launcher ended %.2f s after Ctrl+C with status %d" % (name, seconds, status))
            if not earliest <= seconds <= latest:
                failures.append("%s: the launcher ended %.2f s after Ctrl+C, expected %.1f to %.1f s"
                                % (name, seconds, earliest, latest))
            if status != STATUS_UNDER_WINE:
                failures.append("%s: status %d, expected %d (the default handling under Wine)"
                                % (name, status, STATUS_UNDER_WINE))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
