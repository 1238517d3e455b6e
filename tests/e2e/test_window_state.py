"""What the programs do beside drawing: test_window_state.py BUILD_DIR PROGRAM CASE

hidden: a window that cannot be seen costs no CPU, and draws again once shown.
same_frame (huecopy): with the clock held, huecopy shows exactly the frame of
huekeep (equal rendered values give equal output on both device paths).
"""
import os
import sys
import time

import numpy as np

from driver import Program, Xvfb
from test_frame import TITLES, fail


def pixels(image):
    return np.asarray(image, dtype=np.int16)


def child_pid(program):
    """The demo itself, not the timeout command that runs it."""
    path = "/proc/%d/task/%d/children" % (program.proc.pid, program.proc.pid)
    with open(path) as f:
        ids = f.read().split()
    return int(ids[0]) if ids else None


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for(condition, seconds, what, program):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not program.running():
            fail("ended while waiting until %s" % what, program)
        result = condition()
        if result is not None:
            return result
        time.sleep(0.05)
    fail("timed out waiting until %s" % what, program)


def steady_frame(program, seconds=120):
    """A capture once the window is no longer black and two captures in a row
    agree (the clock is held, so the picture stops changing once drawn)."""
    last = [None]

    def drawn():
        now = pixels(program.capture())
        ready = last[0] is not None and now.max() > 0 and np.array_equal(now, last[0])
        last[0] = now
        return now if ready else None

    return wait_for(drawn, seconds, "the window shows a steady frame", program)


def case_hidden(xvfb, build, name):
    p = Program(xvfb, build, name)
    if not p.wait_window(TITLES[name]):
        fail("no window", p)
    pid = wait_for(lambda: child_pid(p), 30, "the program runs", p)
    first = pixels(p.capture())
    wait_for(lambda: True if not np.array_equal(pixels(p.capture()), first) else None, 120,
             "the animation moves", p)

    p.x("windowunmap", "--sync", p.window)
    # Idle means under a tenth of a second of CPU time over a whole second of
    # wall time; a program still redrawing uses a core's worth.
    def idle():
        before, start = cpu_seconds(pid), time.monotonic()
        while time.monotonic() - start < 1.0:
            time.sleep(0.1)
        return True if cpu_seconds(pid) - before < 0.1 else None

    wait_for(idle, 60, "the hidden window stops using the CPU", p)

    p.x("windowmap", "--sync", p.window)
    shown = pixels(p.capture())
    wait_for(lambda: True if not np.array_equal(pixels(p.capture()), shown) else None, 120,
             "the shown window animates again", p)
    p.stop()


def case_same_frame(xvfb, build, name):
    clock = {"PELAGIC_FROZEN_CLOCK_MS": "5432"}
    frames = {}
    for program in ("huekeep", name):
        p = Program(xvfb, build, program, env=clock)
        if not p.wait_window(TITLES[program]):
            fail("no window", p)
        frames[program] = steady_frame(p)
        p.stop()
    a, b = frames["huekeep"], frames[name]
    if a.shape != b.shape:
        fail("window sizes differ: %s and %s" % (a.shape, b.shape), p)
    differ = np.abs(a - b).max(axis=2)
    if differ.any():
        ys, xs = np.nonzero(differ)
        fail("%d pixels differ from huekeep's frame (largest difference %d), e.g. %s against %s at (%d, %d)"
             % (len(xs), differ.max(), tuple(b[ys[0], xs[0]]), tuple(a[ys[0], xs[0]]), xs[0], ys[0]), p)


def main():
    build, name, case = sys.argv[1:4]
    with Xvfb() as xvfb:
        globals()["case_" + case](xvfb, build, name)
    print("ok", name, case)


if __name__ == "__main__":
    main()
