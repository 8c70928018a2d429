"""Real-window tests of Velkaris: the test build `velkaris-automation` driven through WebKitWebDriver.

A `Session` gives one test its own world: temporary HOME, CODEX_HOME, CLAUDE_CONFIG_DIR and XDG folders,
fake `codex` and `claude` programs on PATH, loopback peers (three gateways standing in for the preset
gateways, the configuration service, all over TLS with a certificate authority made for the session),
a guard that refuses and records every request meant for any other host, and queue files for the native
dialogs. It starts the application through WebKitWebDriver, fails on any "Refused to" message of the
content security policy, and writes screenshots of both themes under the output folder.

    with Session(app, out, name="frame") as s:
        s.gateways[1].delay = 0.2                # the second preset answers slowly
        s.start(links=["velkaris://configure/..."])
        s.wait_text("ChatGPT")
        s.screenshot("start")                    # start-dark.png and start-light.png

Run under a display and a session bus (CTest does): dbus-run-session -- virtual_display.sh python3 TEST.
Uses Debian's python3-selenium and webkit2gtk-driver.
"""

from __future__ import annotations

import base64
import hashlib
import http.server
import json
import os
import secrets
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable, Iterable, Optional

from selenium import webdriver
from selenium.common.exceptions import (ElementClickInterceptedException, ElementNotInteractableException,
                                        StaleElementReferenceException, WebDriverException)
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.webelement import WebElement
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

DRIVER = "/usr/bin/WebKitWebDriver"
# The apps' Linux installation pages, which the install buttons open on Linux (installers/installers.hpp).
CHATGPT_LINUX_PAGE = "https://openai.com/chatgpt/linux/"
CLAUDE_DESKTOP_LINUX_PAGE = "https://code.claude.com/docs/en/desktop-linux"
# A driver command that hangs fails the test instead of waiting for the test runner's limit.
RemoteConnection.set_timeout(90)
BROWSER_NAME = "Velkaris"  # the name the test build gives its automation sessions
WIDTH, HEIGHT = 600, 570

# An element to act on: the element, or a way to find it again (called at every look, so that an element
# the page has drawn anew is found afresh).
Target = WebElement | Callable[[], WebElement]
# What the driver answers when an element cannot take a click or keys at the moment it is asked: it did
# nothing, and the element is looked at again.
REFUSALS = (ElementNotInteractableException, ElementClickInterceptedException, StaleElementReferenceException)

# Whether an element can take a click now, as a user's pointer would reach it: in the document, enabled,
# drawn (a box of its own, not hidden), scrolled into view, the one the document finds at the centre of its
# box's part in view, where the driver clicks (itself or something inside it: no menu, dialog or backdrop
# over it, no closed dialog around it), and still (its box the same after two frames: no transition or
# layout under way). Answers {box} or {why: what is missing}.
READY = """
const element = arguments[0], done = arguments[arguments.length - 1];
const name = (node) => {
  if (node === null) return 'nothing';
  const label = node.getAttribute('aria-label') ?? node.textContent.trim().slice(0, 40);
  return '<' + node.localName + [...node.classList].map(c => '.' + c).join('') + '>' + (label ? ` "${label}"` : '');
};
const look = () => {
  if (!element.isConnected) return 'not in the document';
  if (element.matches(':disabled')) return 'disabled';
  if (!element.checkVisibility({visibilityProperty: true, checkVisibilityCSS: true})) return 'not displayed';
  element.scrollIntoView({block: 'nearest', inline: 'nearest'});
  const r = element.getBoundingClientRect();
  const part = element.getClientRects()[0];
  if (!part || r.width < 1 || r.height < 1) return 'not displayed';
  const left = Math.max(part.left, 0), right = Math.min(part.right, innerWidth);
  const top = Math.max(part.top, 0), bottom = Math.min(part.bottom, innerHeight);
  if (right - left < 1 || bottom - top < 1) return 'outside the view';
  const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
  if (hit !== element && !element.contains(hit)) return 'under ' + name(hit);
  return [r.left, r.top, r.width, r.height];
};
const answer = (found) => done(typeof found === 'string' ? {why: name(element) + ': ' + found} : {box: found});
const first = look();
if (typeof first === 'string') return answer(first);
const frame = () => new Promise(resolve => requestAnimationFrame(resolve));
frame().then(frame).then(() => {
  const second = look();
  answer(typeof second === 'string' || second.every((value, i) => Math.abs(value - first[i]) < 0.5) ? second : 'moving');
});
"""

# The preset gateways, from the one settings file the page and the native side are built from.
GATEWAYS_FILE = Path(__file__).resolve().parents[2] / "src" / "network" / "gateways.json"
PRESETS: list[str] = json.loads(GATEWAYS_FILE.read_text())["presets"]
# The running version, which the update endpoint's path carries (the page is versioned with the build).
APP_VERSION: str = json.loads((Path(__file__).resolve().parents[3] / "web" / "package.json").read_text())["version"]
# Where the running version asks the update endpoint for a newer one.
UPDATE_PATH = f"/updates/v1/linux/x86_64/{APP_VERSION}"


def _ended(pid: int) -> bool:
    """Whether the process is gone or a zombie (it may vanish between any two looks)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


def children(pid: int) -> list[int]:
    """The processes whose parent is `pid` (any may end while they are looked at)."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(entry.name))
        except (OSError, IndexError, ValueError):
            continue
    return found


class TestFailure(AssertionError):
    pass


# ---------------------------------------------------------------- certificates


class Authority:
    """A certificate authority made at test time, and one server certificate for 127.0.0.1."""

    def __init__(self, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.ca_file = folder / "ca.pem"
        self.cert_file = folder / "server.pem"
        self.key_file = folder / "server.key"
        ca_key = folder / "ca.key"
        run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(ca_key), "-out", str(self.ca_file),
            "-days", "2", "-subj", "/CN=Velkaris test authority",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        csr = folder / "server.csr"
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(self.key_file), "-out", str(csr),
            "-subj", "/CN=127.0.0.1")
        ext = folder / "server.ext"
        ext.write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                       "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        run("x509", "-req", "-in", str(csr), "-CA", str(self.ca_file), "-CAkey", str(ca_key), "-CAcreateserial",
            "-out", str(self.cert_file), "-days", "2", "-extfile", str(ext))

    def server_context(self) -> ssl.SSLContext:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(self.cert_file), str(self.key_file))
        return context


# ---------------------------------------------------------------- loopback peers


class Reply:
    """One answer. With `chunks` above 1 the body goes out in that many pieces, `pause` seconds apart, and
    the last piece only once `hold` (when given) is set, or after 20 seconds: a download whose progress
    the page can be seen showing for as long as the test looks."""

    def __init__(self, status: int = 200, body: object = None, content_type: str = "application/json",
                 headers: Optional[dict] = None, chunks: int = 1, pause: float = 0.0,
                 hold: Optional[threading.Event] = None):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = headers or {}
        self.chunks = max(1, chunks)
        self.pause = pause
        self.hold = hold

    def payload(self) -> bytes:
        if self.body is None:
            return b""
        if isinstance(self.body, (bytes, bytearray)):
            return bytes(self.body)
        if isinstance(self.body, str):
            return self.body.encode()
        return json.dumps(self.body, ensure_ascii=False).encode()


# A route answers one request: (handler, path, body bytes) -> Reply.
Route = Callable[["_Handler", str, bytes], Reply]


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    peer: "Peer"

    def log_message(self, *args):  # quiet
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?", 1)[0]
        self.peer.requests.append({"method": self.command, "path": self.path, "headers": dict(self.headers),
                                   "body": body})
        route = self.peer.routes.get((self.command, path))
        reply = route(self, self.path, body) if route else Reply(404, {"error": "not found"})
        hold = self.peer.holds.get(path)
        if hold:
            hold.wait(20)
        delay = self.peer.delays.get(path, self.peer.delay)
        if delay:
            time.sleep(delay)
        data = reply.payload()
        self.send_response(reply.status)
        if reply.content_type:
            self.send_header("Content-Type", reply.content_type)
        for key, value in reply.headers.items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        step = max(1, -(-len(data) // reply.chunks))
        for start in range(0, len(data), step):
            if start:
                time.sleep(reply.pause)
            if start and start + step >= len(data) and reply.hold:
                reply.hold.wait(20)  # well within the updater's 30 seconds without a byte
            self.wfile.write(data[start:start + step])
            self.wfile.flush()

    do_GET = do_POST = do_PUT = do_DELETE = _serve


class Peer:
    """An HTTP(S) server on 127.0.0.1 with an ephemeral port (or `port`). `routes` maps (method, path) to a
    Route; `delay` (seconds) holds every answer back, `delays` per path, and `holds` the answers of a path
    until its event is set (20 seconds at most); `requests` records what arrived."""

    def __init__(self, authority: Optional[Authority] = None, port: int = 0):
        self.routes: dict[tuple[str, str], Route] = {}
        self.delay = 0.0
        self.delays: dict[str, float] = {}
        self.holds: dict[str, threading.Event] = {}
        self.requests: list[dict] = []
        handler = type("Handler", (_Handler,), {"peer": self})
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        self.server.daemon_threads = True
        # Clients that hang up early (the latency probe reads no body) are no failure of the peer.
        self.server.handle_error = lambda *args: None
        self.scheme = "http"
        if authority:
            # The handshake happens on the first read, in the request's own thread, not in the accept loop.
            self.server.socket = authority.server_context().wrap_socket(self.server.socket, server_side=True,
                                                                        do_handshake_on_connect=False)
            self.scheme = "https"
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.running = True

    @property
    def origin(self) -> str:
        return f"{self.scheme}://127.0.0.1:{self.port}"

    def route(self, method: str, path: str, answer: Route | Reply | dict | list | str):
        if callable(answer):
            self.routes[(method, path)] = answer
        else:
            reply = answer if isinstance(answer, Reply) else Reply(200, answer)
            self.routes[(method, path)] = lambda *_: reply

    def carrying(self, secret: str) -> list[dict]:
        """The requests that carried `secret` in one of their headers."""
        return [r for r in self.requests if any(secret in str(value) for value in r["headers"].values())]

    def stop(self):
        """Closes the port: the peer becomes unreachable."""
        if self.running:
            self.running = False
            self.server.shutdown()
            self.server.server_close()


class Gateway(Peer):
    """A gateway: "/api/status" (the latency probe), "/v1/models" and "/api/usage/quota"."""

    def __init__(self, authority: Optional[Authority], port: int = 0):
        super().__init__(authority, port)
        self.route("GET", "/api/status", Reply(200, {"success": True}))
        self.route("GET", "/v1/models", Reply(200, {"object": "list", "data": [
            {"id": "gpt-6-astra", "object": "model"}, {"id": "claude-sonnet-4-6", "object": "model"}]}))
        self.quota(wallet=250.0, token=120.0, subscriptions=[])

    def quota(self, wallet: float, token: Optional[float], subscriptions: list, unit: Optional[dict] = None):
        """Serves a quota snapshot; `token` None means an unlimited key."""
        data = {
            "object": "quota_snapshot",
            "unit": unit or {"quota_per_unit": 100, "display_type": "USD"},
            "wallet": {"remaining": wallet},
            "token": {"unlimited": True} if token is None else {"unlimited": False, "remaining": token},
            "subscriptions": subscriptions,
        }
        self.route("GET", "/api/usage/quota", Reply(200, {"success": True, "data": data}))


class OutsideGuard:
    """A proxy every request for a host other than the loopback goes to (through the proxy settings
    of the application's environment): it answers 403 and records the target, so a test that forgets
    a test setting fails instead of going out."""

    def __init__(self):
        self.attempts: list[str] = []
        guard = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _refuse(self):
                guard.attempts.append(f"{self.command} {self.path}")
                self.send_response(403)
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()

            do_CONNECT = do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _refuse

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.address = f"http://127.0.0.1:{self.server.server_address[1]}"

    def env(self) -> dict:
        return {name: self.address for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY",
                                                  "HTTPS_PROXY", "ALL_PROXY")} | {
            "no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost"}

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# ---------------------------------------------------------------- fake programs


def write_program(path: Path, script: str):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def application_id(executable: str) -> str:
    """The application id of the build `executable` comes from (BUILD/bin/NAME): the name of the desktop
    entry in BUILD/share/applications, and the application's single-instance name on the session bus."""
    entries = sorted((Path(executable).resolve().parents[1] / "share" / "applications").glob("*.desktop"))
    if len(entries) != 1:
        raise RuntimeError(f"not one desktop entry beside {executable}: {entries}")
    return entries[0].stem


def fake_codex(path: Path, version: str = "0.153.4"):
    """A Codex command-line tool that answers its version and `login --help`; it never logs in."""
    write_program(path, f"""case "$1" in
  --version) echo "codex-cli {version}";;
  login) echo "Usage: codex login [OPTIONS]"; exit 0;;
  *) exit 1;;
esac
""")


def fake_claude(path: Path, version: str = "2.0.14"):
    write_program(path, f'case "$1" in --version) echo "{version} (Claude Code)";; *) exit 1;; esac\n')


def write_entry(data_folder: Path, entry_id: str, lines: str) -> Path:
    """The desktop entry ENTRY_ID.desktop in the "applications" folder of `data_folder`."""
    path = data_folder / "applications" / f"{entry_id}.desktop"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("[Desktop Entry]\nType=Application\nName=App\n" + lines)
    return path


def install_package(s: "Session", lib: str, name: str) -> Path:
    """A package's tree SYSTEM/LIB/NAME holding its program NAME, and the launcher SYSTEM/usr/bin/NAME, a link
    to it, below the session's system root. The tree."""
    tree = s.system_root / lib / name
    write_program(tree / name, "exit 0\n")
    launcher = s.system_root / "usr" / "bin" / name
    launcher.parent.mkdir(parents=True, exist_ok=True)
    launcher.symlink_to(Path("..") / Path(lib).name / name / name)
    return tree


def install_claude(s: "Session", layout: str = "package"):
    """Makes the Claude desktop app count as installed, as Linux has it: "package", the official package
    below the session's system root (its tree, the launcher and com.anthropic.Claude.desktop); "appimage",
    an AppImage in ~/Applications."""
    if layout == "package":
        install_package(s, "usr/lib", "claude-desktop")
        write_entry(s.system_root / "usr" / "share", "com.anthropic.Claude",
                    "Exec=claude-desktop %u\nStartupWMClass=com.anthropic.Claude\nMimeType=x-scheme-handler/claude;\n")
    elif layout == "appimage":
        write_program(s.home / "Applications" / "Claude-1.22209.3-x86_64.AppImage", "exit 0\n")
    else:
        raise TestFailure(f"no layout {layout!r}")


def claude_near_misses(s: "Session"):
    """What looks like the Claude desktop app but is none: its entry without the program, another app's
    entry, folders named like its tree and its AppImage."""
    write_entry(s.system_root / "usr" / "share", "com.anthropic.Claude", "Exec=claude-desktop %u\n")
    write_entry(s.home / ".local" / "share", "com.anthropic.ClaudeCode", f"Exec={s.bin / 'claude'}\n")
    (s.system_root / "usr" / "lib" / "claude-desktop").mkdir(parents=True, exist_ok=True)
    (s.home / "Applications" / "Claude.AppImage").mkdir(parents=True, exist_ok=True)


def install_chatgpt(s: "Session", codex_version: str = "0.160.0", package_version: str = "1:26.1217.40110-1",
                    lib: str = "usr/lib"):
    """The ChatGPT desktop app's package below the session's system root (the deb's tree, or the rpm's with
    "usr/lib64"): its tree with the in-app Codex answering `codex_version`, the launcher and chatgpt.desktop;
    and a package database (dpkg-query on the session's PATH) that knows the package in `package_version`."""
    tree = install_package(s, lib, "chatgpt")
    fake_codex(tree / "resources" / "codex", codex_version)
    write_entry(s.system_root / "usr" / "share", "chatgpt", "Exec=chatgpt %U\n")
    write_program(s.bin / "dpkg-query", f"""[ "$*" = '-W -f=${{Version}} chatgpt' ] || exit 1
printf '%s' '{package_version}'
""")


# ---------------------------------------------------------------- update signatures


class Signer:
    """A minisign key pair made at test time with Debian's minisign (no password), signing update files."""

    def __init__(self, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.folder = folder
        self.public_file = folder / "update.pub"
        self.secret_file = folder / "update.key"
        subprocess.run(["minisign", "-G", "-W", "-p", str(self.public_file), "-s", str(self.secret_file)],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)

    @property
    def public_key(self) -> str:
        """The key as the application takes it: base64 of the whole public-key file."""
        return base64.b64encode(self.public_file.read_bytes()).decode()

    def sign(self, data: bytes, version: str, platform: str = "linux-x86_64") -> str:
        """The signature of `data` as an update offer carries it: base64 of the whole signature file, its
        trusted comment naming the release as the updater requires ("velkaris VERSION TARGET-ARCH")."""
        signed = self.folder / "signed"
        signed.write_bytes(data)
        signature = self.folder / "signed.minisig"
        subprocess.run(["minisign", "-S", "-s", str(self.secret_file), "-m", str(signed), "-x", str(signature),
                        "-t", f"velkaris {version} {platform}"],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        return base64.b64encode(signature.read_bytes()).decode()


def sha256(path: Path) -> str:
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


# ---------------------------------------------------------------- the session


class Session:
    """One real window in its own temporary world. Attributes a test may use before `start`:
    `home`, `codex_home`, `claude_dir`, `data_home`, `config_home`, `bin` (on PATH; `codex` and
    `claude` fakes are there unless `programs=False`), `system_root` (standing in for "/" where the
    application looks for installed desktop apps; empty until a test installs one), `gateways` (three,
    standing in for the presets in order), `config_service`, `env` (extra settings for the application).
    `decoration_layout` is the desktop's "gtk-decoration-layout" (GTK's own when not given;
    `set_decoration_layout` changes it for the next start)."""

    def __init__(self, app: str, out: str, name: str, programs: bool = True, dark_system: bool = False,
                 decoration_layout: Optional[str] = None):
        self.app = str(Path(app).resolve())
        self.application_id = application_id(self.app)
        self.out = Path(out)
        self.name = name
        self.out.mkdir(parents=True, exist_ok=True)
        self.root = Path(tempfile.mkdtemp(prefix=f"velkaris-e2e-{name}-"))
        self.home = self.root / "home"
        self.codex_home = self.home / ".codex"
        self.claude_dir = self.home / ".claude"
        self.data_home = self.root / "data"
        self.config_home = self.root / "config"
        self.cache_home = self.root / "cache"
        self.runtime_dir = self.root / "run"
        self.bin = self.root / "bin"
        self.system_root = self.root / "system"
        for folder in (self.codex_home, self.claude_dir, self.data_home, self.config_home, self.cache_home, self.bin,
                       self.system_root):
            folder.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.mkdir(mode=0o700)
        if programs:
            fake_codex(self.bin / "codex")
            fake_claude(self.bin / "claude")
        self.authority = Authority(self.root / "tls")
        self.gateways = [Gateway(self.authority) for _ in PRESETS]
        self.config_service = Peer(self.authority)
        # No templates from the service unless a test serves some: the page shows the built-in ones.
        self.config_service.route("POST", "/config/v1/resolve", Reply(503, {"error": "unavailable"}))
        # The self-update's endpoint and feed: no newer release unless a test offers one.
        self.update_service = Peer(self.authority)
        self.update_service.route("GET", UPDATE_PATH, Reply(204))
        self.guard = OutsideGuard()
        self.dialog_file = self.root / "dialogs.jsonl"
        self.open_log = self.root / "opened.jsonl"
        self.title_buttons_file = self.root / "title-buttons.json"
        if decoration_layout is not None:
            self.set_decoration_layout(decoration_layout)
        self.dark_system = dark_system
        # The key the page's top frame sends with every message; the test build takes it from the
        # harness, so that `invoke` can post commands as the page does.
        self.bridge_key = secrets.token_hex(32)
        self.env: dict[str, str] = {}
        self.driver: Optional[webdriver.Remote] = None
        self.app_pid: Optional[int] = None
        self.service: Optional[Service] = None
        self.log_path = self.out / f"{name}-driver.log"
        self._logs: list[str] = []
        self.began = time.monotonic()

    # -- life

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, kind, value, trace):
        try:
            self.stop()
            if kind is None:
                self.check_console()
                if self.guard.attempts:
                    raise TestFailure(f"requests for outside hosts: {self.guard.attempts}")
        finally:
            for peer in self.gateways + [self.config_service, self.update_service]:
                peer.stop()
            self.guard.stop()
            shutil.rmtree(self.root, ignore_errors=True)
        return False

    def app_env(self) -> dict:
        env = {
            "HOME": str(self.home),
            "CODEX_HOME": str(self.codex_home),
            "CLAUDE_CONFIG_DIR": str(self.claude_dir),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "PATH": f"{self.bin}:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "VELKARIS_IPC_CA_FILE": str(self.authority.ca_file),
            "VELKARIS_IPC_CONFIG_SERVICE": self.config_service.origin,
            "VELKARIS_IPC_GATEWAY_PEERS": ",".join(g.origin for g in self.gateways),
            "VELKARIS_IPC_UPDATE_ENDPOINT": self.update_service.origin
            + "/updates/v1/{{target}}/{{arch}}/{{current_version}}",
            "VELKARIS_IPC_UPDATE_FEED": self.update_service.origin + "/latest.json",
            # No official usage here unless a test serves it.
            "VELKARIS_IPC_OFFICIAL_USAGE_SERVICE": self.update_service.origin,
            "VELKARIS_IPC_DIALOG_FILE": str(self.dialog_file),
            "VELKARIS_IPC_OPEN_LOG": str(self.open_log),
            # No desktop app of the machine is found: the window's GTK keeps the system's data folders
            # (XDG_DATA_DIRS stays unset), the detection looks below the session's system root.
            "VELKARIS_IPC_SYSTEM_ROOT": str(self.system_root),
            "VELKARIS_IPC_TITLE_BUTTONS_FILE": str(self.title_buttons_file),
            "GTK_THEME": "Adwaita:dark" if self.dark_system else "Adwaita",
            "NO_AT_BRIDGE": "1",
            "VELKARIS_IPC_BRIDGE_KEY": self.bridge_key,
        }
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "AT_SPI_BUS_ADDRESS"):
            if name in os.environ:
                env[name] = os.environ[name]
        env.update(self.guard.env())
        env.update(self.env)
        return env

    def start(self, links: Iterable[str] = (), timeout: float = 40):
        """Starts the application (with the launch links) and waits until the page has shown the window."""
        if self.driver:
            raise TestFailure("already started")
        links = list(links)
        self.wait_no_instance("the previous instance to end")
        self.title_buttons_file.unlink(missing_ok=True)  # the new window writes its own
        self.log("starting" + (f" with {len(links)} link(s)" if links else ""))
        options = Options()
        options.binary_location = self.app
        options.add_argument("--automation")
        for link in links:
            options.add_argument(link)
        options.set_capability("browserName", BROWSER_NAME)
        # The driver starts the application with its own environment: the session's.
        self.service = Service(executable_path=DRIVER, log_path=str(self.log_path), env=self.app_env())
        self.service.start()
        try:
            self.driver = webdriver.Remote(command_executor=self.service.service_url, options=options)
        except Exception:
            self.service.stop()
            self.service = None
            raise
        self.driver.switch_to.window(self.driver.window_handles[0])
        self.wait(lambda: self.script("return document.readyState") == "complete"
                  and self.script("return document.querySelector('[role=tablist]') !== null"), timeout,
                  "the page never drew its frame")
        self.app_pid = self._app_child()
        self.log(f"started (pid {self.app_pid})")

    def stop(self):
        """Ends the application (the window closes; local storage is written on the way out)."""
        if not self.driver:
            return
        try:
            self.driver.quit()
        except WebDriverException:
            pass
        finally:
            self._end_app()
            self.service.stop()
        self.driver = None
        self.service = None
        self._flush_log()
        self.wait_no_instance("the application to end")
        self.log("stopped")

    def _app_child(self) -> Optional[int]:
        """The application process the driver started (a child of the driver running our executable)."""
        for pid in children(self.service.process.pid):
            try:
                if os.readlink(f"/proc/{pid}/exe") == self.app:
                    return pid
            except OSError:
                continue
        return None

    def _end_app(self):
        """Waits for the application to end after its session, and ends it by its id if it does not."""
        pid, self.app_pid = self.app_pid, None
        if pid is None:
            return
        for signal_number in (0, 15, 9):
            if signal_number:
                try:
                    os.kill(pid, signal_number)
                except ProcessLookupError:
                    return
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                if _ended(pid):
                    return
                time.sleep(0.05)
            self.log(f"the application outlived its session; signal {signal_number or 15}")

    def log(self, message: str):
        print(f"[{self.name} {time.monotonic() - self.began:7.2f}s] {message}", file=sys.stderr, flush=True)

    def wait_no_instance(self, what: str):
        """Waits until no instance holds the application's name: a launch while one does would only hand
        over to it."""
        self.wait(lambda: not self._instance_running(), 30, what)

    def _instance_running(self) -> bool:
        """Whether an instance holds the application's name on the session bus."""
        answer = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", f"string:{self.application_id}"], capture_output=True, text=True)
        return "boolean true" in answer.stdout

    def restart(self, links: Iterable[str] = ()):
        self.stop()
        self.start(links)

    def arguments(self) -> list[str]:
        """The running application's arguments as its command line shows them now (without argv[0]): a
        link it was started with reads as empty texts, its bytes overwritten."""
        return [arg.decode() for arg in Path(f"/proc/{self.app_pid}/cmdline").read_bytes().split(b"\0")[1:-1]]

    # -- the self-update

    def use_copy(self) -> Path:
        """Starts a copy of the application placed in the session's folder instead of the build's own
        executable, so that an installed update replaces the copy. Call before `start`."""
        folder = self.root / "installed"
        folder.mkdir(exist_ok=True)
        copy = folder / Path(self.app).name
        shutil.copy2(self.app, copy)
        self.app = str(copy)
        return copy

    def offer_update(self, version: str, data: bytes, signature: str, feed: bool = False, chunks: int = 1,
                     pause: float = 0.0, hold: Optional[threading.Event] = None) -> str:
        """Makes the update endpoint offer `version` with the file `data` and its minisign `signature`
        (and the release feed the same, when `feed`); the file goes out in `chunks` pieces, `pause`
        seconds apart, the last one once `hold` is set (as `Reply` says). Answers the file's path on the
        update service."""
        download = f"/downloads/velkaris-{version}"
        url = self.update_service.origin + download
        release = {"version": version, "notes": f"Velkaris {version}", "pub_date": "2026-12-01T08:00:00Z"}
        self.update_service.route("GET", UPDATE_PATH, Reply(200, release | {"url": url, "signature": signature}))
        if feed:
            self.update_service.route("GET", "/latest.json", Reply(200, release | {
                "platforms": {"linux-x86_64": {"url": url, "signature": signature}}}))
        self.update_service.route("GET", download, Reply(200, data, "application/octet-stream", chunks=chunks,
                                                          pause=pause, hold=hold))
        return download

    def _flush_log(self):
        if self.log_path.exists():
            self._logs.append(self.log_path.read_text(errors="replace"))

    # -- the page

    def script(self, code: str, *args):
        return self.driver.execute_script(code, *args)

    def invoke(self, cmd: str, args: Optional[dict] = None):
        """Runs one command as the page's bridge does (from the top frame, with the launch's key): its
        answer, or a TestFailure with the error text."""
        outcome = self.script(
            "return window.webkit.messageHandlers.invoke.postMessage({cmd: arguments[0], args: arguments[1],"
            " token: arguments[2]}).then(value => ({value}), error => ({error: String(error.message ?? error)}))",
            cmd, args or {}, self.bridge_key)
        if "error" in outcome:
            raise TestFailure(outcome["error"])
        return outcome.get("value")

    def wait(self, condition: Callable[[], object], timeout: float = 30, what: str = "condition") -> object:
        deadline = time.monotonic() + timeout
        last_error: Optional[Exception] = None
        while time.monotonic() < deadline:
            try:
                value = condition()
                if value:
                    return value
            except (WebDriverException, TestFailure) as error:  # the page may be between states
                last_error = error
            time.sleep(0.05)
        raise TestFailure(f"timed out waiting for {what}" + (f" ({last_error})" if last_error else ""))

    # -- acting on elements as a user would: every click and every key goes through these

    def ready(self, target: Target) -> tuple[Optional[WebElement], str]:
        """One look at `target`: the element when it can take a click now (READY), else None and what it
        lacks. An element that has left the document fails at once unless `target` finds it again."""
        try:
            element = target() if callable(target) else target
        except (WebDriverException, TestFailure) as error:
            return None, f"not found: {error}"
        try:
            state = self.driver.execute_async_script(READY, element)
        except StaleElementReferenceException:
            if not callable(target):
                raise TestFailure("the element was drawn anew, and nothing finds it again")
            return None, "drawn anew"
        except WebDriverException as error:  # the page may be between states, or its frames held back
            return None, f"not looked at: {error.msg}"
        return (element, "") if "box" in state else (None, state["why"])

    def _act(self, target: Target, action: Callable[[WebElement], None], timeout: float, what: Optional[str],
             taking: str, until: Optional[Callable[[], object]] = None) -> Optional[WebElement]:
        """Waits until `target` can take `taking` (READY), then does `action` on it; with `until`, again at
        each look until that holds. A refusal of the driver at that moment is no failure yet: the element is
        looked at again until the deadline, which fails with what was waited for and what was missing."""
        deadline = time.monotonic() + timeout
        element: Optional[WebElement] = None
        while True:
            if until is not None and self._holds(until):
                return element
            element, missing = self.ready(target)
            if element is not None:
                try:
                    action(element)
                    if until is None:
                        return element
                except REFUSALS as refusal:
                    missing = f"refused by the driver: {refusal.msg}"
            if time.monotonic() >= deadline:
                raise TestFailure(f"timed out waiting for {what or 'the element'} to take {taking} ({missing})")
            time.sleep(0.05)

    @staticmethod
    def _holds(condition: Callable[[], object]) -> bool:
        try:
            return bool(condition())
        except (WebDriverException, TestFailure):  # the page may be between states
            return False

    def click(self, target: Target, timeout: float = 30, what: Optional[str] = None) -> WebElement:
        """Clicks `target` once it can take the click (READY): no click depends on the moment it is sent."""
        return self._act(target, lambda element: element.click(), timeout, what, "a click")

    def click_button(self, label: str, timeout: float = 30) -> WebElement:
        """Clicks the button `label` (its aria-label or its visible text), found afresh at every look."""
        return self.click(lambda: self.button(label), timeout, f"the button {label!r}")

    def send_keys(self, target: Target, *keys: str, timeout: float = 30, what: Optional[str] = None) -> WebElement:
        """Types `keys` into `target` once it can take them (READY, as for a click)."""
        return self._act(target, lambda element: element.send_keys(*keys), timeout, what, "keys")

    def text(self) -> str:
        return self.script("return document.body.innerText")

    def wait_text(self, text: str, timeout: float = 30) -> None:
        self.wait(lambda: text in self.text(), timeout, f"the text {text!r}")

    def find(self, css: str) -> WebElement:
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def by_label(self, label: str, role: Optional[str] = None) -> WebElement:
        """The first element whose accessible label (aria-label or title) is `label`."""
        selector = f'[aria-label="{label}"]' if role is None else f'[role="{role}"][aria-label="{label}"]'
        found = self.driver.find_elements(By.CSS_SELECTOR, selector)
        if not found and role == "button":
            found = [e for e in self.driver.find_elements(By.TAG_NAME, "button") if e.text.strip() == label]
        if not found:
            raise TestFailure(f"nothing labelled {label!r}")
        return found[0]

    def button(self, label: str) -> WebElement:
        """A button by its aria-label or its visible text."""
        for element in self.driver.find_elements(By.CSS_SELECTOR, "button, [role=tab], [role=radio]"):
            if element.get_attribute("aria-label") == label or element.text.strip() == label:
                return element
        raise TestFailure(f"no button {label!r}")

    def option(self, text: str, whole: bool = True) -> WebElement:
        """The entry of the open menu whose text is `text` (with `whole` False: begins with it)."""
        for element in self.driver.find_elements(By.CSS_SELECTOR, "[role=option]"):
            shown = element.text.strip()
            if shown == text or not whole and shown.startswith(text):
                return element
        raise TestFailure(f"no menu entry {text!r}")

    def replace_text(self, target: Target, text: str):
        """Types `text` into the field `target` in place of what it holds, key by key as a user would."""
        self.send_keys(target, Keys.CONTROL, "a")
        self.send_keys(target, Keys.BACK_SPACE)
        if text:
            self.send_keys(target, text)

    def select_tab(self, label: str, timeout: float = 30):
        """Selects the tool tab `label`: the tabs are disabled while the view runs a user action, so the click
        waits until the tab can take it (READY) and is repeated until the tab is selected."""
        tab = lambda: self.button(label)
        self._act(tab, lambda element: element.click(), timeout, f"the tab {label!r}", "a click and be selected",
                  until=lambda: tab().get_attribute("aria-selected") == "true")

    def theme(self) -> str:
        return self.script("return document.documentElement.dataset.theme")

    def local_storage(self, key: str) -> Optional[str]:
        return self.script("return localStorage.getItem(arguments[0])", key)

    # -- the window buttons

    def set_decoration_layout(self, layout: str):
        """The desktop's layout of the window buttons for the next start, as GTK reads it from the
        session's settings.ini ("close,minimize,maximize:" puts them at the left end, "appmenu:close" the
        close button alone at the right)."""
        settings = self.config_home / "gtk-3.0" / "settings.ini"
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text(f"[Settings]\ngtk-decoration-layout={layout}\n")

    def title_buttons(self) -> Optional[dict]:
        """The window buttons as the window last laid them out: {"width": the page's width, "page": {"x",
        "y"} where the page starts in the window's picture (inside its frame), "buttons": [{"name", "x",
        "y", "width", "height"}, ...] left to right, in the page's coordinates}."""
        try:
            return json.loads(self.title_buttons_file.read_text())
        except (OSError, ValueError):
            return None

    # -- dialogs and opened pages

    def answer_dialog(self, kind: str, answer):
        """Queues the answer of the next native dialog of `kind` ("confirm": True/False/None; "file": a
        path, False or None), as the harness takes it."""
        with self.dialog_file.open("a") as queue:
            queue.write(json.dumps({"dialog": kind, "answer": answer}) + "\n")

    def dialogs_asked(self) -> list[dict]:
        log = Path(str(self.dialog_file) + ".log")
        return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []

    def opened(self) -> list[dict]:
        return [json.loads(line) for line in self.open_log.read_text().splitlines()] if self.open_log.exists() else []

    # -- pictures and the console

    def screenshot(self, name: str) -> list[Path]:
        """Pictures of the window in both themes: NAME-dark.png and NAME-light.png (600x570), from the display."""
        shots = []
        previous = self.theme()
        for theme in ("dark", "light"):
            self.script("document.documentElement.dataset.theme = arguments[0]", theme)
            self.script("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))")
            path = self.out / f"{self.name}-{name}-{theme}.png"
            self.grab_window(path)
            shots.append(path)
        self.script("document.documentElement.dataset.theme = arguments[0]", previous)
        return shots

    def window_id(self) -> str:
        """The X window of the application as the display shows it: mapped and on the screen (while the
        page starts, it is mapped far off it, or shaped to nothing where a window manager keeps it on the
        screen)."""
        return self.on_screen("Velkaris")[0]

    @classmethod
    def on_screen(cls, title: str) -> tuple[str, dict]:
        """The mapped X window titled `title` that stands on the screen, and its geometry."""
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                             capture_output=True, text=True).stdout.split()
        for wid in ids:
            geometry = cls.window_geometry(wid)  # empty for a window gone meanwhile
            if geometry.get("X", -32000) > -1000 and geometry.get("Y", -32000) > -1000:
                return wid, geometry
        raise TestFailure(f"no window {title!r} on the screen")

    @staticmethod
    def window_geometry(wid: str) -> dict:
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True)
        return {key: int(value) for key, value in (line.split("=", 1) for line in shell.stdout.split())}

    def grab_window(self, path: Path) -> None:
        """The window's pixels as the display shows them (the web engine's own snapshot does not cover
        every way the page may be drawn), as a PNG file."""
        grabbed = subprocess.run(["import", "-window", self.window_id(), str(path)], capture_output=True, text=True)
        if grabbed.returncode != 0 or not path.exists():
            raise TestFailure(f"no screenshot {path}: {grabbed.stderr}")

    def console(self) -> str:
        current = self.log_path.read_text(errors="replace") if self.driver and self.log_path.exists() else ""
        return "".join(self._logs) + current

    def check_console(self):
        refused = [line for line in self.console().splitlines() if "Refused to" in line]
        if refused:
            raise TestFailure("content security policy refusals:\n" + "\n".join(refused))
