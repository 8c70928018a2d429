"""The window's command bridge answers only the page's own top frame: frames inside the page (a sandboxed
one of origin "null", a srcdoc one sharing the page's origin, a second copy of the page) find no key and
get no answer, while the page itself keeps working.

Usage: bridge_frames_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import json
import sys
import unittest

from velkaris_e2e import Session

APP, OUT = sys.argv[1], sys.argv[2]
KEY = "sk-e2e-frames-0123456789abcdef"
REFUSED = "only the application's own page may send commands"

# Run inside a frame: what it finds of the key, and the answer to its own `inspect`.
FRAME_POST = """
return window.webkit.messageHandlers.invoke.postMessage({cmd: 'inspect', args: {tool: 'claude'}, token: ''})
  .then(value => ({value}), error => ({error: String(error.message ?? error)}))
  .then(outcome => Object.assign(outcome, {
    key: typeof window.__velkarisBridgeKey,
    parentKey: (() => { try { return typeof parent.__velkarisBridgeKey; } catch (e) { return 'unreachable'; } })(),
  }));
"""


class Frames(unittest.TestCase):
    def test_frames_get_no_answer(self):
        with Session(APP, OUT, "bridge-frames") as s:
            gateway = s.gateways[0]
            (s.claude_dir / "settings.json").write_text(json.dumps(
                {"env": {"ANTHROPIC_BASE_URL": gateway.origin, "ANTHROPIC_AUTH_TOKEN": KEY}}))
            s.start()
            s.wait_text("配置 ChatGPT", 30)
            # The top frame took its key as it started: nothing global holds it.
            self.assertEqual(s.script("return typeof window.__velkarisBridgeKey"), "undefined")

            frames = {
                "sandboxed": {"sandbox": "allow-scripts", "srcdoc": "<p>sandboxed</p>"},
                "srcdoc": {"srcdoc": "<p>same origin</p>"},
                "sandboxed same origin": {"sandbox": "allow-scripts allow-same-origin", "srcdoc": "<p>s</p>"},
            }
            for name, attributes in frames.items():
                with self.subTest(frame=name):
                    s.script("""
                        const frame = document.createElement('iframe');
                        for (const [k, v] of Object.entries(arguments[0])) frame.setAttribute(k, v);
                        frame.id = 'probe';
                        document.body.append(frame);""", attributes)
                    frame = s.find("#probe")
                    s.wait(lambda: s.script("const f = document.querySelector('#probe');"
                                            "try { return f.contentDocument === null"
                                            " || f.contentDocument.readyState === 'complete'; }"
                                            " catch (e) { return true; }"), 10, f"the {name} frame loaded")
                    s.driver.switch_to.frame(frame)
                    try:
                        outcome = s.script(FRAME_POST)
                    finally:
                        s.driver.switch_to.default_content()
                    s.script("document.querySelector('#probe').remove()")
                    self.assertEqual(outcome.get("error"), f'command "inspect" refused: {REFUSED}', outcome)
                    self.assertNotIn("value", outcome)
                    self.assertEqual(outcome["key"], "undefined")
                    self.assertIn(outcome["parentKey"], ("undefined", "unreachable"))

            # A second copy of the page in a frame starts, asks for its first view's configuration and is
            # refused: it shows the refusal and never the stored key.
            s.script("""
                const frame = document.createElement('iframe');
                frame.id = 'copy';
                frame.src = 'index.html';
                frame.style.cssText = 'position: fixed; inset: 40% 0 0 0; width: 100%; height: 60%;';
                document.body.append(frame);""")
            s.driver.switch_to.frame(s.find("#copy"))
            try:
                s.wait(lambda: REFUSED in s.text(), 20, "the copy's refusal")
                self.assertEqual(s.script("return typeof window.__velkarisBridgeKey"), "undefined")
            finally:
                s.driver.switch_to.default_content()
            s.screenshot("framed-copy")
            s.script("document.querySelector('#copy').remove()")

            # The page itself still works: its own command, and its Claude Code tab with the stored key.
            self.assertEqual(s.invoke("inspect", {"tool": "claude"})["apiKey"], KEY)
            s.select_tab("Claude Code")
            s.wait(lambda: s.find("#api-key").get_attribute("value") == KEY, 20, "the stored key in the form")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
