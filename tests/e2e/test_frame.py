"""The frame the three programs share, as a user sees it:
test_frame.py BUILD_DIR PROGRAM CASE"""
import sys

import numpy as np

from driver import Program, Xvfb

TITLES = {
    "huekeep": "OpenGL edge detect effect with ARB_texture_rectangle",
    "huecopy": "OpenGL/CUDA interoperability: postprocessing",
    "wavemesh": "OpenGL/CUDA interoperability: vertex buffers",
}


def fail(message, program=None):
    if program is not None:
        message += "\nstdout:\n" + program.stdout() + "\nstderr:\n" + program.stderr()
    print("FAIL:", message)
    sys.exit(1)


def case_window(xvfb, build, name):
    p = Program(xvfb, build, name)
    try:
        if not p.wait_window(TITLES[name]):
            fail("no window titled " + TITLES[name], p)
        size = p.capture().size
        if size != (640, 480):
            fail("window is %dx%d, not 640x480" % size, p)
    finally:
        p.stop()


def case_exit_keys(xvfb, build, name):
    for key in ("Escape", "q", "Q"):
        p = Program(xvfb, build, name)
        if not p.wait_window(TITLES[name]):
            fail("no window", p)
        p.keys(key)
        status = p.wait()
        p.stop()
        if status != 0:
            fail("%s ended with status %s" % (key, status), p)


def case_other_key(xvfb, build, name):
    p = Program(xvfb, build, name)
    try:
        if not p.wait_window(TITLES[name]):
            fail("no window", p)
        p.settle()
        before = np.asarray(p.capture(), dtype=np.int16)
        p.keys("a", "x", "space", "Return")
        p.settle()
        if not p.running():
            fail("an ordinary key ended the program", p)
        if name != "wavemesh":  # the water moves all over on its own
            # The teapot turns by itself; a turn of the scene would change
            # most of the window.
            after = np.asarray(p.capture(), dtype=np.int16)
            changed = (np.abs(after - before).max(axis=2) > 8).mean()
            if changed > 0.25:
                fail("an ordinary key changed %.2f of the picture" % changed, p)
    finally:
        p.stop()


def case_missing_rectangle(xvfb, build, name):
    p = Program(xvfb, build, name, env={"MESA_EXTENSION_OVERRIDE": "-GL_ARB_texture_rectangle"})
    status = p.wait()
    p.stop()
    want = "Error - extension ARB_texture_rectangle not supported.\n"
    if status != 1 or p.stderr() != want:
        fail("status %s, stderr %r; want 1 and %r" % (status, p.stderr(), want), p)


def case_no_glsl(xvfb, build, name):
    p = Program(xvfb, build, name, env={"MESA_EXTENSION_OVERRIDE": "-GL_ARB_vertex_shader -GL_ARB_fragment_shader"})
    status = p.wait()
    p.stop()
    if status != 1 or "GLSL not supported\n" not in p.stdout():
        fail("status %s; want 1 and 'GLSL not supported'" % status, p)


def main():
    build, name, case = sys.argv[1:4]
    with Xvfb() as xvfb:
        globals()["case_" + case](xvfb, build, name)
    print("ok", name, case)


if __name__ == "__main__":
    main()
