"""The window's close, minimise and maximise buttons in the real window where the desktop puts them (its
"gtk-decoration-layout", here from the session's settings.ini): at the end of the title row and in the
order the layout names them, drawn there, and the page's brand row leaving that end free and the other
end at its own padding. Screenshots of each layout in both themes. At larger text (the web view draws
the page zoomed) the window at its smallest keeps every control of the header whole, clear of the
buttons, and a real click on the settings button opens the settings.

Usage: title_buttons_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import os
import subprocess
import sys
import unittest

from velkaris_e2e import Session

APP, OUT = sys.argv[1], sys.argv[2]

# The brand row's own padding at each end, where no window button stands.
OWN_PADDING = {"left": 12, "right": 10}

# The brand row's padding at both ends, and the page's parts at the row's two ends.
ROW = """
const row = document.querySelector('.brand-row');
const style = getComputedStyle(row);
const box = (e) => e.getBoundingClientRect();
return {padding: {left: parseFloat(style.paddingLeft), right: parseFloat(style.paddingRight)},
        first: box(document.querySelector('.brand')).left,
        last: box(document.querySelector('button[aria-label="设置"]')).right,
        width: document.documentElement.clientWidth};
"""


# Every control of the header: the brand, the tabs and the settings button.
HEADER = """
const box = (e) => { const r = e.getBoundingClientRect(); return {name: e.getAttribute('aria-label') || e.textContent,
  left: r.left, right: r.right, top: r.top, bottom: r.bottom}; };
return {width: document.documentElement.clientWidth,
        controls: [document.querySelector('.brand'), ...document.querySelectorAll('[role=tab]'),
                   document.querySelector('button[aria-label="设置"]')].map(box)};
"""


def overlap(a: dict, b: dict) -> bool:
    """Whether a page box (left, right, top, bottom) and a window button (x, y, width, height) meet."""
    return a["left"] < b["x"] + b["width"] and b["x"] < a["right"] and a["top"] < b["y"] + b["height"] and b["y"] < a["bottom"]


def differing_pixels(picture: str, x: int, y: int, width: int, height: int, background: str) -> int:
    """How many pixels of the box differ from the page's background colour in the window's picture."""
    counted = subprocess.run(
        ["convert", picture, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-alpha", "off",
         "-fill", "black", "-opaque", background, "-fill", "white", "+opaque", "black",
         "-format", "%[fx:round(mean*w*h)]", "info:"], capture_output=True, text=True, check=True)
    return int(counted.stdout.strip())


class TitleButtons(unittest.TestCase):
    def test_buttons_follow_the_desktops_layout(self):
        cases = [
            # layout, the buttons left to right, the end they stand at
            ("close,minimize,maximize:", ["close", "minimize", "maximize"], "left"),
            (":minimize,maximize,close", ["minimize", "maximize", "close"], "right"),
            ("appmenu:close", ["close"], "right"),  # GNOME's own: close alone at the right
            ("icon:", [], None),  # a desktop whose windows have no buttons
        ]
        with Session(APP, OUT, "title-buttons", dark_system=True) as s:
            for layout, names, end in cases:
                with self.subTest(layout=layout):
                    if s.driver:
                        s.stop()
                    s.set_decoration_layout(layout)
                    s.start()
                    s.wait_text("配置 ChatGPT", 30)
                    record = s.wait(lambda: (r := s.title_buttons()) and r["width"] == 600 and r, 30,
                                    "the window buttons laid out")
                    buttons = record["buttons"]
                    self.assertEqual([b["name"] for b in buttons], names, record)
                    row = s.wait(lambda: (found := s.script(ROW)) and found, 30, "the brand row")
                    for side in ("left", "right"):
                        if side == end:
                            # That end leaves room for every button and keeps a button's width at most.
                            extent = (max(b["x"] + b["width"] for b in buttons) if side == "left"
                                      else row["width"] - min(b["x"] for b in buttons))
                            self.assertGreaterEqual(row["padding"][side], extent, (side, row, record))
                            self.assertLess(row["padding"][side], extent + 24, (side, row, record))
                        else:
                            self.assertEqual(row["padding"][side], OWN_PADDING[side], (side, row, record))
                    for button in buttons:
                        self.assertLessEqual(button["y"] + button["height"], 32, button)
                        if end == "left":
                            self.assertLessEqual(button["x"] + button["width"], row["first"], button)
                        else:
                            self.assertGreaterEqual(button["x"], row["last"], button)

                    # The buttons are drawn where they are said to stand: their symbols stand out of the
                    # page's background there, in the theme the page draws in.
                    shots = s.screenshot("layout-" + (layout.replace(":", "_").replace(",", "-") or "none"))
                    page = record["page"]  # where the page starts in the window's picture
                    for picture, background in zip(shots, ("#151515", "#f5f5f3")):
                        for button in buttons:
                            drawn = differing_pixels(str(picture), page["x"] + button["x"], page["y"] + button["y"],
                                                     button["width"], button["height"], background)
                            self.assertGreater(drawn, 4, (picture, button))
                        # The other end's padding shows the page's background only (below the window's
                        # rounded corner): no button stands there.
                        for side in {"left", "right"} - {end}:
                            x = 0 if side == "left" else record["width"] - OWN_PADDING["right"]
                            self.assertEqual(differing_pixels(str(picture), page["x"] + x, page["y"] + 8,
                                                              OWN_PADDING[side], 24, background), 0, (picture, side))

    def test_larger_text_keeps_the_header_clear_of_the_buttons(self):
        for scale, layout in [("1.25", ":minimize,maximize,close"), ("1.5", ":minimize,maximize,close"),
                              ("1.5", "close,minimize,maximize:")]:
            with self.subTest(scale=scale, layout=layout), Session(APP, OUT, "text-scale", decoration_layout=layout) as s:
                s.env["GDK_DPI_SCALE"] = scale
                s.start()
                s.wait_text("配置 ChatGPT", 30)
                zoom = float(scale)
                self.assertAlmostEqual(s.script("return outerWidth / innerWidth"), zoom, places=2)
                # Asked for less than its smallest size, the window takes its smallest: the page keeps its
                # own smallest size besides the buttons, as at zoom 1 (less the window's frame).
                s.driver.set_window_size(200, 200)
                seen = []

                def settled():
                    record = s.title_buttons()
                    now = record and record["zoom"] == zoom and abs(record["width"] - s.script("return innerWidth")) < 1 and record
                    seen.append(now)
                    return now and len(seen) > 3 and seen[-3] == now and now

                smallest = s.wait(settled, 30, "the window at its smallest")
                self.assertLess(smallest["width"] * zoom, 700, smallest)
                room = 24 * len(smallest["buttons"]) / zoom
                self.assertGreaterEqual(smallest["width"] - room, 460 - 24 * len(smallest["buttons"]) - 12, smallest)
                self.assertGreaterEqual(s.script("return innerHeight"), 460 - 12, smallest)
                s.script("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
                header = s.script(HEADER)
                for control in header["controls"]:
                    self.assertGreaterEqual(control["left"], 0, control)
                    self.assertLessEqual(control["right"], header["width"], control)
                    for button in smallest["buttons"]:
                        self.assertFalse(overlap(control, button), (control, button))
                # A real pointer click on the settings button, where the display shows it, opens the settings.
                gear = header["controls"][-1]
                wid, where = s.on_screen("Velkaris")
                x = where["X"] + smallest["page"]["x"] + round((gear["left"] + gear["right"]) / 2 * zoom)
                y = where["Y"] + smallest["page"]["y"] + round((gear["top"] + gear["bottom"]) / 2 * zoom)
                subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True,
                               env=os.environ)
                s.wait_text("外观主题", 30)
                s.screenshot(f"scale-{scale}-" + layout.replace(":", "_").replace(",", "-"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
