"""Drives the demo programs as a user would: each under its own Xvfb, started
from its own folder, found by its window title, fed real key presses and
mouse drags through XTEST, and captured from the X server.

Nothing here waits for a length of time: every wait is for a condition (a
window, a number of frames the program reports through PELAGIC_FRAME_FILE, a
picture with some property, the program's exit) with a deadline far above
what a loaded machine needs, E2E_DEADLINE seconds (default 240)."""
import io
import os
import re
import signal
import subprocess
import tempfile
import time

from PIL import Image


DEADLINE = float(os.environ.get("E2E_DEADLINE", "240"))


class Xvfb:
    """A private X server; -displayfd picks a free number without races."""

    def __init__(self, screen="1280x1024x24"):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def env(self, extra=None):
        env = dict(os.environ, DISPLAY=self.display)
        env.update(extra or {})
        return env

    def close(self):
        self.proc.terminate()
        self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _title_regex(title):
    return "^" + re.sub(r"([.\[\]()*+?^$|\\{}])", r"\\\1", title) + "$"


class Program:
    """One run of a demo program; stdout and stderr are collected to files."""

    def __init__(self, xvfb, build_dir, name, env=None, timeout=None, program_dir=None, wrapper=()):
        self.xvfb = xvfb
        self.name = name
        self.dir = program_dir or os.path.join(build_dir, "demos", name)
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        fd, self.frame_file = tempfile.mkstemp(prefix="pelagic-frames-")
        os.close(fd)
        env = dict(env or {}, PELAGIC_FRAME_FILE=self.frame_file)
        # The outer limit only catches a program that hangs for good.
        cmd = ["timeout", str(int(timeout or 3 * DEADLINE))] + list(wrapper) + ["./" + name]
        self.proc = subprocess.Popen(cmd, cwd=self.dir, env=xvfb.env(env), stdout=self.out, stderr=self.err)
        self.window = None
        self.last_picture = None

    def x(self, *args, check=True):
        return subprocess.run(["xdotool", *args], env=self.xvfb.env(), check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout

    def wait_window(self, title, seconds=None):
        end = time.monotonic() + (seconds or DEADLINE)
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                return None
            ids = self.x("search", "--onlyvisible", "--name", _title_regex(title), check=False).split()
            if ids:
                self.window = ids[0]
                self.x("windowfocus", "--sync", self.window)
                return self.window
            time.sleep(0.02)
        return None

    def keys(self, *names):
        self.x("windowfocus", "--sync", self.window)
        self.x("key", *names)

    def drag(self, x0, y0, x1, y1, steps=8):
        self.x("mousemove", "--window", self.window, str(x0), str(y0), "mousedown", "1")
        # Each xdotool call returns once the X server has the event; the
        # program reads them in order, however late.
        for i in range(1, steps + 1):
            self.x("mousemove", "--window", self.window,
                   str(x0 + (x1 - x0) * i // steps), str(y0 + (y1 - y0) * i // steps))
        self.x("mouseup", "1")

    def resize(self, width, height):
        self.x("windowsize", "--sync", self.window, str(width), str(height))

    def capture(self):
        png = subprocess.run(["import", "-window", self.window, "png:-"], env=self.xvfb.env(),
                             check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        self.last_picture = Image.open(io.BytesIO(png)).convert("RGB")
        return self.last_picture

    def frames(self):
        """The number of frames the program has shown so far."""
        try:
            with open(self.frame_file) as f:
                return int(f.read().strip() or 0)
        except (OSError, ValueError):
            return 0

    def settle(self, frames=3, seconds=None):
        """Waits until the program has shown `frames` more frames, so that
        everything sent to it before (keys, drags, a resize) has been handled
        and drawn. False when it ended or the deadline passed first."""
        target = self.frames() + frames
        end = time.monotonic() + (seconds or DEADLINE)
        while time.monotonic() < end:
            if self.frames() >= target:
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.01)
        return False

    def wait_picture(self, condition, seconds=None):
        """Captures the window, a frame apart, until condition(picture) holds;
        gives back (True, picture), or (False, the last picture) when the
        program ended or the deadline passed first."""
        end = time.monotonic() + (seconds or DEADLINE)
        picture = None
        while True:
            if not self.settle(1, seconds=max(0.1, end - time.monotonic())):
                return False, picture if picture is not None else self._try_capture()
            picture = self.capture()
            if condition(picture):
                return True, picture
            if time.monotonic() >= end:
                return False, picture

    def _try_capture(self):
        try:
            return self.capture()
        except (subprocess.CalledProcessError, TypeError):
            return None

    def wait(self, seconds=None):
        try:
            return self.proc.wait(seconds or DEADLINE)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if os.path.exists(self.frame_file):
            os.remove(self.frame_file)

    def stdout(self):
        self.out.seek(0)
        return self.out.read().decode("utf-8", "replace")

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")
