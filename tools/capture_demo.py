"""capture_demo.py BUILD_DIR PROGRAM OUT.png: runs a program in a virtual
display for a hundred frames and saves a picture of its window."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from driver import Program, Xvfb  # noqa: E402
from test_frame import TITLES  # noqa: E402


def main():
    build, name, out = sys.argv[1:4]
    with Xvfb() as xvfb:
        p = Program(xvfb, build, name)
        try:
            if not p.wait_window(TITLES[name]):
                print(p.stdout() + p.stderr(), end="")
                sys.exit("%s did not open its window" % name)
            if not p.settle(100):
                print(p.stdout() + p.stderr(), end="")
                sys.exit("%s stopped drawing" % name)
            p.capture().save(out)
            p.keys("Escape")
            status = p.wait()
        finally:
            p.stop()
    print(p.stdout() + p.stderr(), end="")
    print("%s ran in a virtual display and ended with status %s; its window is in %s" % (name, status, out))


if __name__ == "__main__":
    main()
