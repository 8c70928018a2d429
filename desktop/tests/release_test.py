"""The release command's publishing step and the build options it relies on.

A key pair is made with minisign at test time; a small executable is signed and published with
`desktop/tools/release.py --executable`, the output folder is served over https on 127.0.0.1, and a copy of
the harness velkaris-ipc, trusting the pair's public key, is offered the release through the endpoint and the
feed, downloads and verifies it, and installs it over itself. Refused arguments are given without
--executable, and `cmake` on the tool's PATH stands in for the build: only CMake's script mode (the check of
the build options) goes to the real one, so a refusal that came after the start of the build shows. The
build options are checked by writing the generated settings header for a set of values and compiling a
probe against settings/settings.hpp. The version rule's cases (desktop/tests/fixtures/semver/versions.json)
are the ones the updater's own parser is tested against: the tool and the build's check take exactly those.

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
CMAKE = shutil.which("cmake")
MINISIGN = shutil.which("minisign")
VERSIONS = json.loads((HERE / "fixtures" / "semver" / "versions.json").read_text())
VERSION = "9.9.9"
NAME = f"velkaris-{VERSION}-linux-x86_64"
PACKAGE = f"velkaris_{VERSION}_amd64.deb"  # the Debian package (package_test.py checks what it installs)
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
        # The build's stand-in: CMake's script mode runs, a configuration or build is only noted.
        self.bin = self.root / "bin"
        self.builds = self.root / "builds.log"
        self.fake(self.bin / "cmake", f'for a in "$@"; do [ "$a" = -P ] && exec {CMAKE} "$@"; done\n'
                                      f'echo "$@" >> {self.builds}\nexit 1\n')

    @staticmethod
    def fake(path: Path, script: str):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("#!/bin/sh\n" + script)
        path.chmod(0o755)

    def publish(self, *extra: str, version: str = VERSION, executable: bool = True) -> subprocess.CompletedProcess:
        return self.release("--key", str(self.signer.secret_file), "--version", version, "--out", str(self.out),
                            *(["--executable", str(self.executable)] if executable else []), *extra)

    def release(self, *arguments: str) -> subprocess.CompletedProcess:
        # On any Debian release: what is tested here does not depend on the one a release is made on.
        env = os.environ | {"PATH": f"{self.bin}:{os.environ['PATH']}"}
        return subprocess.run([sys.executable, str(RELEASE), *arguments, "--this-release-only"], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, env=env)

    def files(self, folder: Path) -> dict[str, bytes]:
        return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}

    def beside_out(self) -> list[str]:
        """What the release left next to its output folder: its fresh and old folders never stay."""
        return sorted(p.name for p in self.root.iterdir() if p.name.startswith(".out."))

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
        self.assertEqual(files, sorted([NAME, f"{NAME}.minisig", PACKAGE, "latest.json", "update.json",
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

    def test_refusals_come_before_the_build_and_publish_nothing(self):
        other = Signer(self.root / "other")
        locked = self.root / "locked"
        locked.mkdir()
        # A key with a password (minisign reads it from its input when that is not a terminal).
        subprocess.run(["minisign", "-G", "-p", str(locked / "l.pub"), "-s", str(locked / "l.key")],
                       input="secret\nsecret\n", check=True, capture_output=True, text=True)
        not_a_key = self.root / "not-a-key"
        not_a_key.write_text("untrusted comment: minisign secret key\nRWQAAEIy\n")
        damaged = self.root / "damaged.key"
        comment, line = self.signer.secret_file.read_text().splitlines()[:2]
        key = bytearray(base64.b64decode(line))
        key[70] ^= 1  # a bit of the secret key itself: minisign still signs, but not for the public key
        damaged.write_text(f"{comment}\n{base64.b64encode(key).decode()}\n")
        a_file = self.root / "a-file"
        a_file.write_text("x")
        stray = self.root / "stray-out"
        stray.mkdir()
        (stray / "notes.txt").write_text("mine")
        base = {"--key": str(self.signer.secret_file), "--version": VERSION, "--out": str(self.out),
                "--url-base": self.base}
        endpoint = "/updates/v1/{{target}}/{{arch}}/{{current_version}}"
        not_a_version = "is not a version the updater takes: "
        cases = [
            ("a leading zero in a pre-release number", {"--version": "9.0.0-01"},
             f"--version '9.0.0-01' {not_a_version}its pre-release number 01 has a leading zero"),
            ("a leading zero in a later pre-release number", {"--version": "9.0.0-rc.01"}, "number 01 has a leading zero"),
            ("a leading zero in the major number", {"--version": "09.0.0"}, "major number 09 has a leading zero"),
            ("an empty version", {"--version": ""}, "--version is empty"),
            ("a trailing line break", {"--version": "9.0.0\n"}, "'9.0.0\\n' " + not_a_version + "it holds white space"),
            ("a leading blank", {"--version": " 9.0.0"}, "white space"),
            ("an empty pre-release", {"--version": "9.0.0-"}, "an empty pre-release identifier"),
            ("an empty identifier between dots", {"--version": "9.0.0-rc..1"}, "an empty pre-release identifier"),
            ("an empty build", {"--version": "9.0.0+"}, "an empty build identifier"),
            ("two numbers", {"--version": "9.9"}, "three numbers"),
            ("a number past 64 bits", {"--version": "18446744073709551616.0.0"}, "larger than 18446744073709551615"),
            ("a version no file name can hold", {"--version": "1.0.0-" + "a" * 240}, "longer than a file system takes"),
            ("a running version the updater refuses", {"--running": "9.0.0-01"}, f"--running '9.0.0-01' {not_a_version}"),
            ("an empty running version", {"--running": f"{RUNNING},"}, "--running names an empty version"),
            ("a blank in the running list", {"--running": f"1.0.0, {RUNNING}"}, "white space"),
            ("a running version as new as the release", {"--running": VERSION}, f"{VERSION} is not older than {VERSION}"),
            ("a running version that differs in build only", {"--running": VERSION + "+other"}, "is not older than"),
            ("a running version newer than the release", {"--running": ("1.0.0", f"{RUNNING},10.0.0")},
             "running version 10.0.0 is not older than"),
            ("a plain http download address", {"--url-base": "http://127.0.0.1:9/r"}, "is not https"),
            ("an empty download address", {"--url-base": ""}, "--url-base '' is not https"),
            ("a download address without a host", {"--url-base": "https://"}, "names no host"),
            ("a download address with a query", {"--url-base": self.base + "?v=1"}, "query or a fragment"),
            ("a download address with a blank", {"--url-base": self.base + "/a b"}, "holds ' '"),
            ("a download address with credentials", {"--url-base": "https://u:p@127.0.0.1/r"}, "user name or password"),
            ("a download address with a bad port", {"--url-base": "https://127.0.0.1:99999/r"}, "no valid port"),
            ("a plain http endpoint", {"--endpoint": "http://127.0.0.1" + endpoint}, "VELKARIS_UPDATE_ENDPOINT"),
            ("an endpoint without its placeholders", {"--endpoint": "https://127.0.0.1/updates"}, "VELKARIS_UPDATE_ENDPOINT"),
            ("a feed that is not a latest.json", {"--feed": "https://127.0.0.1/feed.json"}, "VELKARIS_RELEASE_FEED"),
            ("a feed with a trailing blank", {"--feed": "https://127.0.0.1/latest.json "}, "holds ' '"),
            ("a missing key", {"--key": str(self.root / "none.key")}, "no secret key"),
            ("a folder as the key", {"--key": str(self.root)}, "is not a file"),
            ("a file that is no key", {"--key": str(not_a_key)}, "is not a minisign secret key"),
            ("the public key as the secret key", {"--key": str(self.signer.public_file)}, "is a minisign public key"),
            ("a key with a password and no terminal", {"--key": str(locked / "l.key")},
             "needs its password, and there is no terminal to ask for it on: run the release from a terminal, or sign "
             "with a key made without a password (minisign -G -W"),
            ("a damaged secret key", {"--key": str(damaged)}, f"checking a test signature of the secret key {damaged} "
             "against its public key failed: minisign says 'Signature verification failed'"),
            ("a public key of another pair", {"--pub": str(other.public_file)}, "is not the one of the secret key"),
            ("a missing public key", {"--pub": str(self.root / "none.pub")}, "no public key"),
            ("a file that is no public key", {"--pub": str(not_a_key)}, "is not a minisign public key file"),
            ("a missing executable", {"--executable": str(self.root / "none")}, "no executable"),
            ("a file as the output folder", {"--out": str(a_file)}, "is not a folder"),
            ("an output folder below a file", {"--out": str(a_file / "out")}, "cannot be made"),
            ("an output folder of other files", {"--out": str(stray)}, "holds notes.txt, which no release writes"),
        ]
        for what, change, message in cases:
            with self.subTest(what):
                self.builds.unlink(missing_ok=True)
                shutil.rmtree(self.out, ignore_errors=True)
                arguments = []
                for option, value in (base | change).items():
                    for one in value if isinstance(value, tuple) else (value,):
                        arguments += [option, one]
                run = self.release(*arguments)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertTrue(run.stderr.startswith("release: "), run.stderr)
                self.assertIn(message, run.stderr)
                self.assertFalse(self.builds.exists(), f"refused only after the build began: {run.stderr}")
                self.assertFalse(self.out.exists(), "nothing is published")
                self.assertEqual(self.files(stray), {"notes.txt": b"mine"})
                self.assertEqual(self.beside_out(), [])

    def test_a_release_made_again_holds_only_this_runs_files(self):
        self.assertEqual(self.publish("--url-base", self.base, "--running", f"0.1.0,{RUNNING}").returncode, 0)
        self.executable.write_bytes(artifact() + b"# built again\n")
        run = self.publish("--url-base", self.base, "--running", RUNNING)
        self.assertEqual(run.returncode, 0, run.stderr)
        files = self.files(self.out)
        self.assertEqual(sorted(files), sorted([NAME, f"{NAME}.minisig", PACKAGE, "latest.json", "update.json",
                                                f"updates/v1/linux/x86_64/{RUNNING}"]))
        self.assertEqual(files[NAME], artifact() + b"# built again\n")
        signature = base64.b64encode(files[f"{NAME}.minisig"]).decode()
        for reply in ("update.json", f"updates/v1/linux/x86_64/{RUNNING}"):
            self.assertEqual(json.loads(files[reply])["signature"], signature, reply)
        self.assertEqual(json.loads(files["latest.json"])["platforms"]["linux-x86_64"]["signature"], signature)
        self.assertEqual(self.beside_out(), [])

    def test_a_release_that_fails_leaves_the_earlier_one_as_it_was(self):
        self.assertEqual(self.publish("--url-base", self.base, "--running", RUNNING).returncode, 0)
        earlier = self.files(self.out)
        self.fake(self.bin / "minisign", f'case " $* " in *" -S "*{NAME}*) echo "No space left on device" >&2; exit 2;; '
                                         f'esac\nexec {MINISIGN} "$@"\n')
        self.executable.write_bytes(artifact() + b"# built again\n")
        run = self.publish("--url-base", self.base)
        self.assertEqual(run.returncode, 1)
        self.assertIn(f"signing {NAME} with the secret key {self.signer.secret_file} failed: minisign says "
                      "'No space left on device'", run.stderr)
        self.assertEqual(self.files(self.out), earlier)
        self.assertEqual(self.beside_out(), [])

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


class BuildMachine(unittest.TestCase):
    """A release is made on Debian 12, the oldest release it serves; elsewhere only for that machine's own."""

    def test_a_release_is_made_on_debian_12_or_for_the_machines_own_release(self):
        bookworm = {"ID": "debian", "VERSION_ID": "12", "PRETTY_NAME": "Debian GNU/Linux 12 (bookworm)"}
        trixie = {"ID": "debian", "VERSION_ID": "13", "PRETTY_NAME": "Debian GNU/Linux 13 (trixie)"}
        testing = {"ID": "debian", "PRETTY_NAME": "Debian GNU/Linux forky/sid"}
        other = {"ID": "ubuntu", "VERSION_ID": "12", "PRETTY_NAME": "Ubuntu 12"}
        cases = [(bookworm, False, None), (bookworm, True, None), (trixie, True, None), (testing, True, None),
                 (trixie, False, "this machine runs Debian GNU/Linux 13 (trixie)"),
                 (testing, False, "this machine runs Debian GNU/Linux forky/sid"),
                 (other, False, "this machine runs Ubuntu 12"),
                 ({}, False, "this machine runs a system without /etc/os-release")]
        for fields, this_release_only, refused in cases:
            with self.subTest(fields=fields, this_release_only=this_release_only):
                if refused is None:
                    release.check_build_machine(this_release_only, fields)
                    continue
                with self.assertRaises(release.Refused) as said:
                    release.check_build_machine(this_release_only, fields)
                self.assertIn("a release is made on Debian 12 (bookworm)", str(said.exception))
                self.assertIn(refused, str(said.exception))
                self.assertIn("--this-release-only", str(said.exception))

    def test_the_machines_release_is_read_from_os_release(self):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "os-release"
            path.write_text('# comment\nPRETTY_NAME="Debian GNU/Linux 13 (trixie)"\nVERSION_ID="13"\nID=debian\n\n')
            self.assertEqual(release.os_release(path),
                             {"PRETTY_NAME": "Debian GNU/Linux 13 (trixie)", "VERSION_ID": "13", "ID": "debian"})
            self.assertEqual(release.os_release(Path(folder) / "absent"), {})


class VersionRule(unittest.TestCase):
    """The tool's version rule against the cases the updater's parser is tested with."""

    def test_the_tool_takes_exactly_the_versions_the_updater_takes(self):
        for text in VERSIONS["valid"]:
            with self.subTest(text=text):
                release.version_key(text)
        for text in VERSIONS["invalid"]:
            with self.subTest(text=text), self.assertRaises(release.NotAVersion):
                release.version_key(text)

    def test_the_semantic_version_order(self):
        ascending = VERSIONS["ascending"]
        self.assertEqual(sorted(reversed(ascending), key=release.version_key), ascending)
        for low, high in zip(ascending, ascending[1:]):
            self.assertLess(release.version_key(low), release.version_key(high), (low, high))
        for a, b in VERSIONS["equal"]:
            self.assertEqual(release.version_key(a), release.version_key(b))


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

    def test_the_version_check_takes_exactly_the_versions_the_updater_takes(self):
        # The value reaches the check as it is: on the command line (-D) CMake would drop trailing blanks.
        script = self.root / "version.cmake"
        script.write_text('cmake_minimum_required(VERSION 3.25)\nset(VELKARIS_VERSION "$ENV{VERSION_CASE}")\n'
                          f'include("{BUILD_SETTINGS}")\n')
        header = self.root / "generated" / "settings" / "build_settings.hpp"
        for valid, texts in ((True, VERSIONS["valid"]), (False, VERSIONS["invalid"])):
            for text in texts:
                with self.subTest(text=text):
                    header.unlink(missing_ok=True)
                    run = subprocess.run(["cmake", f"-DVELKARIS_GENERATED_DIR={self.root / 'generated'}", "-P",
                                          str(script)], capture_output=True, text=True,
                                         env=os.environ | {"VERSION_CASE": text})
                    if valid:
                        self.assertEqual(run.returncode, 0, run.stderr)
                        self.assertIn(f'version = "{text}";', header.read_text())
                    else:
                        self.assertNotEqual(run.returncode, 0)
                        self.assertIn("VELKARIS_VERSION", run.stderr)
                        self.assertFalse(header.exists())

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
