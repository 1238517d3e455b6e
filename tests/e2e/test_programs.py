"""The three programs complete, as a user sees them:
test_programs.py BUILD_DIR PROGRAM CASE"""
import os
import shutil
import sys
import tempfile

import numpy as np

import test_frame
from driver import Program, Xvfb
from test_frame import TITLES, fail

SHADERS = {
    "huekeep": ["draw.vsh", "draw.fsh"],
    "huecopy": ["draw.vsh", "draw-uint.fsh", "draw-color.fsh"],
    "wavemesh": ["water-draw.vsh", "water-draw.fsh"],
}
SHADER_MESSAGE = {
    "huekeep": "Error loading draw shaders:\n",
    "huecopy": "Error loading draw-uint shaders:\n",
    "wavemesh": "Error loading water-draw shaders:\n",
}


def pixels(image):
    return np.asarray(image, dtype=np.uint8)


def kept_mask(rgb):
    """Pixels the hue kernel keeps: hue strictly inside (0.071, 0.083) turns,
    computed in single precision the way the kernel does."""
    c = rgb.astype(np.float32) * np.float32(1.0 / 255.0)
    r, g, b = c[..., 0], c[..., 1], c[..., 2]
    mx = np.maximum(b, np.maximum(r, g))
    mn = np.minimum(b, np.minimum(r, g))
    d = mx - mn
    with np.errstate(divide="ignore", invalid="ignore"):
        h = np.where(r == mx, (g - b) / d, np.where(g == mx, (b - r) / d + 2, (r - g) / d + 4))
    h = np.where(mx > np.float32(0.001), h, np.float32(0))
    return np.abs(h / np.float32(6) - np.float32(0.077)) < np.float32(0.006)


def check_hue_picture(rgb, program, what):
    grey = (rgb[..., 0] == rgb[..., 1]) & (rgb[..., 1] == rgb[..., 2])
    kept = kept_mask(rgb) & ~grey
    stray = ~grey & ~kept
    if stray.any():
        ys, xs = np.nonzero(stray)
        fail("%s: %d pixels neither grey nor in the hue band, e.g. %s at (%d, %d)"
             % (what, stray.sum(), tuple(rgb[ys[0], xs[0]]), xs[0], ys[0]), program)
    share = kept.mean()
    if share < 0.005:
        fail("%s: only %.4f of the pixels are orange" % (what, share), program)
    if not lit(rgb):
        fail("%s: most of the window is black" % what, program)
    return share


def lit(rgb, share=0.5):
    return (rgb.max(axis=2) > 0).mean() >= share


def drawn(name, image):
    """Whether the program's first picture is there: most of a hue window
    lit, a tenth of the water window covered by the surface."""
    rgb = pixels(image)
    return surface(rgb).mean() >= 0.1 if name == "wavemesh" else lit(rgb)


def start(xvfb, build, name, **kw):
    """The program with its window up and its first picture drawn."""
    p = Program(xvfb, build, name, **kw)
    if not p.wait_window(TITLES[name]):
        fail("no window", p)
    ok, _ = p.wait_picture(lambda image: drawn(name, image))
    if not ok:
        fail("the window stayed black", p)
    return p


def differing(a, b):
    return (np.abs(a.astype(np.int16) - b.astype(np.int16)).max(axis=2) > 8).mean()


def case_hue_colours(xvfb, build, name):
    p = start(xvfb, build, name)
    try:
        share = check_hue_picture(pixels(p.capture()), p, "640x480")
        print("orange share %.3f" % share)
    finally:
        p.stop()


def case_arrows(xvfb, build, name):
    p = start(xvfb, build, name)
    try:
        a = pixels(p.capture())
        p.keys("Right", "Right", "Right")
        ok, b = p.wait_picture(lambda image: differing(a, pixels(image)) >= 0.2)
        turned = differing(a, pixels(b))
        if not ok:
            fail("arrow keys: only %.3f of the pixels changed after three Right" % turned, p)
        p.keys("Left", "Left", "Left")
        # The teapot keeps spinning with the clock; the room must come back.
        ok, c = p.wait_picture(lambda image: differing(a, pixels(image)) <= turned / 4)
        back = differing(a, pixels(c))
        print("turned %.3f, back %.3f" % (turned, back))
        if not ok:
            fail("arrow keys: %.3f of the pixels changed after three Right, %.3f after three Left"
                 % (turned, back), p)
    finally:
        p.stop()


def case_resize(xvfb, build, name):
    p = start(xvfb, build, name)
    try:
        p.resize(1280, 960)

        def filled(image):
            rgb = pixels(image)
            return image.size == (1280, 960) and all(
                lit(rgb[qy:qy + 480, qx:qx + 640], 0.3) for qy in (0, 480) for qx in (0, 640))

        ok, image = p.wait_picture(filled)
        if image.size != (1280, 960):
            fail("window is %dx%d after the resize" % image.size, p)
        if not ok:
            fail("a quadrant stayed mostly black: the image does not fill the window", p)
        check_hue_picture(pixels(image), p, "1280x960")
    finally:
        p.stop()


def surface(rgb):
    return rgb.max(axis=2) > 12


def iou(a, b):
    return (a & b).sum() / max(1, (a | b).sum())


def case_water(xvfb, build, name):
    p = start(xvfb, build, name)
    try:
        a = pixels(p.capture())
        if surface(a).mean() < 0.1:
            fail("the water surface covers only %.3f of the window" % surface(a).mean(), p)
        # The water moves with time: a later frame differs.
        ok, b = p.wait_picture(lambda image: differing(a, pixels(image)) >= 0.01)
        if not ok:
            fail("the surface does not move: later frames match the first", p)
        b = pixels(b)
        still = iou(surface(a), surface(b))
        # 50 pixels turn the square mesh by 45 degrees about z (100 would
        # bring it back onto its own outline).
        p.drag(320, 240, 370, 240)
        ok, c = p.wait_picture(lambda image: iou(surface(b), surface(pixels(image))) < still - 0.05)
        turned = iou(surface(b), surface(pixels(c)))
        print("outline overlap: still %.3f, after the drag %.3f" % (still, turned))
        if not ok:
            fail("a drag did not turn the surface (overlap %.3f against %.3f)" % (turned, still), p)
    finally:
        p.stop()


def surface_centre(image):
    ys, xs = np.nonzero(surface(pixels(image)))
    if len(xs) < 1000:
        return None
    return xs.mean() / image.size[0], ys.mean() / image.size[1]


def case_water_resize(xvfb, build, name):
    """The surface keeps its place in the window when the window changes shape
    (perspective makes the near half larger, so its centroid sits a little
    below the middle: compared with the centroid before the resize)."""
    p = start(xvfb, build, name)
    try:
        before = surface_centre(p.capture())
        if before is None:
            fail("no surface before the resize", p)
        p.resize(800, 400)

        def centred(image):
            after = surface_centre(image)
            return (image.size == (800, 400) and after is not None
                    and abs(after[0] - 0.5) <= 0.05 and abs(after[1] - before[1]) <= 0.08)

        ok, image = p.wait_picture(centred)
        if image.size != (800, 400):
            fail("window is %dx%d after the resize" % image.size, p)
        after = surface_centre(image)
        if after is None:
            fail("no surface after the resize", p)
        print("centroid before (%.3f, %.3f), after (%.3f, %.3f)" % (before + after))
        if not ok:
            fail("surface moved off centre: (%.3f, %.3f) after (%.3f, %.3f)" % (after + before), p)
    finally:
        p.stop()


def copy_program(build, name, with_textures=True, drop=None):
    """The program's folder two levels below a scratch root, as in the build tree."""
    root = tempfile.mkdtemp(prefix="pelagic-e2e-")
    folder = os.path.join(root, "demos", name)
    shutil.copytree(os.path.join(build, "demos", name), folder, symlinks=True,
                    ignore=shutil.ignore_patterns("CMakeFiles", "*.cmake", "Makefile"))
    if with_textures:
        os.symlink(os.path.join(build, "Textures"), os.path.join(root, "Textures"))
    if drop:
        os.remove(os.path.join(folder, drop))
    return root, folder


def case_missing_shaders(xvfb, build, name):
    for shader in SHADERS[name]:
        root, folder = copy_program(build, name, drop=shader)
        try:
            p = Program(xvfb, build, name, program_dir=folder)
            status = p.wait()
            p.stop()
            out = p.stdout()
            if status != 3:
                fail("without %s: status %s, want 3" % (shader, status), p)
            if shader == "draw-color.fsh":  # the scene pair loaded first
                want = "Cannot open \"draw-color.fsh\""
            else:
                want = SHADER_MESSAGE[name]
            if want not in out or "Cannot open \"%s\"" % shader not in out:
                fail("without %s: output lacks %r and the shader log" % (shader, want), p)
        finally:
            shutil.rmtree(root)


def case_missing_textures(xvfb, build, name):
    root, folder = copy_program(build, name, with_textures=False)
    try:
        p = Program(xvfb, build, name, program_dir=folder)
        if not p.wait_window(TITLES[name]):
            fail("no window without textures", p)
        ok, _ = p.wait_picture(lambda image: pixels(image).max() > 0)
        if not p.running():
            fail("ended without its textures", p)
        if not ok:
            fail("draws nothing without its textures", p)
        p.keys("Escape")
        if p.wait() != 0:
            fail("Esc did not end it with status 0", p)
    finally:
        shutil.rmtree(root)


def case_soak(xvfb, build, name):
    """A few hundred frames, counted by the program itself; it then ends with
    status 0 and nothing reported on standard error by a sanitizer."""
    frames = os.environ.get("PELAGIC_SOAK_FRAMES", "300")
    p = start(xvfb, build, name, timeout=100000, env={"PELAGIC_EXIT_AFTER_FRAMES": frames})
    # The deadline is for the last frame seen, not for the whole run: as long
    # as frames keep coming the soak goes on, however slowly.
    while p.running() and p.settle(1):
        pass
    status = p.wait()
    p.stop()
    if status != 0 or "ERROR" in p.stderr() or "runtime error" in p.stderr():
        fail("%s frames ended with status %s" % (frames, status), p)


def main():
    build, name, case = sys.argv[1:4]
    test_frame.PICTURE_PATH = test_frame.picture_path(build, name, case)
    with Xvfb() as xvfb:
        globals()["case_" + case](xvfb, build, name)
    print("ok", name, case)


if __name__ == "__main__":
    main()
