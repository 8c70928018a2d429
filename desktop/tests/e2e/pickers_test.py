"""The address picker and the quota panel in the real window, against loopback gateways: the latency
order with one gateway down and one slow, "一键选择" leaving a field typed meanwhile and otherwise taking
the first reachable preset, and the quota of a stored Claude Code gateway account.

Usage: pickers_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import json
import sys
import threading
import time
import unittest

from selenium.webdriver.common.keys import Keys

from velkaris_e2e import PRESETS, Session

APP, OUT = sys.argv[1], sys.argv[2]


def options(s: Session) -> list[str]:
    return s.script("return [...document.querySelectorAll('[role=option]')].map(o => o.innerText.replace(/\\s+/g, ' ').trim())")


def field(s: Session):
    return s.find('input[aria-label="API 地址"]')


def set_field(s: Session, text: str):
    s.replace_text(lambda: field(s), text)


def press(s: Session, *keys: str):
    s.send_keys(lambda: field(s), *keys, what="the address field")


class Pickers(unittest.TestCase):
    def test_latency_order_and_pick(self):
        with Session(APP, OUT, "pickers") as s:
            first, second, third = s.gateways
            first.delays["/api/status"] = 0.4  # the maker's gateway answers, slowly
            second.stop()                       # the second is down
            s.start()
            s.wait(lambda: s.find("#api-key").is_enabled(), 30, "the configuration form")
            s.click_button("更多设置")  # the address field sits in the form's further settings
            s.wait(lambda: field(s).is_enabled(), what="the address field")
            self.assertEqual(field(s).get_attribute("value"), PRESETS[0] + "/v1")

            s.click_button("选择 API 地址")
            s.wait(lambda: all("ms" in o or "不可达" in o for o in options(s)) and len(options(s)) == 3,
                   what="the measured options")
            shown = [o.rsplit(" ", 1) if o.endswith("不可达") else o.rsplit(" ", 2)[:1] + [o.rsplit(" ", 2)[1]]
                     for o in options(s)]
            addresses = [address for address, _ in shown]
            latency = {address: (None if value == "不可达" else int(value)) for address, value in shown}
            # The slow maker's gateway stays first; the one that is down comes last.
            self.assertEqual(addresses[0], PRESETS[0] + "/v1", shown)
            self.assertGreaterEqual(latency[PRESETS[0] + "/v1"], 300, shown)
            self.assertEqual(addresses[2], PRESETS[1] + "/v1", shown)
            self.assertIsNone(latency[PRESETS[1] + "/v1"], shown)
            self.assertIsNotNone(latency[PRESETS[2] + "/v1"], f"the fast gateway did not answer in time: {shown}")
            s.screenshot("latency-menu")
            press(s, Keys.ESCAPE)

            # Typed while it measures (the maker's gateway answers once the field is typed): the field
            # stays as typed.
            typed = threading.Event()
            first.holds["/api/status"] = typed
            set_field(s, "")
            s.click_button("一键选择")
            s.wait(lambda: "测速中…" in s.text(), what="the measurement")
            press(s, "https://typed.example/v1")
            typed.set()
            s.wait(lambda: s.button("一键选择").is_enabled(), 30, "the end of the measurement")
            self.assertEqual(field(s).get_attribute("value"), "https://typed.example/v1")

            # Not typed: the first reachable preset is taken, though slower than another.
            del first.holds["/api/status"]
            first.delays["/api/status"] = 0.3
            press(s, Keys.ESCAPE)
            s.click_button("一键选择")
            s.wait(lambda: field(s).get_attribute("value") == PRESETS[0] + "/v1", 30, "the picked address")

            # All down: "均不可达" and the field unchanged.
            first.stop()
            third.stop()
            set_field(s, "https://mine.example/v1")
            press(s, Keys.ESCAPE)
            s.click_button("一键选择")
            s.wait(lambda: "均不可达" in s.text(), 30, "均不可达")
            self.assertEqual(field(s).get_attribute("value"), "https://mine.example/v1")

    def test_quota_panel(self):
        with Session(APP, OUT, "quota") as s:
            gateway = s.gateways[2]
            gateway.quota(wallet=250, token=120, subscriptions=[{
                "id": 7, "name": "月度套餐", "expires_at": int(time.time()) + 5 * 86400 + 60,
                "windows": [
                    {"window_duration_seconds": 18000, "remaining": 150, "total": 1000, "used_percent": 85,
                     "resets_at": int(time.time()) + 3600, "reset_pending": False},
                    {"window_duration_seconds": 604800, "unlimited": True, "reset_pending": True},
                ]}])
            key = "sk-e2e-quota-0123456789abcdef"
            (s.claude_dir / "settings.json").write_text(json.dumps(
                {"env": {"ANTHROPIC_BASE_URL": gateway.origin, "ANTHROPIC_AUTH_TOKEN": key}}))
            s.start()
            s.select_tab("Claude Code")
            s.wait_text("余额", 30)
            panel = s.find('[aria-label="API 额度"]')
            self.assertIn("$2.50", panel.text)
            self.assertIn("密钥余额", panel.text)
            self.assertIn("$1.20", panel.text)
            asked = [r for r in gateway.requests if r["path"] == "/api/usage/quota"]
            self.assertTrue(asked)
            self.assertEqual(asked[0]["headers"].get("Authorization"), f"Bearer {key}")
            s.click_button("生效套餐 1")
            s.wait_text("月度套餐")
            details = s.find('[aria-label="API 额度详情"]').text
            for text in ("剩余 5 天", "5 小时额度", "剩余 15%", "重置", "每周额度", "不限额", "等待额度重置"):
                self.assertIn(text, details)
            s.screenshot("quota")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
