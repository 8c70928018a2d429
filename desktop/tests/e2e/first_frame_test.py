"""The window comes onto the screen only with its page drawn, at every launch: on X11 without a window
manager, with openbox, with openbox and a compositor (xcompmgr), and on Wayland (weston, nested in the test's
X display on its X11 back end, so that its output is an X window). Each launch starts the executable as a
user does (no WebDriver, the session's settings and peers) under startup-watch, which grabs the display's
picture (weston's output) every 2 ms from before the launch until the page is drawn: what differs from the
picture before the launch is the window, and no grab may show its inside (within the margins of its shadow,
frame and title buttons) one plain colour; the page must be drawn in the end.

Usage: first_frame_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import json
import subprocess
import sys
import unittest
from pathlib import Path
from typing import Callable

from displays import WAYLAND_SOCKET, Program, Weston, XDisplay, x11_desktops
from velkaris_e2e import Session

APP, OUT = sys.argv[1], sys.argv[2]
WATCH = Path(APP).resolve().with_name("startup-watch")
LAUNCHES = 3
# Left out around what changed on the screen, as the start-up benchmark leaves them out of the window: its
# shadow (where there is one) and frame on every side, and its title buttons at the top.
MARGINS = "71,43,43,43"
WESTON_OUTPUT = "Weston Compositor - screen0"  # the title of the nested weston's output window


def no_window() -> bool:
    """Whether no window of the application is mapped on the X display."""
    return not subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velkaris$"],
                              capture_output=True, text=True).stdout.split()


class FirstFrame(unittest.TestCase):
    def launches(self, s: Session, case: str, screen: str, command: list[str], alone: Callable[[], bool]):
        """LAUNCHES launches of `command` watched on `screen` (a window title; empty: the whole display), each
        once the screen shows no window of an earlier one (`alone`)."""
        for launch in range(LAUNCHES):
            s.wait_no_instance("the previous instance to end")
            s.wait(alone, 30, "the screen without the previous window")
            watched = subprocess.run([str(WATCH), "--changes", screen, MARGINS, "0", "--", *command],
                                     env=s.app_env(), capture_output=True, text=True, timeout=120)
            self.assertEqual(watched.returncode, 0, watched.stderr)
            seen = json.loads(watched.stdout)
            s.log(f"{case}, launch {launch + 1}: {seen}")
            with self.subTest(case=case, launch=launch + 1):
                self.assertIsNotNone(seen["drawn_ms"], "the page was never drawn")
                self.assertEqual(seen["plain_grabs"], 0, "the window was on the screen without its page")

    def test_window_shown_with_its_page_drawn(self):
        with Session(APP, OUT, "first-frame") as s:
            x = XDisplay()
            running: list[Program] = []
            try:
                for case, start in x11_desktops(s, x):
                    if start:
                        running.append(start())
                    self.launches(s, case, "", [s.app], no_window)
            finally:
                for program in reversed(running):
                    program.stop()
                x.close()
            weston = Weston(s.runtime_dir, s.out / "first-frame-weston.log", nested=True)
            try:
                self.launches(s, "weston", WESTON_OUTPUT,
                              ["env", "-u", "DISPLAY", f"WAYLAND_DISPLAY={WAYLAND_SOCKET}", "GDK_BACKEND=wayland", s.app],
                              weston.desktop_alone)
            finally:
                weston.stop()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
