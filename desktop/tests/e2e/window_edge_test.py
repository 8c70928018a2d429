"""The window's frame on X11 where the window manager takes no frame extents, so that GTK draws its solid
frame: no window manager, openbox, and openbox with a compositor (xcompmgr), each started by the test on
its own display. In both of the page's themes the band between the window's outer edge (its X window, as
the X server places it) and the page is, on every side, no wider than the frame GTK draws around a plain
GTK 3 window with a header bar on the same display (plain_window.py), and the page keeps its size. Both
windows' content edges are taken from what they say of themselves and found again in the display's
picture. The pictures go to OUTPUT_DIR as window-edge-CASE-THEME.png.

Usage: window_edge_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import json
import subprocess
import sys
import unittest
from pathlib import Path
from typing import Optional

from displays import Program, XDisplay, end, x11_desktops
from velkaris_e2e import Session, TestFailure

APP, OUT = sys.argv[1], sys.argv[2]
PLAIN_WINDOW = Path(__file__).resolve().with_name("plain_window.py")
PLAIN_TITLE = "Plain GTK window"
MAGENTA = (255, 0, 255)  # the plain window's content
# The page's background, and the window's edge, in each of its themes (window.cpp).
BACKGROUND = {"light": (245, 245, 243), "dark": (21, 21, 21)}
EDGE = {"light": (217, 217, 213), "dark": (52, 52, 52)}
SIDES = ("left", "top", "right", "bottom")


class Picture:
    """The display's picture (the root window's pixels, as a compositor shows them)."""

    def __init__(self):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True,
                              check=True).stdout
        header = data.split(maxsplit=4)  # P6, width, height, 255, pixels
        if header[0] != b"P6" or header[3] != b"255":
            raise TestFailure("not a picture of the display")
        self.width, self.height = int(header[1]), int(header[2])
        self.pixels = header[4]
        self.data = data

    def pixel(self, x: int, y: int) -> tuple:
        at = (y * self.width + x) * 3
        return tuple(self.pixels[at:at + 3])

    def band(self, window: dict, side: str, colour: tuple) -> Optional[int]:
        """How many pixels lie between the window's edge at `side` and the first pixel of `colour` met going
        inward: the fewest along three lines across the window's middle half."""
        x0, y0, width, height = window["X"], window["Y"], window["WIDTH"], window["HEIGHT"]
        across, depth = (height, width) if side in ("left", "right") else (width, height)
        found = []
        for line in (across // 4, across // 2, across * 3 // 4):
            for step in range(depth):
                x, y = {"left": (x0 + step, y0 + line), "right": (x0 + width - 1 - step, y0 + line),
                        "top": (x0 + line, y0 + step), "bottom": (x0 + line, y0 + height - 1 - step)}[side]
                if self.pixel(x, y) == colour:
                    found.append(step)
                    break
        return min(found) if found else None

    def save(self, window: dict, path: Path):
        """The window's part of the picture, with up to 20 pixels around it, as a PNG file."""
        x, y = max(0, window["X"] - 20), max(0, window["Y"] - 20)
        box = f"{window['X'] + window['WIDTH'] + 20 - x}x{window['Y'] + window['HEIGHT'] + 20 - y}+{x}+{y}"
        subprocess.run(["convert", "ppm:-", "-crop", box, "+repage", str(path)], input=self.data, check=True)


def read_json(path: Path):
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return None


def bands(window: dict, content: dict) -> dict:
    """The band on each side between the window's edge and its content ({"x", "y", "width", "height"} in
    the window's picture)."""
    return {"left": content["x"], "top": content["y"],
            "right": window["WIDTH"] - content["x"] - content["width"],
            "bottom": window["HEIGHT"] - content["y"] - content["height"]}


def measure(s: Session, title: str, content, colour: tuple, sides: tuple, what: str, ready=None) -> dict:
    """Waits until the window titled `title` stands still on the screen showing its content where it says it
    stands (`content()`: {"x", "y", "width", "height"} in the window's picture, or None while it says
    nothing): going inward from the window's edge on each of `sides`, the first pixel of `colour` lies as
    far in as the content's edge. `ready(picture, window, content)` may ask more of the picture first.
    Answers those bands; the window's part of the picture goes to the output folder as WHAT.png."""
    last: dict = {}

    def look():
        wid, window = Session.on_screen(title)
        said = content()
        picture = Picture()
        if not said or Session.window_geometry(wid) != window:
            return None
        if ready and not ready(picture, window, said):
            return None
        told = {side: band for side, band in bands(window, said).items() if side in sides}
        seen = {side: picture.band(window, side, colour) for side in sides}
        last.update(told=told, seen=seen)
        return seen == told and (window, picture, told)

    try:
        window, picture, told = s.wait(look, 30, what)
    except TestFailure as failure:
        raise TestFailure(f"{failure}; the content where it says and where it shows: {last}") from None
    picture.save(window, s.out / f"{what}.png")
    return told


class WindowEdge(unittest.TestCase):
    def plain_frame(self, s: Session, case: str) -> dict:
        """The frame GTK draws around the plain window on the display: its band on each side of its
        content but the top, where its header bar stands."""
        record = s.root / "plain-window.json"
        record.unlink(missing_ok=True)
        program = subprocess.Popen([sys.executable, str(PLAIN_WINDOW), PLAIN_TITLE, str(record)], env=s.app_env(),
                                   stdin=subprocess.DEVNULL)

        def content():
            if program.poll() is not None:
                raise RuntimeError(f"the plain window ended with {program.returncode}")
            return read_json(record)

        try:
            return measure(s, PLAIN_TITLE, content, MAGENTA, ("left", "right", "bottom"), f"window-edge-{case}-plain")
        finally:
            end(program)

    def velkaris_bands(self, s: Session, case: str, theme: str) -> dict:
        """The band on each side of Velkaris's page in the page's `theme`, once the window has taken it."""
        s.script("document.documentElement.dataset.theme = arguments[0]", theme)

        def content():
            page = s.title_buttons()
            width, height = s.script("return [innerWidth, innerHeight]")
            if not page or page["width"] != width:
                return None
            return {"x": page["page"]["x"], "y": page["page"]["y"], "width": width, "height": height}

        def themed(picture: Picture, window: dict, page: dict) -> bool:
            centre = (window["X"] + page["x"] + page["width"] // 2, window["Y"] + page["y"] + page["height"] // 2)
            middle_left = (window["X"], window["Y"] + window["HEIGHT"] // 2)
            return picture.pixel(*centre) == BACKGROUND[theme] and picture.pixel(*middle_left) == EDGE[theme]

        found = measure(s, "Velkaris", content, BACKGROUND[theme], SIDES, f"window-edge-{case}-{theme}", themed)
        self.assertEqual(s.script("return [innerWidth, innerHeight]"), [600, 570], "the page changed its size")
        return found

    def test_frame_no_wider_than_gtks_own(self):
        with Session(APP, OUT, "window-edge") as s:
            x = XDisplay()
            running: list[Program] = []
            cases = x11_desktops(s, x)
            try:
                for case, start in cases:
                    with self.subTest(case):
                        if start:
                            running.append(start())
                        self.assertEqual([x.window_manager(), x.compositor()],
                                         [bool(running), len(running) == 2], "what runs on the display")
                        plain = self.plain_frame(s, case)
                        s.log(f"{case}: the plain window's frame {plain}")
                        # A narrow frame on every side: GTK draws the solid one here, no shadow.
                        for side, band in plain.items():
                            self.assertTrue(0 < band < 10, (side, plain))
                        if s.driver:
                            s.stop()
                        s.start()
                        measured = {theme: self.velkaris_bands(s, case, theme) for theme in ("light", "dark")}
                        s.log(f"{case}: the page's bands {measured}")
                        widest = max(plain.values())
                        for theme, found in measured.items():
                            for side in SIDES:
                                self.assertLessEqual(found[side], widest, (theme, side, found, plain))
            finally:
                for program in reversed(running):
                    program.stop()
                x.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
