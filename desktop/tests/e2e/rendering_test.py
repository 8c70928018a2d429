"""The page drawn both ways the window can draw: with the engine's default (compositing) and without
hardware acceleration (what a machine without a GPU gets). The window's real pixels are grabbed from the
display: the first view is drawn, and the modal dialog's backdrop dims what lies below it by its share,
never leaving a broken or empty picture. Screenshots of both themes for review.

Usage: rendering_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import subprocess
import sys
import unittest
from pathlib import Path

from velkaris_e2e import Session, TestFailure, children

APP, OUT = sys.argv[1], sys.argv[2]


class Picture:
    def __init__(self, width: int, height: int, rgb: bytes):
        self.width, self.height, self.rgb = width, height, rgb

    def mean(self, left: int, top: int, right: int, bottom: int) -> float:
        """Mean brightness (0–255) of the rectangle."""
        total, count = 0, 0
        for y in range(top, bottom):
            row = y * self.width * 3
            for x in range(left, right):
                i = row + x * 3
                total += self.rgb[i] + self.rgb[i + 1] + self.rgb[i + 2]
                count += 3
        return total / count

    def colours(self, left: int, top: int, right: int, bottom: int) -> int:
        return len({self.rgb[(y * self.width + x) * 3:(y * self.width + x) * 3 + 3]
                    for y in range(top, bottom) for x in range(left, right)})


def grab(s: Session) -> Picture:
    """The window's pixels as the display shows them, after the page's next two frames."""
    s.script("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
    wid = s.window_id()
    geometry = s.window_geometry(wid)
    width, height = geometry["WIDTH"], geometry["HEIGHT"]
    rgb = subprocess.run(["import", "-window", wid, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    if len(rgb) != width * height * 3:
        raise TestFailure(f"a grab of {len(rgb)} bytes for {width}x{height}")
    return Picture(width, height, rgb)


class Rendering(unittest.TestCase):
    def check(self, policy: str, dark: bool):
        name = f"rendering-{policy}-{'dark' if dark else 'light'}"
        with Session(APP, OUT, name, dark_system=dark) as s:
            s.env["VELKARIS_HARDWARE_ACCELERATION"] = policy
            s.start()
            s.wait_text("配置 ChatGPT")
            # The first view is on the screen: the header and the form, not one plain colour.
            before = grab(s)
            self.assertGreater(before.colours(0, 40, before.width, before.height), 8, "the view is not drawn")
            s.screenshot("start")

            s.click_button("设置")
            s.wait_text("外观主题")
            s.wait(lambda: s.script("return document.querySelector('dialog[open]') !== null"), what="the dialog")
            after = grab(s)
            s.screenshot("settings")
            # Beside the dialog (default width: 400 px in the middle), below the title row: dimmed by the
            # backdrop's share (dark: half; light: a little over a quarter), whether blurred or not.
            strip = (8, 120, 80, 450)
            ratio = after.mean(*strip) / max(before.mean(*strip), 1)
            low, high = (0.3, 0.75) if dark else (0.6, 0.9)
            self.assertTrue(low <= ratio <= high, f"{policy}: the backdrop dims by {ratio:.2f}")
            # The dialog itself is drawn over it, not left empty.
            self.assertGreater(after.colours(120, 140, 480, 400), 4, f"{policy}: the dialog is not drawn")

    def test_script_tiers(self):
        """The web engine's processes run the page without the optimising compilers; the setting is the
        application's own and reaches them through their environment."""
        with Session(APP, OUT, "rendering-script-tiers") as s:
            s.start()
            s.wait_text("配置 ChatGPT")
            engines = [p for p in children(s.app_pid) if Path(f"/proc/{p}/comm").read_text().startswith("WebKitWebProces")]
            self.assertTrue(engines, "no web process below the application")
            for pid in engines:
                environment = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
                self.assertIn(b"JSC_useDFGJIT=0", environment)

    def test_drawing_without_acceleration_starts_without_gl(self):
        """Drawing without acceleration (a virtual display's case), the application's process starts without
        GTK's GL and the engine's DMA-BUF renderer, and hands that on to the web process; with the engine's
        default neither is touched."""
        for policy in ("never", "default"):
            with Session(APP, OUT, f"rendering-process-{policy}") as s:
                s.env["VELKARIS_HARDWARE_ACCELERATION"] = policy
                s.start()
                s.wait_text("配置 ChatGPT")
                engines = [p for p in children(s.app_pid)
                           if Path(f"/proc/{p}/comm").read_text().startswith("WebKitWebProces")]
                self.assertTrue(engines, "no web process below the application")
                environment = Path(f"/proc/{engines[0]}/environ").read_bytes().split(b"\0")
                maps = Path(f"/proc/{s.app_pid}/maps").read_text()
                if policy == "never":
                    self.assertIn(b"GDK_GL=disable", environment)
                    self.assertIn(b"WEBKIT_DISABLE_DMABUF_RENDERER=1", environment)
                    self.assertNotIn("libGLX_mesa", maps, "GTK set up GL")
                else:
                    self.assertNotIn(b"GDK_GL=disable", environment)
                    self.assertNotIn(b"WEBKIT_DISABLE_DMABUF_RENDERER=1", environment)

    def test_without_acceleration(self):
        self.check("never", dark=True)
        self.check("never", dark=False)

    def test_engine_default(self):
        self.check("default", dark=True)
        self.check("default", dark=False)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
