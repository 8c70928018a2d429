"""The ChatGPT and Claude Code tabs in the real window, each on a temporary home with fake `codex` and
`claude` programs, loopback gateways and configuration service: a Codex configuration from an empty home
(with a failed manual version match on the way), the install card giving way to the form once `codex`
appears on PATH, the ChatGPT desktop app's Linux package found alone and beside the command-line tool
(offered in the version choice with its Codex and package versions), a Claude Code configuration with tier models, a configuration link applied and one
declined, the official dialog, and the backup history (view, delete, a declined and a confirmed restore).
Screenshots of the form, the success view, the version dialog, the dialogs and the history go under the
output folder.

Usage: tool_views_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import json
import subprocess
import sys
import urllib.parse
import tomllib
import unittest

from selenium.webdriver.common.keys import Keys

from velkaris_e2e import CHATGPT_LINUX_PAGE, PRESETS, Gateway, Reply, Session, fake_codex, install_chatgpt

APP, OUT = sys.argv[1], sys.argv[2]
KEY = "sk-e2e-views-0123456789abcdef"
# The ChatGPT app of install_chatgpt as the version row and the version choice name it.
DESKTOP_LABEL = "桌面版 26.1217.40110 · 内核 0.160.0"


def set_input(s: Session, css: str, text: str):
    s.replace_text(lambda: s.find(css), text)


def press(s: Session, css: str, *keys: str):
    s.send_keys(lambda: s.find(css), *keys, what=css)


def address_field(s: Session):
    return s.find('input[aria-label="API 地址"]')


def preview_text(s: Session) -> str:
    return s.script("const p = document.querySelector('[aria-label=\"配置预览内容\"]'); return p ? p.textContent : ''")


def use_gateway(s: Session, gateway: Gateway, address: str):
    """Types the address of `gateway`, then the key: with a key in the form the model list is asked for
    400 ms after each change, so a key typed first would send half-typed addresses (and the preset) out.
    Returns once the list asked with the key has been answered: its help line under the model field moves
    what stands below it, and a click sent as it comes in would miss."""
    set_input(s, 'input[aria-label="API 地址"]', address)
    press(s, 'input[aria-label="API 地址"]', Keys.ESCAPE)
    press(s, "#api-key", KEY)
    asked = lambda: any(r["path"].partition("?")[0].endswith("/models") for r in gateway.carrying(KEY))
    # While the list is asked for, "刷新" reads "刷新中…"; it is asked only after the key has been taken.
    refreshing = lambda: s.script("const b = document.querySelector('button[title^=\"刷新可选模型\"]');"
                                  " return b === null || b.textContent.includes('刷新中')")
    s.wait(lambda: asked() and not refreshing(), 30, "the gateway's model list asked with the key and answered")


def wait_form(s: Session, timeout: float = 30):
    """Until the start-up has ended: the key field takes input."""
    s.wait(lambda: s.find("#api-key").is_enabled(), timeout, "the configuration form")


def configure(s: Session):
    s.click_button("一键配置")
    s.wait_text("配置完成", 30)


def options(s: Session) -> list[str]:
    return s.script("return [...document.querySelectorAll('[role=option]')].map(o => o.textContent.trim())")


def choose(s: Session, label: str, option: str):
    """Opens the select `label` and picks the entry `option` (once the menu of an earlier pick is gone)."""
    s.wait(lambda: not options(s), 30, "the earlier menu to close")
    s.click(lambda: s.by_label(label), what=label)
    s.click(lambda: s.option(option), what=f"the entry {option!r}")


class ToolViews(unittest.TestCase):
    def test_codex_from_an_empty_home(self):
        with Session(APP, OUT, "codex") as s:
            gateway = s.gateways[0]
            address = gateway.origin + "/v1"
            s.start()
            s.wait_text("配置 ChatGPT")
            wait_form(s)
            s.screenshot("start")
            s.click_button("更多设置")
            s.wait(lambda: address_field(s).is_enabled(), what="the address field")
            self.assertEqual(address_field(s).get_attribute("value"), PRESETS[0] + "/v1")
            use_gateway(s, gateway, address)
            s.wait(lambda: address in preview_text(s) and "（已隐藏）" in preview_text(s), 30, "the preview")
            self.assertNotIn(KEY, preview_text(s))
            self.assertIn("Codex CLI · 0.153.4", s.text())
            s.screenshot("form")
            s.script("document.querySelector('.view-body').scrollTop = 1e6")
            s.screenshot("form-actions")
            s.script("document.querySelector('.view-body').scrollTop = 0")

            s.click_button("选择 ChatGPT 版本")
            s.wait_text("版本已匹配。")
            s.screenshot("version-dialog")
            # A typed version that matches nothing: its failure in the dialog, then the version problem
            # under the form until a later match succeeds.
            choose(s, "使用的 ChatGPT", "手动输入版本")
            s.click_button("ChatGPT 桌面版")
            press(s, 'input[placeholder="例如 0.153.4"]', "abc", Keys.ENTER)
            s.wait(lambda: s.driver.find_elements("css selector", "dialog[open] [role=alert]"), 30, "the match failure")
            self.assertIn("内核版本", s.text())
            self.assertIn("桌面版应用版本（可选）", s.text())
            s.screenshot("version-manual")
            s.click_button("关闭版本选择")
            s.wait_text("请完成版本匹配。")
            self.assertFalse(s.button("一键配置").is_enabled())
            s.screenshot("version-problem")
            # The dialog opens on the status's own selection: another entry first, then the installation.
            s.click_button("选择版本")
            choose(s, "使用的 ChatGPT", "手动输入版本")
            choose(s, "使用的 ChatGPT", "Codex CLI · 0.153.4")
            s.wait_text("版本已匹配。", 30)
            s.click_button("关闭版本选择")
            s.wait(lambda: "请完成版本匹配。" not in s.text(), 30, "the version problem to go")

            configure(s)
            s.wait_text("Codex CLI 配置已保存，新会话生效。")
            s.screenshot("success")
            written = tomllib.loads((s.codex_home / "config.toml").read_text())
            self.assertEqual(written["model_providers"]["custom"]["base_url"], address)
            self.assertEqual(written["model_providers"]["custom"]["experimental_bearer_token"], KEY)
            self.assertEqual(written["model_provider"], "custom")

            # Right after the configuration the form keeps the loopback address.
            s.click_button("完成")
            s.wait(lambda: address_field(s).get_attribute("value") == address, what="the configured address")

    def test_install_card_until_codex_appears(self):
        with Session(APP, OUT, "install", programs=False) as s:
            s.start()
            s.wait_text("未检测到 ChatGPT", 30)
            self.assertIn("请先下载安装 ChatGPT 桌面版，完成后开放配置功能。", s.text())
            self.assertEqual(s.driver.find_elements("css selector", "#api-key"), [])
            s.screenshot("install-card")
            s.click_button("下载桌面版")
            s.wait(lambda: s.opened(), 30, "the installer page opened")
            self.assertEqual(s.opened(), [{"open": CHATGPT_LINUX_PAGE}])
            fake_codex(s.bin / "codex")
            s.wait(lambda: s.driver.find_elements("css selector", "#api-key"), 30, "the form after codex appeared")
            s.wait_text("未检测到桌面版，Codex CLI 可正常配置")

    def test_chatgpt_desktop_app_alone(self):
        """With only the app installed the form opens on it: it shares ~/.codex/config.toml with Codex."""
        with Session(APP, OUT, "chatgpt-app", programs=False) as s:
            install_chatgpt(s, lib="usr/lib64", package_version="26.1217.40110")
            s.start()
            s.wait_text("配置 ChatGPT", 30)
            wait_form(s)
            s.click_button("更多设置")
            s.wait_text(DESKTOP_LABEL)
            self.assertNotIn("未检测到 ChatGPT", s.text())
            self.assertNotIn("下载桌面版", s.text())
            s.screenshot("desktop-app")

    def test_chatgpt_desktop_app_in_the_version_choice(self):
        with Session(APP, OUT, "chatgpt-versions") as s:
            install_chatgpt(s)
            s.start()
            wait_form(s)
            # Chosen by itself over the command-line tool; no hint that the desktop app is missing.
            s.click_button("更多设置")
            s.wait_text(DESKTOP_LABEL)
            self.assertNotIn("未检测到桌面版", s.text())
            s.click_button("选择 ChatGPT 版本")
            s.wait_text("版本已匹配。")
            chosen = lambda: s.script("return arguments[0].textContent", s.by_label("使用的 ChatGPT"))
            self.assertEqual(chosen(), DESKTOP_LABEL)
            choose(s, "使用的 ChatGPT", "Codex CLI · 0.153.4")
            s.wait(lambda: chosen() == "Codex CLI · 0.153.4", 30, "the CLI chosen")
            s.wait_text("版本已匹配。", 30)
            choose(s, "使用的 ChatGPT", DESKTOP_LABEL)
            s.wait(lambda: chosen() == DESKTOP_LABEL, 30, "the app chosen")
            s.wait_text("版本已匹配。", 30)
            s.click(lambda: s.by_label("使用的 ChatGPT"), what="使用的 ChatGPT")
            s.wait(lambda: DESKTOP_LABEL in options(s), 30, "the entries")
            self.assertEqual(options(s), ["Codex CLI · 0.153.4", DESKTOP_LABEL, "手动输入版本"])
            s.screenshot("desktop-versions")
            s.wait(lambda: s.script("return document.activeElement.closest('[role=listbox]') !== null"),
                   what="the entries focused")
            s.send_keys(lambda: s.driver.switch_to.active_element, Keys.ESCAPE, what="the entries")
            s.wait(lambda: not options(s), 30, "the entries to close")
            s.click_button("关闭版本选择")
            s.wait_text(DESKTOP_LABEL)
            s.wait(lambda: address_field(s).is_enabled(), what="the address field")
            use_gateway(s, s.gateways[0], s.gateways[0].origin + "/v1")
            configure(s)
            s.wait_text("请彻底退出并重新打开 ChatGPT，即可开始使用。")

    def test_claude_code_with_tier_models(self):
        # A plain-http gateway: Claude Code's model list and quota may use http, and its client takes
        # no test certificate authority.
        gateway = Gateway(None)
        self.addCleanup(gateway.stop)
        with Session(APP, OUT, "claude") as s:
            gateway.route("GET", "/v1/models", Reply(200, {"object": "list", "data": [
                {"id": "claude-opus-4-1", "type": "model"}, {"id": "claude-haiku-4-5", "type": "model"}]}))
            s.start()
            s.select_tab("Claude Code")
            s.wait_text("配置 Claude Code")
            wait_form(s)
            s.click_button("更多设置")
            use_gateway(s, gateway, gateway.origin)
            self.assertEqual([s.by_label(f"{tier} 模型").get_attribute("textContent") for tier in ("Opus", "Sonnet", "Haiku")], ["跟随所选模型"] * 3)
            s.click(lambda: s.by_label("Opus 模型"), what="Opus 模型")
            s.wait(lambda: "claude-opus-4-1" in options(s), 30, "the fetched models in the tier select")
            self.assertEqual(options(s), ["跟随所选模型", "claude-sonnet-4-6", "claude-opus-4-1", "claude-haiku-4-5"])
            s.click(lambda: s.option("claude-opus-4-1"), what="the entry 'claude-opus-4-1'")
            s.wait(lambda: "claude-opus-4-1" in preview_text(s), 30, "the tier model in the preview")
            s.screenshot("form")
            configure(s)
            s.wait_text("Claude Code 配置已保存，新会话生效。")
            settings = json.loads((s.claude_dir / "settings.json").read_text())
            env = settings["env"]
            self.assertEqual(env["ANTHROPIC_BASE_URL"], gateway.origin)
            self.assertEqual(env["ANTHROPIC_AUTH_TOKEN"], KEY)
            self.assertEqual(env["ANTHROPIC_MODEL"], "claude-sonnet-4-6")
            self.assertEqual(env["ANTHROPIC_DEFAULT_OPUS_MODEL"], "claude-opus-4-1")
            self.assertEqual(env["ANTHROPIC_DEFAULT_HAIKU_MODEL"], "claude-sonnet-4-6")  # follows the model
            s.screenshot("success")

    def test_link_while_open(self):
        with Session(APP, OUT, "link") as s:
            address = s.gateways[2].origin + "/v1"
            s.start()
            wait_form(s)
            query = urllib.parse.urlencode({"preset": "velkaris-v1", "base_url": address, "model": "gpt-6-astra",
                                            "api_key": KEY})
            # The application may ask before it applies a link: the answer is queued first.
            s.answer_dialog("confirm", True)
            subprocess.run([s.app, f"velkaris://configure/codex?{query}"], env=s.app_env(), timeout=30, check=True,
                           capture_output=True)
            s.wait_text("配置完成", 30)
            s.wait_text("Codex CLI 配置已保存，新会话生效。")
            written = tomllib.loads((s.codex_home / "config.toml").read_text())
            self.assertEqual(written["model_providers"]["custom"]["base_url"], address)
            self.assertEqual(written["model_providers"]["custom"]["experimental_bearer_token"], KEY)

    def test_declined_link(self):
        """A link the user declines in the native confirmation changes nothing: the file keeps its bytes,
        no backup is taken, the form stays as it was, and the link is gone."""
        with Session(APP, OUT, "link-declined") as s:
            config = s.codex_home / "config.toml"
            original = b'# my own settings\nmodel = "gpt-5"   # kept as typed\n\n[features]\nweb_search = true\n'
            config.write_bytes(original)
            s.start()
            wait_form(s)
            query = urllib.parse.urlencode({"preset": "velkaris-v1", "base_url": s.gateways[1].origin + "/v1",
                                            "model": "gpt-6-astra", "api_key": KEY})
            asked = len(s.dialogs_asked())
            s.answer_dialog("confirm", False)
            subprocess.run([s.app, f"velkaris://configure/codex?{query}"], env=s.app_env(), timeout=30, check=True,
                           capture_output=True)
            s.wait(lambda: len(s.dialogs_asked()) == asked + 1, 30, "the link's confirmation")
            self.assertEqual(s.dialogs_asked()[-1].get("title"), "应用配置链接")
            s.wait(lambda: s.button("更多设置").is_enabled(), 30, "the view idle again")
            self.assertIn("配置 ChatGPT", s.text())
            self.assertNotIn("配置完成", s.text())
            self.assertEqual(s.script("return [...document.querySelectorAll('[role=alert]')].map(e => e.textContent)"), [])
            self.assertEqual(s.find("#api-key").get_attribute("value"), "")
            self.assertEqual(config.read_bytes(), original)
            self.assertEqual(list((s.data_home / "Velkaris" / "backups").glob("*")), [])
            # The declined link is dropped: nothing is pending for any tab.
            self.assertIsNone(s.invoke("incoming_tool"))
            s.screenshot("link-declined")

    def test_official_dialog(self):
        """"官方" without a ChatGPT login and a Codex that cannot log in: the dialog says where to log in;
        "取消" closes it and nothing is written."""
        with Session(APP, OUT, "official") as s:
            config = s.codex_home / "config.toml"
            s.start()
            wait_form(s)
            s.click_button("官方")
            s.wait_text("请在 Codex 桌面版登录，返回后会自动切换。", 30)
            self.assertNotIn("登录 ChatGPT 并切换", s.text())
            s.screenshot("official-dialog")
            s.click_button("取消")
            s.wait(lambda: "请在 Codex 桌面版登录" not in s.text(), 30, "the dialog closed")
            self.assertFalse(config.exists())

    def test_backup_history(self):
        with Session(APP, OUT, "history") as s:
            address = s.gateways[0].origin + "/v1"
            config = s.codex_home / "config.toml"
            s.start()
            wait_form(s)
            s.click_button("更多设置")
            use_gateway(s, s.gateways[0], address)
            configure(s)  # a backup of the missing file
            s.click_button("完成")
            set_input(s, 'input[aria-label="模型"]', "gpt-6-astra-mini")
            press(s, 'input[aria-label="模型"]', Keys.ESCAPE)
            s.wait(lambda: "gpt-6-astra-mini" in preview_text(s), 30, "the new model in the preview")
            configure(s)  # a backup of the first configuration
            self.assertIn('model = "gpt-6-astra-mini"', config.read_text())

            s.click_button("设置")
            s.click_button("历史备份")
            s.wait_text("保留最近 10 份备份，可查看或还原历史配置。")
            rows = lambda: s.driver.find_elements("css selector", ".history-row")
            view_newest = lambda: s.driver.find_element(
                "xpath", "(//*[contains(@class, 'history-row')])[1]//button[normalize-space()='查看']")
            self.assertEqual(len(rows()), 2)
            self.assertEqual(s.driver.find_elements("css selector", "[role=tablist]"), [])
            s.screenshot("history")

            # The newest backup holds the first configuration, its key hidden.
            s.click(view_newest, what="the newest backup's 查看")
            s.wait_text("密钥已隐藏。")
            content = s.find('[aria-label="历史配置内容"]').text
            self.assertIn("（已隐藏）", content)
            self.assertNotIn(KEY, content)
            self.assertIn('model = "gpt-6-astra"', content)
            s.screenshot("history-preview")
            s.answer_dialog("confirm", True)
            s.click_button("删除备份")
            s.wait(lambda: len(rows()) == 1 and "历史配置内容" not in s.script(
                "return [...document.querySelectorAll('dialog[open]')].map(d => d.innerHTML).join('')"), 30, "one row left")
            self.assertEqual(s.dialogs_asked()[-1].get("dialog"), "confirm")

            # The backup of the missing file: a declined restore leaves the dialog open.
            s.click(view_newest, what="the newest backup's 查看")
            s.wait_text("配置前文件不存在，还原将移除当前配置文件。")
            s.screenshot("history-preview-missing")
            asked = len(s.dialogs_asked())
            s.answer_dialog("confirm", False)
            s.click_button("还原此配置")
            s.wait(lambda: len(s.dialogs_asked()) == asked + 1, 30, "the restore confirmation")
            s.wait(lambda: s.button("还原此配置").is_enabled(), 30, "the dialog idle again")
            self.assertIn("配置前文件不存在，还原将移除当前配置文件。", s.text())
            self.assertTrue(config.exists())

            s.answer_dialog("confirm", True)
            s.click_button("还原此配置")
            s.wait(lambda: not config.exists(), 30, "config.toml removed")
            s.wait(lambda: "配置前文件不存在" not in s.text(), 30, "the dialog closed")
            s.wait(lambda: len(rows()) == 2, 30, "the safety backup listed")
            s.click_button("返回配置")
            s.wait(lambda: address_field(s).is_displayed(), 30, "the form with more settings open")
            s.wait(lambda: address_field(s).get_attribute("value") == PRESETS[0] + "/v1", 30, "the default address")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
