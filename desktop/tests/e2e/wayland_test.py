"""The window under Wayland: Debian's weston (its headless back end, drawing with pixman) serving a display
in the session's private runtime folder, and the application on that display alone (no X display,
GDK_BACKEND=wayland). It starts and takes WebDriver; its page reaches the screen (the compositor's own
picture of it holds the page); a second launch with a configuration link ends at once and hands the link
to the first window, whose page follows it.

Usage: wayland_test.py APP OUTPUT_DIR (under a session bus; any X display is left out)."""

import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from displays import WAYLAND_SOCKET, Weston
from velkaris_e2e import Session

APP, OUT = sys.argv[1], sys.argv[2]
PAGE_BACKGROUND = "#f5f5f3"  # the light theme's background, which the compositor's own desktop never shows
# Pixels of it that make the page seen: a fraction of the 600 by 570 window, whatever its cards cover.
PAGE_SEEN = 50_000


def pixels_of(picture: Path, colour: str) -> int:
    """How many pixels of the picture have exactly `colour`."""
    counted = subprocess.run(
        ["convert", str(picture), "-alpha", "off", "-fill", "black", "+opaque", colour, "-fill", "white",
         "-opaque", colour, "-format", "%[fx:round(mean*w*h)]", "info:"], capture_output=True, text=True, check=True)
    return int(counted.stdout.strip())


def selected_tab(s: Session) -> str:
    return s.script("return document.querySelector('[role=tab][aria-selected=true]')?.textContent ?? ''")


class Wayland(unittest.TestCase):
    def test_window_on_weston(self):
        os.environ.pop("DISPLAY", None)  # the application gets the Wayland display only
        with Session(APP, OUT, "wayland") as s:
            weston = Weston(s.runtime_dir, s.out / "wayland-weston.log")
            try:
                shots = s.root / "pictures"
                desktop = weston.picture(shots)
                self.assertIsNotNone(desktop, "weston took no picture of its output")
                self.assertEqual(pixels_of(desktop, PAGE_BACKGROUND), 0, "the desktop alone shows the page's colour")
                s.env.update({"WAYLAND_DISPLAY": WAYLAND_SOCKET, "GDK_BACKEND": "wayland"})
                s.start()
                environment = Path(f"/proc/{s.app_pid}/environ").read_bytes().split(b"\0")
                self.assertFalse([e for e in environment if e.startswith(b"DISPLAY=")], "an X display was handed on")
                s.wait_text("配置 ChatGPT", 30)
                self.assertEqual(s.script("return [innerWidth, innerHeight]"), [600, 570])

                # The page reaches the screen: the compositor's picture of its output holds it.
                seen = s.wait(lambda: (shot := weston.picture(shots)) and pixels_of(shot, PAGE_BACKGROUND) >= PAGE_SEEN
                              and shot, 60, "the page on weston's output")
                shutil.copy(seen, s.out / "wayland-window.png")

                # A second launch hands its link to the first window and ends.
                link = ("velkaris://configure/claude?preset=claude-v1&base_url="
                        + s.gateways[0].origin.replace(":", "%3A").replace("/", "%2F")
                        + "&model=claude-sonnet-4-6&api_key=sk-e2e-0123456789abcdef")
                second = subprocess.run([s.app, link], env=s.app_env(), capture_output=True, text=True, timeout=60)
                self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
                s.wait(lambda: selected_tab(s) == "Claude Code", 30, "the first window following the link")
                state = Path(f"/proc/{s.app_pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
                self.assertNotEqual(state, "Z", "the first instance ended")
                seen = s.wait(lambda: (shot := weston.picture(shots)) and pixels_of(shot, PAGE_BACKGROUND) >= PAGE_SEEN
                              and shot, 60, "the page on weston's output after the link")
                shutil.copy(seen, s.out / "wayland-after-link.png")
            finally:
                s.stop()
                weston.stop()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
