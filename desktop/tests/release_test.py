"""The release command's publishing step and the build options it relies on.

A key pair is made with minisign at test time; a small executable is signed and published with
`desktop/tools/release.py --executable`, the output folder is served over https on 127.0.0.1, and a copy of
the harness velkaris-ipc, trusting the pair's public key, is offered the release through the endpoint and the
feed, downloads and verifies it, and installs it over itself. The build options are checked by writing the
generated settings header for a set of values and compiling a probe against settings/settings.hpp.

Usage: release_test.py VELKARIS_IPC RUNNING_VERSION"""

import base64
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE / "e2e"))
from velkaris_e2e import Authority, OutsideGuard, Peer, Reply, Signer  # noqa: E402

IPC, RUNNING = Path(sys.argv[1]).resolve(), sys.argv[2]
RELEASE = ROOT / "desktop" / "tools" / "release.py"
BUILD_SETTINGS = ROOT / "desktop" / "src" / "settings" / "build_settings.cmake"
VERSION = "9.9.9"
NAME = f"velkaris-{VERSION}-linux-x86_64"
ENDPOINT_PATH = "/updates/v1/{{target}}/{{arch}}/{{current_version}}"

spec = importlib.util.spec_from_file_location("release", RELEASE)
release = importlib.util.module_from_spec(spec)
spec.loader.exec_module(release)


def artifact() -> bytes:
    """The "new version": a small program, padded so that it takes more than one network read."""
    return b"#!/bin/sh\necho velkaris " + VERSION.encode() + b"\n#" + b"0" * 200_000 + b"\n"


class Release(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="velkaris-release-test-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.signer = Signer(self.root / "signing")
        self.authority = Authority(self.root / "tls")
        self.peer = Peer(self.authority)
        self.addCleanup(self.peer.stop)
        self.guard = OutsideGuard()
        self.addCleanup(self.guard.stop)
        self.base = self.peer.origin + "/release"
        self.out = self.root / "out"
        self.executable = self.root / "built" / "velkaris"
        self.executable.parent.mkdir()
        self.executable.write_bytes(artifact())

    def publish(self, *extra: str, version: str = VERSION) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, str(RELEASE), "--key", str(self.signer.secret_file), "--version",
                               version, "--executable", str(self.executable), "--out", str(self.out), *extra],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)

    def serve(self):
        """Every file of the output folder at its path below /release."""
        for path in self.out.rglob("*"):
            if path.is_file():
                kind = "application/json" if path.suffix == ".json" or "updates" in path.parts else "application/octet-stream"
                self.peer.route("GET", f"/release/{path.relative_to(self.out)}", Reply(200, path.read_bytes(), kind))

    def run_ipc(self, public_key: str, requests: list[dict]) -> tuple[Path, dict]:
        """A copy of the harness in its own folder, trusting `public_key`: its answers by id."""
        program = self.root / "app" / "velkaris-ipc"
        program.parent.mkdir(exist_ok=True)
        shutil.copy2(IPC, program)
        home, tmp = self.root / "home", self.root / "tmp"
        for folder in (home, tmp, self.root / "data", self.root / "config"):
            folder.mkdir(exist_ok=True)
        env = {
            "HOME": str(home), "CODEX_HOME": str(home / ".codex"), "CLAUDE_CONFIG_DIR": str(home / ".claude"),
            "XDG_DATA_HOME": str(self.root / "data"), "XDG_CONFIG_HOME": str(self.root / "config"),
            "TMPDIR": str(tmp), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
            "VELKARIS_IPC_CA_FILE": str(self.authority.ca_file),
            "VELKARIS_IPC_CONFIG_SERVICE": "https://127.0.0.1:1",
            "VELKARIS_IPC_UPDATE_ENDPOINT": self.base + ENDPOINT_PATH,
            "VELKARIS_IPC_UPDATE_FEED": self.base + "/latest.json",
            "VELKARIS_IPC_UPDATE_PUBLIC_KEY": public_key,
        } | self.guard.env()
        lines = "".join(json.dumps(r) + "\n" for r in requests)
        run = subprocess.run([str(program)], input=lines, capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        answers = {}
        for line in run.stdout.splitlines():
            parsed = json.loads(line)
            if "id" in parsed:
                answers[parsed["id"]] = parsed
        self.assertEqual(self.guard.attempts, [])
        self.assertEqual(list(tmp.iterdir()), [], "a download is never left in the temporary folder")
        return program, answers

    def test_a_published_release_is_offered_verified_and_installed(self):
        run = self.publish("--url-base", self.base, "--running", RUNNING, "--notes", "Faster start")
        self.assertEqual(run.returncode, 0, run.stderr)
        files = sorted(str(p.relative_to(self.out)) for p in self.out.rglob("*") if p.is_file())
        self.assertEqual(files, sorted([NAME, f"{NAME}.minisig", "latest.json", "update.json",
                                        f"updates/v1/linux/x86_64/{RUNNING}"]))
        self.assertEqual((self.out / NAME).read_bytes(), artifact())
        signature = (self.out / f"{NAME}.minisig").read_bytes()
        self.assertEqual(signature.decode().splitlines()[2], f"trusted comment: velkaris {VERSION} linux-x86_64")
        self.assertEqual(base64.b64decode(signature.decode().splitlines()[1])[:2], b"ED")
        entry = {"signature": base64.b64encode(signature).decode(), "url": f"{self.base}/{NAME}"}
        feed = json.loads((self.out / "latest.json").read_text())
        self.assertEqual(list(feed), ["version", "notes", "pub_date", "platforms"])
        self.assertEqual((feed["version"], feed["notes"]), (VERSION, "Faster start"))
        self.assertRegex(feed["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(feed["platforms"], {"linux-x86_64": entry})
        reply = {k: feed[k] for k in ("version", "notes", "pub_date")} | entry
        self.assertEqual(json.loads((self.out / "update.json").read_text()), reply)
        self.assertEqual(json.loads((self.out / f"updates/v1/linux/x86_64/{RUNNING}").read_text()), reply)

        self.serve()
        program, answers = self.run_ipc(self.signer.public_key, [
            {"id": 1, "invoke": "plugin:updater|check", "args": {"timeout": 15000}},
            {"id": 2, "invoke": "check_github_update"},
            {"id": 3, "invoke": "plugin:updater|download", "args": {"rid": 2, "timeout": 60000}},
            {"id": 4, "invoke": "plugin:updater|download", "args": {"rid": 1, "timeout": 60000}},
            {"id": 5, "invoke": "plugin:updater|install", "args": {"rid": 1}},
        ])
        self.assertEqual(answers[1]["ok"]["version"], VERSION, answers[1])
        self.assertEqual(answers[1]["ok"]["currentVersion"], RUNNING)
        self.assertEqual(answers[2]["ok"]["version"], VERSION, answers[2])
        self.assertEqual(answers[2]["ok"]["rawJson"], feed)
        self.assertEqual(answers[3], {"id": 3, "ok": None})
        self.assertEqual(answers[4], {"id": 4, "ok": None})
        self.assertEqual(answers[5], {"id": 5, "ok": None})
        self.assertEqual(program.read_bytes(), artifact())
        self.assertTrue(os.access(program, os.X_OK))
        self.assertEqual([p.name for p in program.parent.iterdir()], ["velkaris-ipc"])
        asked = [r["path"] for r in self.peer.requests]
        self.assertIn(f"/release/updates/v1/linux/x86_64/{RUNNING}", asked)
        self.assertIn("/release/latest.json", asked)

    def test_a_build_with_another_key_refuses_the_release(self):
        self.assertEqual(self.publish("--url-base", self.base, "--running", RUNNING).returncode, 0)
        self.serve()
        other = Signer(self.root / "other")
        program, answers = self.run_ipc(other.public_key, [
            {"id": 1, "invoke": "plugin:updater|check"},
            {"id": 2, "invoke": "plugin:updater|download", "args": {"rid": 1}},
            {"id": 3, "invoke": "plugin:updater|install", "args": {"rid": 1}},
        ])
        self.assertEqual(answers[1]["ok"]["version"], VERSION)
        self.assertIn("err", answers[2])
        self.assertIn("err", answers[3])
        self.assertEqual(program.read_bytes(), IPC.read_bytes())
        self.assertEqual([p.name for p in program.parent.iterdir()], ["velkaris-ipc"])

    def test_refusals_publish_nothing_the_updater_could_not_take(self):
        other = Signer(self.root / "other")
        cases = [
            ("a running version as new as the release", ["--url-base", self.base, "--running", VERSION], VERSION),
            ("a running version newer than the release", ["--url-base", self.base, "--running", f"1.0.0,{RUNNING},10.0.0"],
             VERSION),
            ("a version that is not semantic", ["--url-base", self.base], "9.9"),
            ("a plain http download address", ["--url-base", "http://127.0.0.1:9/r"], VERSION),
            ("a public key of another pair", ["--url-base", self.base, "--pub", str(other.public_file)], VERSION),
        ]
        for what, extra, version in cases:
            with self.subTest(what):
                shutil.rmtree(self.out, ignore_errors=True)
                run = self.publish(*extra, version=version)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn("release: ", run.stderr)
                self.assertFalse(self.out.exists(), "nothing is published")

    def test_the_download_address_defaults_from_the_feed(self):
        cases = [
            ("https://releases.example/latest/download/latest.json", "https://releases.example/download/1.2.3"),
            ("https://host.example/feeds/stable/latest.json", "https://host.example/feeds/stable"),
        ]
        for feed, base in cases:
            self.assertEqual(release.default_url_base(feed, "1.2.3"), base)
        self.assertEqual(self.publish("--feed", self.peer.origin + "/r/latest/download/latest.json").returncode, 0)
        feed = json.loads((self.out / "latest.json").read_text())
        self.assertEqual(feed["platforms"]["linux-x86_64"]["url"], f"{self.peer.origin}/r/download/{VERSION}/{NAME}")

    def test_the_semantic_version_order(self):
        ordered = ["0.2.4", "0.2.5-alpha", "0.2.5-alpha.1", "0.2.5-alpha.beta", "0.2.5-beta.2", "0.2.5-beta.11",
                   "0.2.5-rc.1", "0.2.5", "0.10.0", "1.0.0+build.7"]
        self.assertEqual(sorted(ordered, key=release.version_key), ordered)


class BuildOptions(unittest.TestCase):
    """What the build's cache variables make of the built-in settings, compiled as the application sees them."""

    PROBE = """#include <cstdio>
#include "settings/settings.hpp"
int main() {
  using namespace velkaris::settings;
  for (auto text : {version, update_endpoint, release_feed, update_public_key}) std::printf("%.*s\\n", int(text.size()), text.data());
}
"""

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="velkaris-build-options-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def configure(self, **options: str) -> subprocess.CompletedProcess:
        defines = [f"-D{name}={value}" for name, value in options.items()]
        return subprocess.run(["cmake", f"-DVELKARIS_GENERATED_DIR={self.root / 'generated'}", *defines, "-P",
                               str(BUILD_SETTINGS)], capture_output=True, text=True)

    def built_in(self) -> list[str]:
        (self.root / "probe.cpp").write_text(self.PROBE)
        subprocess.run(["g++", "-std=c++23", "-I", str(self.root / "generated"), "-I", str(ROOT / "desktop" / "src"),
                        "-o", str(self.root / "probe"), str(self.root / "probe.cpp")], check=True)
        return subprocess.run([str(self.root / "probe")], capture_output=True, text=True, check=True).stdout.splitlines()

    def test_the_options_become_the_built_in_settings(self):
        key = Signer(self.root / "signing").public_key
        endpoint = "https://127.0.0.1:8443/updates/v1/{{target}}/{{arch}}/{{current_version}}"
        feed = "https://127.0.0.1:8443/releases/latest.json"
        run = self.configure(VELKARIS_VERSION=VERSION, VELKARIS_UPDATE_PUBLIC_KEY=key, VELKARIS_UPDATE_ENDPOINT=endpoint,
                             VELKARIS_RELEASE_FEED=feed)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.built_in(), [VERSION, endpoint, feed, key])

    def test_without_options_the_defaults_the_release_command_reads(self):
        self.assertEqual(self.configure(VELKARIS_VERSION="0.2.4").returncode, 0)
        self.assertEqual(self.built_in()[1:], [release.build_default(name) for name in (
            "VELKARIS_UPDATE_ENDPOINT", "VELKARIS_RELEASE_FEED", "VELKARIS_UPDATE_PUBLIC_KEY")])

    def test_values_the_updater_could_never_use_stop_the_configuration(self):
        key = Signer(self.root / "signing").public_key
        cases = [
            ("VELKARIS_VERSION", "1.2"),
            ("VELKARIS_VERSION", '1.2.3"'),
            ("VELKARIS_UPDATE_PUBLIC_KEY", key[:-4]),
            ("VELKARIS_UPDATE_PUBLIC_KEY", base64.b64encode(b"x" * 113).decode()),
            ("VELKARIS_UPDATE_ENDPOINT", "http://updates.example/updates/v1/{{target}}/{{arch}}/{{current_version}}"),
            ("VELKARIS_UPDATE_ENDPOINT", "https://updates.example/updates/v1/linux"),
            ("VELKARIS_RELEASE_FEED", "https://releases.example/feed.json"),
            ("VELKARIS_RELEASE_FEED", 'https://releases.example/"/latest.json'),
        ]
        for name, value in cases:
            with self.subTest(name=name, value=value):
                options = {"VELKARIS_VERSION": "0.2.4", name: value}
                run = self.configure(**options)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(name, run.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
