"""The frame the three programs share, as a user sees it:
test_frame.py BUILD_DIR PROGRAM CASE"""
import os
import sys

import numpy as np

from driver import Program, Xvfb

# Set by main: where a failed case leaves the picture it judged.
PICTURE_PATH = None

TITLES = {
    "huekeep": "OpenGL edge detect effect with ARB_texture_rectangle",
    "huecopy": "OpenGL/CUDA interoperability: postprocessing",
    "wavemesh": "OpenGL/CUDA interoperability: vertex buffers",
}


def fail(message, program=None, picture=None):
    """Ends the case. The picture judged (given, or the program's last
    capture) is saved beside ctest's log and its path printed."""
    if program is not None:
        if picture is None:
            picture = program.last_picture
        message += "\nstdout:\n" + program.stdout() + "\nstderr:\n" + program.stderr()
    if picture is not None and PICTURE_PATH:
        os.makedirs(os.path.dirname(PICTURE_PATH), exist_ok=True)
        picture.save(PICTURE_PATH)
        message += "\npicture judged: " + PICTURE_PATH
    print("FAIL:", message)
    sys.exit(1)


def picture_path(build, name, case):
    return os.path.join(build, "Testing", "Temporary", "e2e.%s.%s.png" % (name, case))


def case_window(xvfb, build, name):
    p = Program(xvfb, build, name)
    try:
        if not p.wait_window(TITLES[name]):
            fail("no window titled " + TITLES[name], p)
        if not p.settle(1):
            fail("no frame drawn", p)
        size = p.capture().size
        if size != (640, 480):
            fail("window is %dx%d, not 640x480" % size, p)
    finally:
        p.stop()


def case_exit_keys(xvfb, build, name):
    for key in ("Escape", "q", "Q"):
        p = Program(xvfb, build, name)
        if not p.wait_window(TITLES[name]) or not p.settle(1):
            fail("no window or no frame", p)
        p.keys(key)
        status = p.wait()
        p.stop()
        if status != 0:
            fail("%s ended with status %s" % (key, status), p)


def case_other_key(xvfb, build, name):
    p = Program(xvfb, build, name)
    try:
        if not p.wait_window(TITLES[name]) or not p.settle():
            fail("no window or no frames", p)
        before = np.asarray(p.capture(), dtype=np.int16)
        p.keys("a", "x", "space", "Return")
        # Frames drawn after the keys were sent: GLUT has handled them.
        if not p.settle() or not p.running():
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
    global PICTURE_PATH
    build, name, case = sys.argv[1:4]
    PICTURE_PATH = picture_path(build, name, case)
    with Xvfb() as xvfb:
        globals()["case_" + case](xvfb, build, name)
    print("ok", name, case)


if __name__ == "__main__":
    main()
