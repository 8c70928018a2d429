"""An address typed into the real window letter by letter, with a pause after each letter longer than the
model list's wait, while a key is in the form and gateways listen at prefixes of the address (a peer on
port 4435 while https://127.0.0.1:44355/v1 is typed): no request with the key reaches a prefix, nor any
host the half-typed address names (the guard proxy would fail the test), nor another path of the
gateway itself; once the field loses the focus, the gateway's model list is asked with the key. On the
ChatGPT tab (https) and on the Claude Code tab (whose model list may use http).

Usage: address_typing_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import random
import sys
import unittest
from typing import Optional

from selenium.webdriver.common.keys import Keys

from velkaris_e2e import Authority, Gateway, Session, TestFailure

APP, OUT = sys.argv[1], sys.argv[2]
KEY = "sk-e2e-typing-0123456789abcdef"
# Longer than the page's 400 ms wait for the model list, by the page's own clock.
PAUSE_MS = 700


def listening_at_prefixes(authority: Optional[Authority]) -> tuple[Gateway, Gateway]:
    """A gateway on a five-digit port and a peer on the port of its first four digits (44355 and 4435)."""
    for _ in range(200):
        short = random.randint(1024, 6553)
        try:
            prefix = Gateway(authority, short)
        except OSError:
            continue
        try:
            return Gateway(authority, short * 10 + random.randint(0, 5)), prefix
        except OSError:
            prefix.stop()
    raise TestFailure("no free pair of ports")


def address_field(s: Session):
    return s.find('input[aria-label="API 地址"]')


def pause(s: Session):
    s.driver.set_script_timeout(90)  # the page's frames can be held back long on a loaded machine
    s.driver.execute_async_script(f"setTimeout(arguments[arguments.length - 1], {PAUSE_MS})")


def models_asked(peer: Gateway) -> list[str]:
    """The paths the peer was asked with the key (without their query)."""
    return [r["path"].partition("?")[0] for r in peer.carrying(KEY)]


class AddressTyping(unittest.TestCase):
    def type_letter_by_letter(self, s: Session, tab: str, scheme_authority: Optional[Authority], path: str):
        gateway, prefix = listening_at_prefixes(scheme_authority)
        self.addCleanup(gateway.stop)
        self.addCleanup(prefix.stop)
        address = gateway.origin + path
        s.select_tab(tab)
        s.wait(lambda: s.find("#api-key").is_enabled(), 30, "the configuration form")
        if not s.driver.find_elements("css selector", 'input[aria-label="API 地址"]'):
            s.click_button("更多设置")
        s.wait(lambda: address_field(s).is_enabled(), what="the address field")
        # The key goes in with the gateway's whole address done; the address is then typed again.
        s.replace_text(lambda: address_field(s), address)
        s.send_keys(lambda: address_field(s), Keys.ENTER, what="the address field")
        s.replace_text(lambda: s.find("#api-key"), KEY)
        s.wait(lambda: models_asked(gateway), 30, "the gateway's model list asked with the key")
        asked_before = len(models_asked(gateway))

        s.replace_text(lambda: address_field(s), "")
        for letter in address:
            s.send_keys(lambda: address_field(s), letter, what="the address field")
            pause(s)
        self.assertEqual(address_field(s).get_attribute("value"), address)
        self.assertEqual(prefix.carrying(KEY), [], f"{tab}: the prefix {prefix.origin} got the key")
        self.assertEqual(len(models_asked(gateway)), asked_before, f"{tab}: asked while typing")
        s.screenshot(f"typed-{tab.replace(' ', '-').lower()}")

        # Done with it: the focus leaves the field.
        s.send_keys(lambda: address_field(s), Keys.TAB, what="the address field")
        s.wait(lambda: len(models_asked(gateway)) > asked_before, 30, "the typed address's model list")
        self.assertEqual(set(models_asked(gateway)), {"/v1/models"}, tab)
        self.assertEqual(prefix.carrying(KEY), [], tab)

    def test_typed_letter_by_letter(self):
        with Session(APP, OUT, "address-typing") as s:
            s.start()
            self.type_letter_by_letter(s, "ChatGPT", s.authority, "/v1")
            self.type_letter_by_letter(s, "Claude Code", None, "")
            for peer in s.gateways:
                self.assertEqual(peer.carrying(KEY), [], peer.origin)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
