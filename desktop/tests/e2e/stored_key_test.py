"""The stored key in the real window goes only to the address it was stored with. Claude Code stored for
one loopback gateway: another gateway typed into the form, the tab left and opened again, and "一键配置"
pressed; the other gateway never receives the key, the native side asks for the address's own key and
the settings stay as they were; the same key typed again for it goes, the refusal having brought the key
field into view. Claude Desktop configured through the app for one loopback gateway: the other gateway
typed with the key field as loaded and "一键配置" pressed; the refusal under the key field, in view, the
other gateway never receiving the key and Claude's files unchanged; the same key typed again goes and is
written for the new address, and the untouched key configures its own address. ChatGPT stored for a
gateway that is no preset: the form shows the default preset address in its place, a preset is picked
and the tab left and opened again, and "一键配置" pressed, after a fresh start too; no request leaves the
loopback (the guard proxy would fail the test) and config.toml stays as it was.

Usage: stored_key_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import json
import sys
import unittest

from selenium.webdriver.common.keys import Keys

from velkaris_e2e import PRESETS, Gateway, Session, install_claude

APP, OUT = sys.argv[1], sys.argv[2]
KEY = "sk-e2e-stored-0123456789abcdef"
GUARDED = "请输入此地址对应的密钥。"
NOT_REFRESHED = "点击刷新可获取新地址的模型列表。"
SAVED = "桌面配置已保存，重新打开 Claude 后生效。"
DESKTOP_ENTRY = "8a6b4459-8b93-4dc2-a094-b734be1a9190"  # the app's own entry of Claude's library


def address_field(s: Session):
    return s.find('input[aria-label="API 地址"]')


def set_address(s: Session, text: str):
    s.replace_text(lambda: address_field(s), text)
    s.send_keys(lambda: address_field(s), Keys.ESCAPE, what="the address field")


def help_line(s: Session) -> str:
    return s.script("const p = document.getElementById('models-help'); return p ? p.textContent : ''")


def open_form(s: Session):
    """Until the start-up has ended and the further settings are open."""
    s.wait(lambda: s.find("#api-key").is_enabled(), 30, "the configuration form")
    if s.driver.find_elements("css selector", 'input[aria-label="API 地址"]'):
        return
    s.click_button("更多设置")
    s.wait(lambda: address_field(s).is_enabled(), what="the address field")


def settle(s: Session):
    """Lets the page's model-list delay (400 ms) pass well, measured by the page's own clock."""
    s.driver.set_script_timeout(90)  # the page's frames can be held back long on a loaded machine
    s.driver.execute_async_script("const done = arguments[arguments.length - 1]; setTimeout(done, 1500)")


def configure_refused(s: Session):
    s.click_button("一键配置")
    s.wait_text(GUARDED, 30)


def refused_elsewhere(s: Session, other: Gateway, field: str, message: str, shot: str):
    """Another gateway typed with the key field as loaded, the view scrolled to its end, and "一键配置"
    pressed: the refusal stands under the key field, both in view, the field has the focus, and the other
    gateway never received the key."""
    set_address(s, other.origin)
    s.script("document.querySelector('.view-body').scrollTop = 1e6")
    configure_refused(s)
    in_view = """const box = (e) => e.getBoundingClientRect(), view = box(document.querySelector('.view-body'));
                 return arguments[0].map(id => document.getElementById(id))
                   .every(e => e !== null && box(e).top >= view.top - 1 && box(e).bottom <= view.bottom + 1);"""
    # Within a pixel: the engine may place a box scrolled to the view's edge a fraction of one beyond it.
    s.wait(lambda: s.script(in_view, [field, message]), 30, "the key field and the refusal in view")
    if s.script("return document.activeElement.id") != field:
        raise AssertionError(f"the focus is not in #{field}")
    s.screenshot(shot)
    if other.carrying(KEY):
        raise AssertionError(f"{other.origin} received the stored key: {other.carrying(KEY)}")


def typed_again(s: Session, field: str, done: str):
    """The stored key typed again into the key field, and "一键配置" pressed until `done` shows."""
    s.replace_text(lambda: s.find(f"#{field}"), KEY)
    s.click_button("一键配置")
    s.wait_text(done, 30)


def claude_desktop_files(s: Session) -> dict:
    """Every file in Claude's two profile folders, with its bytes."""
    folders = (s.config_home / "Claude", s.config_home / "Claude-3p")
    return {path: path.read_bytes() for folder in folders for path in sorted(folder.rglob("*")) if path.is_file()}


def claude_desktop_snapshots(s: Session) -> int:
    """How many changes of Claude's files the app made (one snapshot each)."""
    return len(list((s.data_home / "Velkaris" / "claude-desktop" / "backups").glob("*.json")))


def claude_desktop_entry(s: Session) -> dict:
    return json.loads((s.config_home / "Claude-3p" / "configLibrary" / f"{DESKTOP_ENTRY}.json").read_text())


class StoredKey(unittest.TestCase):
    def test_claude_code(self):
        with Session(APP, OUT, "stored-key-claude") as s:
            stored, other = s.gateways[1], s.gateways[2]
            settings = s.claude_dir / "settings.json"
            settings.write_text(json.dumps({"env": {"ANTHROPIC_BASE_URL": stored.origin, "ANTHROPIC_AUTH_TOKEN": KEY}}))
            before = settings.read_text()
            s.start()
            s.select_tab("Claude Code")
            open_form(s)
            self.assertEqual(address_field(s).get_attribute("value"), stored.origin)
            self.assertEqual(s.find("#api-key").get_attribute("value"), KEY)
            # Its own address gets the key.
            s.wait(lambda: any(r["path"] == "/v1/models" for r in stored.carrying(KEY)), 30, "the stored gateway's models")

            set_address(s, other.origin)
            s.wait(lambda: help_line(s) == NOT_REFRESHED, what="the not-refreshed help line")
            settle(s)
            s.select_tab("ChatGPT")
            s.wait(lambda: s.find("#api-key").is_enabled(), 30, "the ChatGPT form")
            s.select_tab("Claude Code")
            open_form(s)
            self.assertEqual(address_field(s).get_attribute("value"), other.origin)
            settle(s)
            self.assertEqual(help_line(s), NOT_REFRESHED)
            self.assertEqual(other.carrying(KEY), [])

            configure_refused(s)
            s.screenshot("refused")
            self.assertEqual(other.carrying(KEY), [])
            self.assertEqual(settings.read_text(), before)

    def test_the_stored_key_typed_again(self):
        """One key for two gateways: the stored key refused for the other one, the refusal where the user
        looks (the key field in view, with the focus), the same key typed again goes as typed."""
        with Session(APP, OUT, "stored-key-again") as s:
            stored, other = s.gateways[1], s.gateways[2]
            settings = s.claude_dir / "settings.json"
            settings.write_text(json.dumps({"env": {"ANTHROPIC_BASE_URL": stored.origin, "ANTHROPIC_AUTH_TOKEN": KEY}}))
            s.start()
            s.select_tab("Claude Code")
            open_form(s)
            refused_elsewhere(s, other, "api-key", "key-message", "refused-in-view")
            typed_again(s, "api-key", "配置完成")
            env = json.loads(settings.read_text())["env"]
            self.assertEqual((env["ANTHROPIC_BASE_URL"], env["ANTHROPIC_AUTH_TOKEN"]), (other.origin, KEY))

    def test_claude_desktop(self):
        """Claude Desktop's stored key for one gateway: refused for another one, the refusal under the key
        field in view; typed again it goes as typed; untouched it still serves its own address."""
        with Session(APP, OUT, "stored-key-desktop") as s:
            stored, other = s.gateways[1], s.gateways[2]
            install_claude(s, "appimage")
            s.start()
            # Claude's files as the app writes them, before the tab first loads them.
            s.invoke("configure_claude_desktop",
                     {"connection": {"baseUrl": stored.origin, "apiKey": KEY, "model": "claude-sonnet-4-6"}})
            before = claude_desktop_files(s)
            s.select_tab("Claude 桌面版")
            s.wait(lambda: s.find("#desktop-api-key").is_enabled(), 30, "the Claude Desktop form")
            s.click_button("更多设置")
            s.wait(lambda: address_field(s).is_enabled(), what="the address field")
            self.assertEqual(address_field(s).get_attribute("value"), stored.origin)
            self.assertEqual(s.find("#desktop-api-key").get_attribute("value"), KEY)
            # Its own address gets the key.
            s.wait(lambda: any(r["path"] == "/v1/models" for r in stored.carrying(KEY)), 30, "the stored gateway's models")

            # Another gateway, the key field as loaded: refused, nothing written.
            refused_elsewhere(s, other, "desktop-api-key", "desktop-api-key-message", "desktop-refused")
            self.assertEqual(claude_desktop_files(s), before)
            self.assertEqual(claude_desktop_snapshots(s), 1, "no change after the one that stored the key")

            # The same key typed again goes, and is written for the new address.
            typed_again(s, "desktop-api-key", SAVED)
            entry = claude_desktop_entry(s)
            self.assertEqual((entry["inferenceGatewayBaseUrl"], entry["inferenceGatewayApiKey"]), (other.origin, KEY))
            self.assertEqual(claude_desktop_snapshots(s), 2)

            # The key field shows the stored key again, untouched: it configures its own address.
            self.assertEqual(s.find("#desktop-api-key").get_attribute("value"), KEY)
            s.wait(lambda: SAVED not in s.text(), 30, "the success text to go")
            s.click_button("一键配置")
            s.wait_text(SAVED, 30)
            self.assertEqual(claude_desktop_snapshots(s), 3)
            entry = claude_desktop_entry(s)
            self.assertEqual((entry["inferenceGatewayBaseUrl"], entry["inferenceGatewayApiKey"]), (other.origin, KEY))

    def test_chatgpt(self):
        with Session(APP, OUT, "stored-key-codex") as s:
            stored = s.gateways[1]
            config = s.codex_home / "config.toml"
            config.write_text(
                'model_provider = "custom"\nmodel = "gpt-6-astra"\n\n[model_providers.custom]\nname = "custom"\n'
                f'base_url = "{stored.origin}/v1"\nwire_api = "responses"\nexperimental_bearer_token = "{KEY}"\n')
            before = config.read_text()
            s.start()
            open_form(s)
            # No preset: the default address stands in its place, with the stored key masked.
            self.assertEqual(address_field(s).get_attribute("value"), PRESETS[0] + "/v1")
            self.assertEqual(s.find("#api-key").get_attribute("value"), KEY)
            s.wait(lambda: help_line(s) == NOT_REFRESHED, what="the not-refreshed help line")
            configure_refused(s)
            self.assertEqual(config.read_text(), before)

            # A picked preset, the tab left and opened again.
            s.click_button("选择 API 地址")
            pick = PRESETS[2] + "/v1"
            s.click(lambda: s.option(pick, whole=False), what=f"the preset entry {pick}")
            s.wait(lambda: address_field(s).get_attribute("value") == pick, what="the picked preset")
            s.select_tab("Claude Code")
            s.wait(lambda: s.find("#api-key").is_enabled(), 30, "the Claude Code form")
            s.select_tab("ChatGPT")
            open_form(s)
            self.assertEqual(address_field(s).get_attribute("value"), pick)
            settle(s)
            self.assertEqual(help_line(s), NOT_REFRESHED)
            configure_refused(s)

            # A fresh start loads the Inspection again: the default address again, and still no key sent.
            s.restart()
            open_form(s)
            self.assertEqual(address_field(s).get_attribute("value"), PRESETS[0] + "/v1")
            settle(s)
            configure_refused(s)
            self.assertEqual(config.read_text(), before)
            # The stand-ins of the presets only ever see the latency probe, never the key.
            for peer in (s.gateways[0], s.gateways[2]):
                self.assertEqual(peer.carrying(KEY), [], peer.origin)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
