"""The Claude Desktop tab in the real window: the install card while the Claude desktop app is missing,
the form taking its place once the app appears, a configuration written from the form to Claude's four
files, and a configuration link that waits for the app (through near misses of it) and is applied once
"重新检测" finds it; screenshots of the card and the form in both themes.

The app is installed as Linux has it (velkaris_e2e.install_claude): an AppImage in the session's
~/Applications, or the official package's tree, launcher and desktop entry below the session's system root;
Claude's folders are in the session's XDG_CONFIG_HOME.

Usage: claude_desktop_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import json
import sys
import time
import unittest
from pathlib import Path
from urllib.parse import quote

from selenium.webdriver.common.by import By

from velkaris_e2e import CLAUDE_DESKTOP_LINUX_PAGE, Gateway, Reply, Session, claude_near_misses, install_claude

APP, OUT = sys.argv[1], sys.argv[2]

ENTRY_ID = "8a6b4459-8b93-4dc2-a094-b734be1a9190"
SAVED = "桌面配置已保存，重新打开 Claude 后生效。"
LISTED = ["gpt-5", "claude-sonnet-4-5", "claude-opus-4-1", "claude-sonnet-4-6", "claude-haiku-4-5"]
# The Claude names of LISTED in the order the files keep them.
ORDERED = ["claude-opus-4-1", "claude-sonnet-4-6", "claude-sonnet-4-5", "claude-haiku-4-5"]
# How long the page may take to notice a new installation: its 10-second watch, and some slack.
NOTICE_SECONDS = 13


def desktop_gateway() -> Gateway:
    """A plain-http gateway on the loopback that lists Anthropic-style models."""
    gateway = Gateway(None)
    gateway.route("GET", "/v1/models", Reply(200, {"data": [{"id": name, "type": "model"} for name in LISTED]}))
    return gateway


def claude_files(s: Session) -> list[Path]:
    """Claude's four gateway files, in the order they are written."""
    gateway_dir = s.config_home / "Claude-3p"
    return [gateway_dir / "configLibrary" / f"{ENTRY_ID}.json", gateway_dir / "configLibrary" / "_meta.json",
            gateway_dir / "claude_desktop_config.json", s.config_home / "Claude" / "claude_desktop_config.json"]


def pretty(value) -> str:
    """A JSON file as the system writes Claude's files: two-space indentation and a final line feed."""
    return json.dumps(value, indent=2, ensure_ascii=False) + "\n"


def gateway_entry(base_url: str, key: str, names: list[str], all_websites: bool, discovery: bool = True,
                  start: dict | None = None) -> dict:
    """The library entry after a change: `start`'s own keys stay in place, the managed keys take their values
    (in place when present, appended in their order when new)."""
    entry = dict(start or {})
    entry.update({
        "inferenceProvider": "gateway",
        "inferenceCredentialKind": "static",
        "inferenceGatewayBaseUrl": base_url,
        "inferenceGatewayApiKey": key,
        "inferenceGatewayAuthScheme": "bearer",
        "inferenceModels": [{"name": name, "supports1m": True} for name in names],
        "modelDiscoveryEnabled": discovery,
        "modelPrefer1mContext": True,
        "coworkEgressAllowedHosts": ["*"] if all_websites else [],
        "builtinBrowserEnabled": True,
        "builtinBrowserBlockedDomains": [],
        "builtinBrowserDefaultDomainPolicy": "allow" if all_websites else "block",
    })
    return entry


def selected_tab(s: Session) -> str:
    return s.script("return document.querySelector('[role=tab][aria-selected=true]').textContent")


def field(s: Session, label: str):
    """The input named `label`: by its own label attribute, else by the label element that names it."""
    found = s.driver.find_elements(By.XPATH, f"//label[normalize-space(.)='{label}' and @for]")
    return s.find(f"#{found[0].get_attribute('for')}") if found else s.by_label(label)


def set_field(s: Session, label: str, text: str):
    """Replaces a field's text the way typing does (React hears an input event)."""
    element = field(s, label)
    s.script("const [field, text] = arguments;"
             "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, text);"
             "field.dispatchEvent(new Event('input', {bubbles: true}));", element, text)


def field_value(s: Session, label: str) -> str:
    return s.script("return arguments[0].value", field(s, label))


def checkbox(s: Session, label: str):
    return s.driver.find_element(By.XPATH, f"//label[contains(., '{label}')]//input[@type='checkbox']")


class ClaudeDesktop(unittest.TestCase):
    def check_files(self, s: Session, expected: list[str]):
        for path, text in zip(claude_files(s), expected):
            self.assertTrue(path.exists(), f"{path} was not written")
            self.assertEqual(path.read_text(), text, f"{path.name} differs")
        snapshots = list((s.data_home / "Velkaris" / "claude-desktop" / "backups").glob("*.json"))
        self.assertEqual(len(snapshots), 1, "one snapshot of the change")

    def test_install_then_configure(self):
        gateway = desktop_gateway()
        try:
            with Session(APP, OUT, "claude-desktop") as s:
                s.start()
                s.select_tab("Claude 桌面版")
                s.wait_text("未检测到 Claude 桌面版")
                self.assertIn("请先下载安装 Claude 桌面版，完成后开放配置功能。", s.text())
                s.screenshot("card")
                # "下载桌面版" opens the app's Linux installation page.
                s.click_button("下载桌面版")
                s.wait(lambda: s.opened(), 30, "the installation page opened")
                self.assertEqual(s.opened(), [{"open": CLAUDE_DESKTOP_LINUX_PAGE}])

                # The app appears: the form takes the card's place at the next check.
                install_claude(s, "appimage")
                appeared = time.monotonic()
                s.wait_text("配置 Claude 桌面版", NOTICE_SECONDS)
                self.assertLess(time.monotonic() - appeared, NOTICE_SECONDS)
                self.assertNotIn("未检测到 Claude 桌面版", s.text())
                self.assertFalse(s.button("一键配置").is_enabled(), "no key typed nor stored")
                s.screenshot("form")

                # The gateway's address (first, so no list is asked of the preset), a key, the list
                # fetched, all websites allowed: "一键配置".
                key = "sk-desktop-0123456789abcdef"
                s.click_button("更多设置")
                set_field(s, "API 地址", gateway.origin)
                self.assertEqual(field_value(s, "API 地址"), gateway.origin)
                s.send_keys(lambda: field(s, "API 密钥"), key, what="the API 密钥 field")
                s.click_button("刷新")
                s.wait(lambda: field_value(s, "模型") == "claude-sonnet-4-6", 30, "the default model")
                s.click(lambda: checkbox(s, "允许访问所有网站"), what="the 允许访问所有网站 checkbox")
                self.assertTrue(checkbox(s, "启用模型发现").is_selected())
                s.screenshot("form-more")
                s.click_button("一键配置")
                s.wait_text(SAVED)
                s.screenshot("saved")
                self.assertEqual(gateway.requests[-1]["headers"].get("x-api-key"), key)

                self.check_files(s, [
                    pretty(gateway_entry(gateway.origin, key, ORDERED, all_websites=True)),
                    pretty({"entries": [{"id": ENTRY_ID, "name": "Velkaris"}], "appliedId": ENTRY_ID}),
                    pretty({"deploymentMode": "3p"}),
                    pretty({"deploymentMode": "3p"}),
                ])
                # The key field shows the stored key again; the success text goes after 3 seconds.
                self.assertEqual(field_value(s, "API 密钥"), key)
                s.wait(lambda: SAVED not in s.text(), 30, "the success text to go")
        finally:
            gateway.stop()

    def test_link_waits_for_the_app(self):
        gateway = desktop_gateway()
        try:
            with Session(APP, OUT, "claude-desktop-link") as s:
                # Claude's own settings, which the change keeps.
                files = claude_files(s)
                entry = {"launchOnLogin": True, "modelDiscoveryEnabled": False,
                         "inferenceGatewayApiKey": "sk-old-0123456789abcdef"}
                files[0].parent.mkdir(parents=True)
                files[0].write_text(pretty(entry))
                files[3].parent.mkdir(parents=True)
                files[3].write_text(pretty({"globalShortcut": "Alt+Space", "deploymentMode": "1p"}))

                key = "sk-link-0123456789abcdef"
                link = ("velkaris://configure/claude-desktop?preset=claude-desktop-v1&base_url="
                        + quote(gateway.origin, safe="") + "&model=claude-sonnet-4-6&api_key=" + key)
                # The native side asks before it applies a link.
                s.answer_dialog("confirm", True)
                s.start(links=[link])
                s.wait(lambda: selected_tab(s) == "Claude 桌面版", 30, "the Claude Desktop tab")
                s.wait_text("未检测到 Claude 桌面版")
                # Things that look like the app are none: the card stays and the link waits.
                claude_near_misses(s)
                self.assertEqual(s.invoke("claude_desktop_installation"),
                                 {"installed": False, "platform": "linux", "runtimeMissing": False})
                s.click_button("重新检测")
                self.assertIn("未检测到 Claude 桌面版", s.text())
                self.assertNotIn(SAVED, s.text())
                self.assertFalse(files[1].exists(), "nothing written while the app is missing")
                s.screenshot("near-misses")

                # The official package, found at "重新检测": the waiting link is applied.
                install_claude(s, "package")
                s.click_button("重新检测")
                s.wait_text(SAVED, 30)
                s.click_button("更多设置")
                self.assertEqual(field_value(s, "API 地址"), gateway.origin)
                self.assertEqual(field_value(s, "API 密钥"), key)
                self.assertEqual(field_value(s, "模型"), ORDERED[0])
                s.screenshot("link")
                self.check_files(s, [
                    pretty(gateway_entry(gateway.origin, key, ORDERED, all_websites=False, discovery=False,
                                         start=entry)),
                    pretty({"entries": [{"id": ENTRY_ID, "name": "Velkaris"}], "appliedId": ENTRY_ID}),
                    pretty({"deploymentMode": "3p"}),
                    pretty({"globalShortcut": "Alt+Space", "deploymentMode": "3p"}),
                ])

                # A gateway that cannot be reached: its failure under the model field. Then the key
                # cleared: the stored one stays in use.
                set_field(s, "API 地址", "http://127.0.0.1:1")
                s.click_button("刷新")
                s.wait_text("模型列表获取失败，请稍后重试。")
                s.click_button("清空输入的密钥")
                self.assertEqual(field(s, "API 密钥").get_attribute("placeholder"), "留空继续使用当前密钥")
                self.assertTrue(s.button("一键配置").is_enabled())
                s.screenshot("stored-key")
        finally:
            gateway.stop()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
