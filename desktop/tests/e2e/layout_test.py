"""The page's look in the real window at every size from the smallest (460 by 460) up, in both themes and
under a dark and a light system: the header's brand, three tabs and settings button whole, inside the
window and apart, clear of the title buttons' strip; the selected tab keeping its look under the
pointer; one "更多设置" on every tab; and outside texts without a break point (quota names of 80 and
20,000 letters) wrapping or cut inside their rows while the value beside them
stays in view and nothing scrolls sideways, a model name of 200 letters in its menu likewise. Screenshots at 460x460, 600x570 and a wide window.

Usage: layout_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import json
import os
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains

from velkaris_e2e import Reply, Session, install_claude

APP, OUT = sys.argv[1], sys.argv[2]
KEY = "sk-e2e-layout-0123456789abcdef"
SIZES = {"small": (460, 460), "default": (600, 570), "wide": (1100, 720)}

# The header's parts as the user sees them: their boxes, and whether any text inside is cut.
HEADER = """
const box = (e) => { const r = e.getBoundingClientRect(); return {left: r.left, right: r.right, top: r.top,
                                                                  bottom: r.bottom, width: r.width}; };
const row = document.querySelector('.brand-row');
const parts = [document.querySelector('.brand'), ...document.querySelectorAll('[role=tab]'),
               document.querySelector('button[aria-label="设置"]')];
return {
  width: document.documentElement.clientWidth,
  parts: parts.map(box),
  cut: parts.filter(e => e.scrollWidth > e.clientWidth + 0.5).map(e => e.textContent),
  rowCut: row.scrollWidth > row.clientWidth,
  labels: [...document.querySelectorAll('[role=tab]')].map(t => t.innerText.trim()),
};
"""

# Whether anything scrolls sideways: the document and every scrolling box of the view.
SIDEWAYS = """
const boxes = [document.documentElement, document.body, ...document.querySelectorAll('.view, .view-body, .card')];
return boxes.filter(e => e.scrollWidth > e.clientWidth + 1)
            .map(e => (e.className || e.tagName) + ' ' + e.scrollWidth + '>' + e.clientWidth);
"""


def whole_screen(s: Session, name: str):
    """A picture of the whole display: the window with its frame and title buttons, which the driver's
    screenshots (the page only) leave out."""
    path = s.out / f"{s.name}-{name}-screen.png"
    subprocess.run(["import", "-window", "root", str(path)], check=True, capture_output=True, env=os.environ)
    return path


def resize(s: Session, width: int, height: int):
    s.driver.set_window_size(width, height)
    s.wait(lambda: s.script("return [innerWidth, innerHeight]") == [width, height], 30, f"the window at {width}x{height}")
    s.script("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")


def button_strips(s: Session, width: int) -> tuple[int, int]:
    """Where the window buttons end at the row's left end and begin at its right end (0 and the width
    without any), as the window laid them out at this width."""
    record = s.wait(lambda: (r := s.title_buttons()) and r["width"] == width and r, 30, "the window buttons laid out")
    buttons = record["buttons"]
    left = max((b["x"] + b["width"] for b in buttons if b["x"] < width / 2), default=0)
    right = min((b["x"] for b in buttons if b["x"] >= width / 2), default=width)
    return left, right


class Layout(unittest.TestCase):
    def check_header(self, s: Session, width: int):
        found = s.script(HEADER)
        left, right = button_strips(s, width)
        where = f"at {width} px, buttons to {left} and from {right}: {json.dumps(found, ensure_ascii=False)}"
        self.assertEqual(found["cut"], [], where)
        self.assertFalse(found["rowCut"], where)
        self.assertEqual(found["labels"], ["ChatGPT", "Claude Code", "Claude 桌面版"], where)
        parts = found["parts"]
        # The brand row's ends stay free for the window buttons, wherever the desktop puts them.
        self.assertGreaterEqual(parts[0]["left"], left, where)
        self.assertLessEqual(parts[-1]["right"], min(right, found["width"]), where)
        for before, after in zip(parts, parts[1:]):
            self.assertLessEqual(before["right"], after["left"], where)
        for part in parts:
            self.assertGreater(part["width"], 0, where)
            self.assertGreaterEqual(part["top"], 0, where)
            self.assertLessEqual(part["bottom"], 32, where)

    def test_header_and_tabs_at_every_size(self):
        with Session(APP, OUT, "layout-header", dark_system=True) as s:
            s.start()
            s.wait_text("配置 ChatGPT", 30)
            s.wait(lambda: s.button("ChatGPT").is_enabled(), 30, "the tabs enabled")
            for width in list(range(460, 800, 10)) + [1100]:
                resize(s, width, 520)
                with self.subTest(width=width):
                    self.check_header(s, width)
            for name, (width, height) in SIZES.items():
                resize(s, width, height)
                s.screenshot(f"header-{name}")
            # The title buttons and the window's edge follow the page's theme, not the (dark) system's.
            resize(s, 600, 570)
            for theme in ("light", "dark"):
                s.script("document.documentElement.dataset.theme = arguments[0]", theme)
                s.script("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
                whole_screen(s, f"title-buttons-{theme}")

            # The settings dialog opens from the smallest window: the theme and the history are in reach.
            resize(s, 460, 460)
            s.click_button("设置")
            s.wait_text("外观主题")
            self.assertTrue(s.button("雾白").is_displayed())
            s.screenshot("settings-small")
            s.click_button("关闭")

            # The selected tab keeps its look while the pointer rests on it, in both themes.
            for theme in ("dark", "light"):
                s.script("document.documentElement.dataset.theme = arguments[0]", theme)
                s.click_button("Claude Code")
                # Each view draws its own header: the tab is looked up afresh.
                s.wait(lambda: s.button("Claude Code").get_attribute("aria-selected") == "true", 30,
                       "the clicked tab selected")
                ActionChains(s.driver).move_to_element(s.button("Claude Code")).perform()
                look = s.script("""
                    const tab = [...document.querySelectorAll('[role=tab]')].find(t => t.textContent === 'Claude Code');
                    const probe = document.createElement('span');
                    probe.style.color = 'var(--accent)';
                    probe.style.backgroundColor = 'var(--accent-text)';
                    document.body.append(probe);
                    const accent = getComputedStyle(probe);
                    const out = {hovered: tab.matches(':hover'), background: getComputedStyle(tab).backgroundColor,
                                 color: getComputedStyle(tab).color, accent: accent.color,
                                 accentText: accent.backgroundColor};
                    probe.remove();
                    return out;""")
                self.assertTrue(look["hovered"], look)
                self.assertEqual(look["background"], look["accent"], f"{theme}: {look}")
                self.assertEqual(look["color"], look["accentText"], f"{theme}: {look}")
                s.screenshot(f"selected-hovered-{theme}")
                s.select_tab("ChatGPT")

    def test_content_at_a_readable_width(self):
        """Wide windows keep the content as wide as at the default size, centred (the form and the status
        line below it); narrow windows keep their margins."""
        with Session(APP, OUT, "layout-wide") as s:
            s.start()
            s.wait_text("配置 ChatGPT", 30)
            s.wait_text("未检测到桌面版，Codex CLI 可正常配置")
            boxes = lambda: s.script("""
                const box = (css) => { const r = document.querySelector(css).getBoundingClientRect();
                                       return {left: r.left, right: r.right, width: r.width}; };
                return {card: box('.config-card'), status: box('.status-bar:not([hidden])'), width: innerWidth};""")
            resize(s, 600, 570)
            default = boxes()
            self.assertEqual(default["card"]["left"], 14, default)
            self.assertEqual((default["status"]["left"], default["status"]["width"]), (14, 572), default)
            for width in (1100, 1280, 2500):
                resize(s, width, 720)
                wide = boxes()
                where = f"at {width} px: {wide}"
                side = (width - 572) / 2
                self.assertAlmostEqual(wide["status"]["left"], side, delta=0.5, msg=where)
                self.assertAlmostEqual(wide["status"]["width"], 572, delta=0.5, msg=where)
                self.assertAlmostEqual(wide["card"]["left"], side, delta=0.5, msg=where)
                self.assertAlmostEqual(wide["card"]["width"], default["card"]["width"], delta=0.5, msg=where)
                if width == 1280:
                    s.screenshot("content-wide")
            resize(s, 460, 460)
            narrow = boxes()
            self.assertEqual((narrow["card"]["left"], narrow["status"]["left"]), (10, 14), narrow)

    def test_more_settings_looks_the_same_on_every_tab(self):
        with Session(APP, OUT, "layout-more") as s:
            install_claude(s)
            s.start()
            s.wait_text("配置 ChatGPT", 30)
            looks = {}
            for tab in ("ChatGPT", "Claude Code", "Claude 桌面版"):
                s.select_tab(tab)
                s.wait(lambda: s.script("return !!document.querySelector('.card-head .more-toggle')"), 30,
                       f"the {tab} card")
                looks[tab] = s.script("""
                    const toggle = document.querySelector('.card-head .more-toggle');
                    const head = toggle.closest('.card-head').getBoundingClientRect();
                    const r = toggle.getBoundingClientRect();
                    const style = getComputedStyle(toggle);
                    return {top: Math.round(r.top - head.top), height: r.height, chevron: !!toggle.querySelector('svg'),
                            font: style.fontSize, color: style.color, text: toggle.textContent};""")
            self.assertEqual(looks["Claude Code"], looks["ChatGPT"], looks)
            self.assertEqual(looks["Claude 桌面版"], looks["ChatGPT"], looks)
            self.assertTrue(looks["ChatGPT"]["chevron"])
            self.assertEqual(looks["ChatGPT"]["text"], "更多设置")

    def test_long_outside_texts(self):
        for dark_system in (False, True):
            with self.subTest(dark_system=dark_system), \
                    Session(APP, OUT, "layout-long-" + ("dark" if dark_system else "light"), dark_system=dark_system) as s:
                gateway = s.gateways[0]
                hour = int(time.time()) + 3600
                windows = lambda name: [{"name": name, "window_duration_seconds": 3600, "remaining": 300,
                                         "total": 1000, "used_percent": 70, "resets_at": hour, "reset_pending": False}]
                gateway.quota(wallet=250, token=120, subscriptions=[
                    {"id": 1, "name": "M" * 80, "expires_at": hour + 5 * 86400, "windows": windows("W" * 80)},
                    {"id": 2, "name": "N" * 20000, "expires_at": hour + 5 * 86400, "windows": windows("X" * 20000)},
                ])
                gateway.route("GET", "/v1/models", Reply(200, {"data": [
                    {"id": "claude-sonnet-4-6", "type": "model"}, {"id": "claude-" + "q" * 193, "type": "model"}]}))
                (s.claude_dir / "settings.json").write_text(json.dumps(
                    {"env": {"ANTHROPIC_BASE_URL": gateway.origin, "ANTHROPIC_AUTH_TOKEN": KEY}}))
                s.start()
                s.select_tab("Claude Code")
                s.wait(lambda: s.script("return !!document.querySelector('[aria-label^=\"生效套餐\"]')"), 30,
                       "the quota panel")
                s.click(lambda: s.by_label("生效套餐 2"), what="生效套餐 2")
                s.wait_text("剩余 30%")
                for name, (width, height) in SIZES.items():
                    resize(s, width, height)
                    placed = s.script("""
                        const panel = document.querySelector('[aria-label="API 额度"]').getBoundingClientRect();
                        return [...document.querySelectorAll('.quota-remaining')].map(e => {
                          const r = e.getBoundingClientRect();
                          return {text: e.textContent, left: r.left, right: r.right, panelLeft: panel.left,
                                  panelRight: panel.right, width: innerWidth};
                        });""")
                    self.assertEqual(len(placed), 2, placed)
                    for value in placed:
                        self.assertEqual(value["text"], "剩余 30%", value)
                        self.assertGreaterEqual(value["left"], value["panelLeft"], f"{name}: {value}")
                        self.assertLessEqual(value["right"], value["panelRight"], f"{name}: {value}")
                        self.assertLessEqual(value["right"], value["width"], f"{name}: {value}")
                    self.assertEqual(s.script(SIDEWAYS), [], name)
                    # The names are cut inside their rows and kept whole in their tooltips.
                    self.assertEqual(s.script("return [...document.querySelectorAll('.quota-window .clip')]"
                                              ".filter(e => e.title).map(e => e.title.length)"), [80, 20000])
                    s.screenshot(f"long-quota-{name}")

                # A model name as long as names may be (200 letters, no break point) wraps inside the menu.
                resize(s, 600, 570)
                s.click_button("更多设置")
                s.wait(lambda: s.script("return document.querySelector('#models-help')?.textContent === ''"
                                        " || !!document.querySelector('[aria-label=\"选择模型\"]')"), 30, "the models")
                s.wait(lambda: s.script("return ![...document.querySelectorAll('button')].some(b => b.textContent"
                                        " === '刷新中…')"), 30, "the model list loaded")
                s.click(lambda: s.by_label("选择模型"), what="选择模型")
                s.wait(lambda: s.script("return [...document.querySelectorAll('[role=option]')].length") >= 2, 30,
                       "the model menu")
                menu = s.script("""
                    const menu = document.querySelector('[role=listbox]');
                    return {sideways: menu.scrollWidth > menu.clientWidth + 1,
                            right: menu.getBoundingClientRect().right, width: innerWidth};""")
                self.assertFalse(menu["sideways"], menu)
                self.assertLessEqual(menu["right"], menu["width"], menu)
                self.assertEqual(s.script(SIDEWAYS), [])
                s.screenshot("long-model-menu")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
