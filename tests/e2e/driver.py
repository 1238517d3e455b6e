"""Drives the demo programs as a user would: each under its own Xvfb, started
from its own folder, found by its window title, fed real key presses and
mouse drags through XTEST, and captured from the X server."""
import io
import os
import re
import signal
import subprocess
import tempfile
import time

from PIL import Image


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

    def __init__(self, xvfb, build_dir, name, env=None, timeout=120, program_dir=None, wrapper=()):
        self.xvfb = xvfb
        self.name = name
        self.dir = program_dir or os.path.join(build_dir, "demos", name)
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        cmd = ["timeout", str(timeout)] + list(wrapper) + ["./" + name]
        self.proc = subprocess.Popen(cmd, cwd=self.dir, env=xvfb.env(env), stdout=self.out, stderr=self.err)
        self.window = None

    def x(self, *args, check=True):
        return subprocess.run(["xdotool", *args], env=self.xvfb.env(), check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout

    def wait_window(self, title, seconds=30):
        end = time.monotonic() + seconds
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
        for i in range(1, steps + 1):
            self.x("mousemove", "--window", self.window,
                   str(x0 + (x1 - x0) * i // steps), str(y0 + (y1 - y0) * i // steps))
            time.sleep(0.02)
        self.x("mouseup", "1")

    def resize(self, width, height):
        self.x("windowsize", "--sync", self.window, str(width), str(height))

    def capture(self):
        png = subprocess.run(["import", "-window", self.window, "png:-"], env=self.xvfb.env(),
                             check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        return Image.open(io.BytesIO(png)).convert("RGB")

    def settle(self, frames_seconds=0.5):
        """Lets the program draw a few frames before a capture."""
        time.sleep(frames_seconds)

    def wait(self, seconds=30):
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def stdout(self):
        self.out.seek(0)
        return self.out.read().decode("utf-8", "replace")

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")
