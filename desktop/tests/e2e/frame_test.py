"""The page's frame in the real window: the window size, the tabs and their arrow keys, the theme
(stored, followed from the system, changed and kept across a restart), the settings dialog, a launch
link switching the tab, and screenshots of both themes.

Usage: frame_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import sys
import unittest

from selenium.webdriver.common.keys import Keys

from velkaris_e2e import Session

APP, OUT = sys.argv[1], sys.argv[2]


def selected_tab(s: Session) -> str:
    return s.script("return document.querySelector('[role=tab][aria-selected=true]').textContent")


def press_on_tabs(s: Session, key: str) -> None:
    """Presses `key` on the focused tab once the tabs take keys again: each switch starts the new view,
    which disables the tabs until its start-up has ended, and moves the focus to its own selected tab."""
    s.wait(lambda: s.script("return [...document.querySelectorAll('[role=tab]')].every(t => !t.disabled)"
                            " && document.activeElement.matches('[role=tab][aria-selected=true]')"),
           what="the tabs enabled and the selected one focused")
    s.send_keys(lambda: s.driver.switch_to.active_element, key, what="the focused tab")


def kept_system(s: Session) -> None:
    """Waits until the page keeps "system" as its theme choice: it does so once its first view has been
    drawn, which can be after the window is on the screen."""
    s.wait(lambda: s.local_storage("velkaris.appearance") == "system", what="the system's theme kept")


class Frame(unittest.TestCase):
    def test_frame(self):
        with Session(APP, OUT, "frame", dark_system=True) as s:
            s.start()
            self.assertEqual(s.script("return [innerWidth, innerHeight]"), [600, 570])
            self.assertEqual(s.script("return document.title"), "Velkaris")
            self.assertEqual(s.script("return document.body.dataset.platform"), "linux")
            self.assertEqual(s.script("return [...document.querySelectorAll('[role=tab]')].map(t => t.textContent)"),
                             ["ChatGPT", "Claude Code", "Claude 桌面版"])
            self.assertEqual(s.by_label("选择工具", "tablist").get_attribute("role"), "tablist")
            s.wait_text("配置 ChatGPT")
            # The system prefers dark and nothing is stored yet.
            self.assertEqual(s.theme(), "dark")
            kept_system(s)
            s.screenshot("start")

            # The arrow keys wrap around.
            # The tabs are disabled while the view's start-up ends with its link check.
            s.click_button("ChatGPT")
            press_on_tabs(s, Keys.ARROW_LEFT)
            s.wait(lambda: selected_tab(s) == "Claude 桌面版", what="the last tab")
            press_on_tabs(s, Keys.ARROW_RIGHT)
            s.wait(lambda: selected_tab(s) == "ChatGPT", what="the first tab again")
            press_on_tabs(s, Keys.ARROW_RIGHT)
            s.wait(lambda: selected_tab(s) == "Claude Code", what="the second tab")

            # The settings dialog: a stored "blue" reads as the system's, then "雾白" is chosen and kept.
            s.script("localStorage.setItem('velkaris.appearance', 'blue')")
            s.restart()
            self.assertEqual(s.theme(), "dark")
            kept_system(s)
            s.click_button("设置")
            s.wait_text("外观主题")
            for text in ("历史备份", "检查更新", "v0.2.4"):
                self.assertIn(text, s.text())
            s.screenshot("settings")
            s.click_button("雾白")
            s.wait(lambda: s.theme() == "light", what="the light theme")
            self.assertEqual(s.local_storage("velkaris.appearance"), "light")
            s.click_button("关闭")
            s.restart()
            self.assertEqual(s.theme(), "light")

            # A Claude Code link at launch switches the tab.
            link = ("velkaris://configure/claude?preset=claude-v1&base_url="
                    + s.gateways[0].origin.replace(":", "%3A").replace("/", "%2F")
                    + "&model=claude-sonnet-4-6&api_key=sk-e2e-0123456789abcdef")
            s.restart(links=[link])
            s.wait(lambda: selected_tab(s) == "Claude Code", what="the Claude Code tab")
            s.screenshot("claude-link")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
