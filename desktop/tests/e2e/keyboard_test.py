"""The ChatGPT tab in the real window with the keyboard alone: every change of the view is made with Tab,
Enter and Escape sent to whatever holds the focus, and after each the focus stands where the user goes
on, never on the document: "一键配置" on the success page's heading (its "配置完成" in a status region),
"完成" and "返回配置" on the form's heading, "历史备份" on the history's heading, the backup dialog closed
with Escape and by "还原此配置" on the "查看" that opened it, "删除备份" (its backup gone) on the history's
heading, and a row's "还原" back on that "还原". The configuration preview takes the focus from Tab and
scrolls from the keyboard, as the backup preview does.

Usage: keyboard_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import sys
import unittest
from typing import Callable

from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.webelement import WebElement

from velkaris_e2e import Session, TestFailure

APP, OUT = sys.argv[1], sys.argv[2]
KEY = "sk-e2e-keyboard-0123456789abcdef"

# What holds the focus: its tag, its accessible name or text, and whether it is the document itself.
FOCUSED = """
const e = document.activeElement;
if (e === null || e === document.body) return {document: true};
return {tag: e.localName, name: (e.getAttribute('aria-label') ?? e.textContent).trim()};
"""


def focused(s: Session) -> dict:
    return s.script(FOCUSED)


def is_focused(s: Session, element: WebElement) -> bool:
    return s.script("return document.activeElement === arguments[0]", element)


def press(s: Session, *keys: str):
    """Keys to whatever holds the focus, as a keyboard sends them."""
    s.send_keys(lambda: s.driver.switch_to.active_element, *keys, what=f"the focused element ({focused(s)})")


def tab_to(s: Session, found: Callable[[dict], bool], what: str, backwards: bool = False, limit: int = 80):
    """Presses Tab (or Shift+Tab) until the focus is on what `found` accepts."""
    for _ in range(limit):
        if found(focused(s)):
            return
        press(s, *((Keys.SHIFT, Keys.TAB) if backwards else (Keys.TAB,)))
    raise TestFailure(f"Tab never reached {what}; the focus is on {focused(s)}")


def named(name: str, tag: str = "button") -> Callable[[dict], bool]:
    return lambda now: now.get("tag") == tag and now.get("name") == name


def heading(text: str) -> Callable[[dict], bool]:
    return lambda now: now.get("tag") == "h1" and now.get("name") == text


def rows(s: Session) -> list[WebElement]:
    return s.driver.find_elements("css selector", ".history-row")


def confirm_in_dialog(s: Session, button: str, listed: int):
    """Opens the backup dialog from the focused "查看", presses `button` there and confirms it; until the
    history lists `listed` backups."""
    press(s, Keys.ENTER)
    s.wait_text("密钥已隐藏。")
    tab_to(s, named(button), button)
    s.answer_dialog("confirm", True)
    press(s, Keys.ENTER)
    s.wait(lambda: len(rows(s)) == listed, 30, f"{listed} backups after {button}")


class Keyboard(unittest.TestCase):
    def wait_focus(self, s: Session, found: Callable[[dict], bool], what: str):
        s.wait(lambda: found(focused(s)), 30, f"the focus on {what} (it is on {focused(s)})")

    def test_every_view_change_from_the_keyboard(self):
        with Session(APP, OUT, "keyboard") as s:
            gateway = s.gateways[0]
            s.start()
            s.wait(lambda: s.find("#api-key").is_enabled(), 30, "the configuration form")
            # The gateway's address first, then the key: the preset in the field would be asked with it.
            tab_to(s, named("更多设置"), "更多设置")
            press(s, Keys.ENTER)
            tab_to(s, lambda now: now.get("name") == "API 地址" and now.get("tag") == "input", "the address field")
            press(s, Keys.CONTROL, "a")
            press(s, gateway.origin + "/v1", Keys.ENTER)
            tab_to(s, lambda now: now.get("tag") == "input" and s.script("return document.activeElement.id") == "api-key",
                   "the key field", backwards=True)
            press(s, KEY)
            s.wait(lambda: any(r["path"].startswith("/v1/models") for r in gateway.carrying(KEY)), 30, "the gateway's models")

            # The configuration preview: reached by Tab, and scrolled by the keyboard.
            tab_to(s, named("配置预览内容", "pre"), "the configuration preview")
            preview = s.find('[aria-label="配置预览内容"]')
            s.wait(lambda: "（已隐藏）" in preview.text, 30, "the preview")
            sizes = s.script("return [arguments[0].scrollHeight, arguments[0].clientHeight]", preview)
            self.assertGreater(sizes[0], sizes[1], f"the preview does not scroll: {sizes}")
            press(s, Keys.END)
            s.wait(lambda: s.script("const p = arguments[0]; return p.scrollTop + p.clientHeight >= p.scrollHeight - 1",
                                    preview), 30, "the preview scrolled to its last line")

            tab_to(s, named("一键配置"), "一键配置")
            s.wait(lambda: s.button("一键配置").is_enabled(), 30, "一键配置 enabled")
            press(s, Keys.ENTER)
            self.wait_focus(s, heading("配置完成"), "the success heading")
            self.assertIn("配置完成", s.script("return [...document.querySelectorAll('[role=status]')]"
                                              ".map(e => e.textContent).join(' ')"))
            s.screenshot("success")
            tab_to(s, named("完成"), "完成")
            press(s, Keys.ENTER)
            self.wait_focus(s, heading("配置 ChatGPT"), "the form's heading")

            # A second configuration (the stored key, at its own address), so that the history holds two backups.
            tab_to(s, named("一键配置"), "一键配置")
            s.wait(lambda: s.button("一键配置").is_enabled(), 30, "一键配置 enabled")
            press(s, Keys.ENTER)
            self.wait_focus(s, heading("配置完成"), "the success heading")
            tab_to(s, named("完成"), "完成")
            press(s, Keys.ENTER)
            self.wait_focus(s, heading("配置 ChatGPT"), "the form's heading")

            tab_to(s, named("设置"), "设置", backwards=True)
            press(s, Keys.ENTER)
            s.wait_text("外观主题")
            tab_to(s, named("历史备份"), "历史备份")
            press(s, Keys.ENTER)
            self.wait_focus(s, heading("历史备份"), "the history's heading")
            s.wait(lambda: len(rows(s)) == 2, 30, "two backups")

            # The backup dialog, closed with Escape: back on its "查看".
            view = s.driver.find_element("xpath", "(//*[contains(@class, 'history-row')])[1]//button[normalize-space()='查看']")
            tab_to(s, lambda now: is_focused(s, view), "the first backup's 查看")
            press(s, Keys.ENTER)
            s.wait_text("密钥已隐藏。")
            s.wait(lambda: s.script("return document.activeElement.closest('dialog[open]') !== null"), 30,
                   "the focus in the dialog")
            press(s, Keys.ESCAPE)
            s.wait(lambda: "密钥已隐藏。" not in s.text(), 30, "the dialog closed")
            s.wait(lambda: is_focused(s, view), 30, f"the focus back on 查看 (it is on {focused(s)})")

            # "还原此配置": the dialog closes, the focus is back on its "查看".
            confirm_in_dialog(s, "还原此配置", 3)
            s.wait(lambda: is_focused(s, view), 30, f"the focus back on 查看 (it is on {focused(s)})")

            # "删除备份": the backup is gone, and with it its "查看": the history's heading.
            confirm_in_dialog(s, "删除备份", 2)
            self.wait_focus(s, heading("历史备份"), "the history's heading")

            # A row's "还原": back on that "还原".
            restore = s.driver.find_element("xpath", "(//*[contains(@class, 'history-row')])[2]//button[normalize-space()='还原']")
            tab_to(s, lambda now: is_focused(s, restore), "the second backup's 还原")
            s.answer_dialog("confirm", True)
            press(s, Keys.ENTER)
            s.wait(lambda: len(rows(s)) == 3, 30, "the restore's own backup listed")
            s.wait(lambda: is_focused(s, restore) and restore.is_enabled(), 30,
                   f"the focus back on 还原 (it is on {focused(s)})")

            tab_to(s, named("返回配置"), "返回配置", backwards=True)
            press(s, Keys.ENTER)
            self.wait_focus(s, heading("配置 ChatGPT"), "the form's heading")
            s.screenshot("back")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
