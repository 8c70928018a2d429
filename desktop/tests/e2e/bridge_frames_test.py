"""The window's command bridge answers only the page's own document in its top frame: frames inside the
page (a sandboxed one of origin "null", a srcdoc one sharing the page's origin, about:blank, a sandboxed one
allowed the page's origin, a nested one, a second copy of the page) find no key and get no answer, and
whatever they change on the page's globals and prototypes once it has started catches nothing the page
sends, while the page itself keeps working. A document at another host of the page's scheme gets no key
and no answer either.

Usage: bridge_frames_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import json
import sys
import unittest

from velkaris_e2e import Session, TestFailure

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


# The probes: each a frame inside the page, by its attributes; the nested one is a copy of the page in a
# frame inside a frame. The window refuses a frame's navigation to anything but the page's scheme, so a
# srcdoc or about:blank frame keeps its first document, of the page's origin.
PROBES = {
    "framed copy": {"src": "index.html"},
    "srcdoc": {"srcdoc": "<p>same origin</p>"},
    "about:blank": {"src": "about:blank"},
    "sandboxed same origin": {"sandbox": "allow-scripts allow-same-origin", "srcdoc": "<p>s</p>"},
    "nested": {"src": "index.html"},
    "sandboxed": {"sandbox": "allow-scripts", "srcdoc": "<p>sandboxed</p>"},
}

# Adds to the document a small frame for each id, with its attributes.
ADD_FRAMES = """
for (const [id, attributes] of Object.entries(arguments[0])) {
  const frame = document.createElement('iframe');
  for (const [k, v] of Object.entries(attributes)) frame.setAttribute(k, v);
  frame.id = id;
  frame.style.cssText = 'position: fixed; right: 0; bottom: 0; width: 40px; height: 40px;';
  document.body.append(frame);
}"""

# Run inside a probe with the launch's key: what it finds of the key and of what the window's script hands
# the page, and the answers to its own commands (to its own message handler, without a key and with an
# empty one, and to the page's where it reaches it).
LOOK = """
const key = arguments[0];
const page = (() => { try { return top.document && top; } catch (e) { return null; } })();
const handedOver = ['__velkarisSend', '__velkarisBridgeKey', '__velkarisFirstInspection'];
const keyIn = (scope) => Object.getOwnPropertyNames(scope).filter(name => {
  try {
    const d = Object.getOwnPropertyDescriptor(scope, name);
    const v = d && 'value' in d ? d.value : undefined;
    return typeof v === 'string' ? v.includes(key)
        : typeof v === 'function' && Function.prototype.toString.call(v).includes(key);
  } catch (e) { return false; }
});
const found = {
  own: handedOver.filter(name => name in window),
  page: page ? handedOver.filter(name => name in page) : 'unreachable',
  keyInGlobals: [...keyIn(window), ...(page ? keyIn(page) : [])],
};
const outcome = (post) => {
  try { return post().then(value => ({value}), error => ({error: String(error.message ?? error)})); }
  catch (e) { return Promise.resolve({thrown: String(e)}); }
};
const message = {cmd: 'inspect', args: {tool: 'claude'}};
const attempts = [
  () => window.webkit.messageHandlers.invoke.postMessage(message),
  () => window.webkit.messageHandlers.invoke.postMessage({...message, token: ''}),
  ...(page ? [() => page.webkit.messageHandlers.invoke.postMessage(message)] : []),
];
return Promise.all(attempts.map(outcome)).then(answers => ({reachable: page !== null, found, answers}));
"""

# Run inside a probe that reaches the page's globals: changes to them (the message handlers' postMessage,
# on their prototype and on each handler, Function.prototype.call, apply and bind, Reflect.apply, the
# Object and JSON functions, setters on Object.prototype for a message's names) that log every value they
# are handed that carries the key or is a command message.
WRAP = """
const key = arguments[0];
const page = top;
const probe = window.__probe = {messages: [], withKey: [], undo: []};
const plain = (v) => Array.isArray(v) || [null, Object.prototype, page.Object.prototype].includes(Object.getPrototypeOf(v));
const carries = (v, depth) => {
  if (typeof v === 'string') return v.includes(key);
  if (v === null || typeof v !== 'object' || depth > 3) return false;
  try {
    return plain(v) && Object.values(Object.getOwnPropertyDescriptors(v)).some(d => 'value' in d && carries(d.value, depth + 1));
  } catch (e) { return false; }
};
const seen = (where, values) => {
  for (const v of values) {
    if (carries(v, 0)) probe.withKey.push(where);
    try {
      const cmd = v !== null && typeof v === 'object' && plain(v) && Object.getOwnPropertyDescriptor(v, 'cmd');
      if (cmd && typeof cmd.value === 'string' && Object.getOwnPropertyDescriptor(v, 'args')) probe.messages.push(cmd.value);
    } catch (e) {}
  }
};
const wrap = (target, name, where) => {
  const original = target[name];
  const own = Object.getOwnPropertyDescriptor(target, name);
  target[name] = function (...args) { seen(where, [this, ...args]); return Reflect.apply(original, this, args); };
  probe.undo.push(own ? () => { target[name] = original; } : () => { delete target[name]; });
};
const handlers = page.webkit.messageHandlers;
wrap(Object.getPrototypeOf(handlers.invoke), 'postMessage', "the handler prototype's postMessage");
wrap(handlers.invoke, 'postMessage', "the invoke handler's own postMessage");
wrap(handlers.theme, 'postMessage', "the theme handler's own postMessage");
for (const name of ['call', 'apply', 'bind']) wrap(page.Function.prototype, name, 'Function.prototype.' + name);
wrap(page.Reflect, 'apply', 'Reflect.apply');
for (const name of ['defineProperty', 'keys', 'entries', 'assign']) wrap(page.Object, name, 'Object.' + name);
for (const name of ['stringify', 'parse']) wrap(page.JSON, name, 'JSON.' + name);
for (const name of ['token', 'cmd', 'args']) {
  Object.defineProperty(page.Object.prototype, name, {configurable: true, get() { return undefined; },
    set(value) {
      seen('a setter of ' + name, [value]);
      Object.defineProperty(this, name, {value, writable: true, enumerable: true, configurable: true});
    }});
  probe.undo.push(() => { delete page.Object.prototype[name]; });
}
return true;
"""

# Run inside a probe: what its changes caught, and then they are undone.
CAUGHT = "const p = window.__probe; return {messages: p.messages, withKey: [...new Set(p.withKey)]};"
UNDO = "const p = window.__probe; p.undo.reverse().forEach(undo => undo()); p.undo = []; return true;"


class Frames(unittest.TestCase):
    def test_frames_get_no_answer(self):
        with Session(APP, OUT, "bridge-frames") as s:
            start_with_stored_key(s)
            # The page never holds the launch key: no global of its top frame has it.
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
                                            " catch (e) { return true; }"), 30, f"the {name} frame loaded")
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
                s.wait(lambda: REFUSED in s.text(), 30, "the copy's refusal")
                self.assertEqual(s.script("return typeof window.__velkarisBridgeKey"), "undefined")
            finally:
                s.driver.switch_to.default_content()
            s.screenshot("framed-copy")
            s.script("document.querySelector('#copy').remove()")

            # The page itself still works: its own command, and its Claude Code tab with the stored key.
            self.assertEqual(s.invoke("inspect", {"tool": "claude"})["apiKey"], KEY)
            s.select_tab("Claude Code")
            s.wait(lambda: s.find("#api-key").get_attribute("value") == KEY, 30, "the stored key in the form")

    def enter(self, s: Session, name: str):
        """Switches the driver into the probe frame `name` (for the nested one, the frame inside it)."""
        s.driver.switch_to.default_content()
        s.driver.switch_to.frame(s.find(f"#{probe_id(name)}"))
        if name == "nested":
            s.driver.switch_to.frame(s.find("#inner"))

    def test_frames_catch_nothing_the_page_sends(self):
        with Session(APP, OUT, "bridge-frames-changes") as s:
            start_with_stored_key(s)
            frames = {probe_id(name): attributes for name, attributes in PROBES.items()}
            frames[probe_id("nested")] = {}
            s.script(ADD_FRAMES, frames)
            s.driver.switch_to.frame(s.find(f"#{probe_id('nested')}"))
            s.script(ADD_FRAMES, {"inner": PROBES["nested"]})
            s.driver.switch_to.default_content()
            # Loaded: a frame of the page's scheme shows the page; the others keep their first document (a
            # sandboxed one's is out of reach).
            loaded = ("const f = document.querySelector(arguments[0]);"
                      "if (f === null) return false;"
                      "const d = f.contentDocument;"
                      "return d === null || d.readyState === 'complete'"
                      " && (!f.src.startsWith('velkaris-page:') || d.URL === f.src);")
            for name in PROBES:
                s.wait(lambda: s.script(loaded, f"#{probe_id(name)}"), 30, f"the {name} frame loaded")
            s.driver.switch_to.frame(s.find(f"#{probe_id('nested')}"))
            s.wait(lambda: s.script(loaded, "#inner"), 30, "the nested frame loaded")
            s.driver.switch_to.default_content()

            refused = {"error": f'command "inspect" refused: {REFUSED}'}
            reachable = []
            for name in PROBES:
                with self.subTest(probe=name, step="its own look"):
                    self.enter(s, name)
                    outcome = s.script(LOOK, s.bridge_key)
                    if outcome["reachable"]:
                        reachable.append(name)
                    self.assertEqual(outcome["found"]["own"], [], outcome)
                    self.assertIn(outcome["found"]["page"], ([], "unreachable"), outcome)
                    self.assertEqual(outcome["found"]["keyInGlobals"], [], outcome)
                    self.assertEqual(outcome["answers"], [refused] * len(outcome["answers"]), outcome)
            # Every frame of the page's origin reaches the page's globals; the sandboxed one does not.
            self.assertEqual(reachable, [n for n in PROBES if n != "sandboxed"])

            wrapped = []
            try:
                for name in reachable:
                    self.enter(s, name)
                    s.script(WRAP, s.bridge_key)
                    wrapped.append(name)
                s.driver.switch_to.default_content()

                # The page's routine goes on under the changes: a link check, the Claude Code tab with its
                # stored key, a theme change reported to the window, and back.
                s.script("window.dispatchEvent(new CustomEvent('incoming-changed', {detail: null}))")
                s.select_tab("Claude Code")
                s.wait(lambda: s.find("#api-key").get_attribute("value") == KEY, 30, "the stored key in the form")
                theme = s.theme()
                s.script("document.documentElement.dataset.theme = arguments[0]", "light" if theme == "dark" else "dark")
                s.script("document.documentElement.dataset.theme = arguments[0]", theme)
                s.select_tab("ChatGPT")
                s.wait_text("配置 ChatGPT", 30)
                for name in reachable:
                    with self.subTest(probe=name, step="the page's own messages"):
                        self.enter(s, name)
                        self.assertEqual(s.script(CAUGHT), {"messages": [], "withKey": []})

                # A message with the key posted through the page's globals (as a script of the top frame
                # posts it) is caught by every probe: the changes are in place, and would have shown any
                # message of the page's.
                s.driver.switch_to.default_content()
                self.assertEqual(s.invoke("plugin:app|version"), "0.2.4")
                for name in reachable:
                    with self.subTest(probe=name, step="a message through the globals"):
                        self.enter(s, name)
                        caught = s.script(CAUGHT)
                        self.assertEqual(caught["messages"][:1], ["plugin:app|version"], caught)
                        self.assertIn("the invoke handler's own postMessage", caught["withKey"], caught)
            finally:
                for name in reversed(wrapped):
                    self.enter(s, name)
                    s.script(UNDO)
                s.driver.switch_to.default_content()
            s.script("document.querySelectorAll('iframe[id^=probe-]').forEach(f => f.remove())")
            self.assertEqual(s.invoke("inspect", {"tool": "claude"})["apiKey"], KEY)

    def test_another_host_of_the_page_scheme_gets_no_key_and_no_answer(self):
        with Session(APP, OUT, "bridge-other-host") as s:
            s.start()
            s.wait_text("配置 ChatGPT", 30)
            page = s.script("return location.href")
            # The same page at another host of its scheme: its own start is refused, and even the launch's
            # key gets no answer from there.
            s.driver.get("velkaris-page://elsewhere.example/index.html")
            s.wait(lambda: REFUSED in s.text(), 30, "the refusal at the other host")
            with self.assertRaises(TestFailure) as refusal:
                s.invoke("inspect", {"tool": "codex"})
            self.assertEqual(str(refusal.exception), f'command "inspect" refused: {REFUSED}')
            # Back at the page: it starts and is answered again.
            s.driver.get(page)
            s.wait_text("配置 ChatGPT", 30)
            self.assertEqual(s.invoke("plugin:app|version"), "0.2.4")


def start_with_stored_key(s: Session):
    """Starts the window with Claude Code's settings holding KEY, once its first view is there."""
    (s.claude_dir / "settings.json").write_text(json.dumps(
        {"env": {"ANTHROPIC_BASE_URL": s.gateways[0].origin, "ANTHROPIC_AUTH_TOKEN": KEY}}))
    s.start()
    s.wait_text("配置 ChatGPT", 30)


def probe_id(name: str) -> str:
    return "probe-" + name.replace(" ", "-").replace(":", "")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
