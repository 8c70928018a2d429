"""Menus and tabs in the real window. The address menu opens 6 px below its field, follows the field while
the form scrolls and closes once the field leaves the form's view (also the menu opened by typing, with
"没有匹配的预设地址"), at 600x570 and at 460x460. The tabs stay enabled through each view's start-up,
its link check included, and are disabled while a user action runs.

Usage: menus_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import sys
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from velkaris_e2e import Session

APP, OUT = sys.argv[1], sys.argv[2]

# The address field's box, the open menu's box (or null) and the form's visible box, in window pixels.
BOXES = """
const box = (node) => { if (!node) return null; const r = node.getBoundingClientRect();
  return {top: r.top, bottom: r.bottom, left: r.left}; };
const field = document.querySelector('input[aria-label="API 地址"]').closest('.combo-field');
return {field: box(field), menu: box(document.querySelector('[role=listbox]')),
        form: box(document.querySelector('.view-body'))};
"""


def boxes(s: Session) -> dict:
    return s.script(BOXES)


def attached(s: Session) -> bool:
    b = boxes(s)
    return b["menu"] is not None and abs(b["menu"]["top"] - (b["field"]["bottom"] + 6)) <= 1.5 \
        and abs(b["menu"]["left"] - b["field"]["left"]) <= 1.5


def scroll_by(s: Session, pixels: float):
    s.script("document.querySelector('.view-body').scrollTop += arguments[0]", pixels)


def open_form(s: Session):
    # A loaded machine can hold the page's frames back for long: the screenshots' frame wait gets time.
    s.driver.set_script_timeout(90)
    s.wait(lambda: s.find("#api-key").is_enabled(), 30, "the configuration form")
    s.click_button("更多设置")
    s.wait(lambda: s.find('input[aria-label="API 地址"]').is_enabled(), what="the address field")


class Menus(unittest.TestCase):
    def check_menu(self, s: Session, size: str):
        s.script("document.querySelector('.view-body').scrollTop = 0")
        s.click_button("选择 API 地址")
        s.wait(lambda: attached(s), 30, f"the menu below its field ({size})")
        s.screenshot(f"address-menu-{size}")
        # A small scroll keeps the field in view: the menu moves with it.
        room = boxes(s)["field"]["top"] - boxes(s)["form"]["top"]
        self.assertGreater(room, 8, boxes(s))
        scroll_by(s, room / 2)
        s.wait(lambda: attached(s) and boxes(s)["field"]["top"] < boxes(s)["form"]["top"] + room * 0.75, 30,
               f"the menu following its field ({size})")
        # The field goes under the header: the menu closes instead of staying drawn over it.
        scroll_by(s, room)
        s.wait(lambda: boxes(s)["menu"] is None, 30, f"the menu to close ({size})")
        self.assertLess(boxes(s)["field"]["top"], boxes(s)["form"]["top"])

        # The menu opened by typing, with nothing matching, the same. The invalid address shortens the
        # preview to its error; a spacer keeps the form long enough to scroll the field away.
        s.script("const spacer = document.createElement('div'); spacer.id = 'spacer'; spacer.style.height = '800px';"
                 "document.querySelector('.view-body').append(spacer);"
                 "document.querySelector('.view-body').scrollTop = 0")
        address = lambda: s.find('input[aria-label="API 地址"]')
        s.replace_text(address, "zzz")
        s.wait(lambda: attached(s) and "没有匹配的预设地址" in s.text(), 30, f"the no-match menu ({size})")
        # The driver's pointer rests where the form was scrolled under it: moved onto the brand, so no
        # tooltip of a field stands in the picture (the display may be grabbed before it is painted).
        ActionChains(s.driver).move_to_element(s.find(".brand")).perform()
        s.screenshot(f"no-match-{size}")
        scroll_by(s, boxes(s)["field"]["bottom"] - boxes(s)["form"]["top"])
        s.wait(lambda: boxes(s)["menu"] is None, 30, f"the no-match menu to close ({size})")
        s.script("document.getElementById('spacer').remove(); document.querySelector('.view-body').scrollTop = 0")
        s.replace_text(address, "")
        s.send_keys(address, Keys.ESCAPE, what="the address field")

    def test_address_menu(self):
        with Session(APP, OUT, "menus") as s:
            s.start()
            open_form(s)
            self.check_menu(s, "600x570")
            s.driver.set_window_size(460, 460)
            s.wait(lambda: s.script("return innerWidth <= 460 && innerHeight <= 460"), 30, "the small window")
            self.check_menu(s, "460x460")

    def test_tabs_through_start_up(self):
        with Session(APP, OUT, "start-up-tabs") as s:
            s.start()
            s.wait(lambda: s.find("#api-key").is_enabled(), 30, "the ChatGPT form")
            # Every moment a tab is disabled, as the page draws it.
            s.script("""
                window.disabledTabs = 0;
                new MutationObserver(() => {
                  if (document.querySelector('[role=tab][disabled]')) window.disabledTabs += 1;
                }).observe(document.body, {subtree: true, childList: true, attributes: true});
            """)
            for tab in ("Claude Code", "ChatGPT", "Claude Code", "ChatGPT"):
                s.select_tab(tab)
                s.wait(lambda: s.find("#api-key").is_enabled(), 30, f"the {tab} form")
                s.driver.set_script_timeout(90)
                s.driver.execute_async_script("const done = arguments[arguments.length - 1]; setTimeout(done, 1000)")
            self.assertEqual(s.script("return window.disabledTabs"), 0)
            # A user action disables them.
            s.click_button("Fast")
            s.wait(lambda: s.script("return window.disabledTabs") > 0, 30, "the tabs disabled during the switch")
            s.wait(lambda: s.button("ChatGPT").is_enabled(), 30, "the tabs enabled after the switch")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
