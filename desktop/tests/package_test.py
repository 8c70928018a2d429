"""The release's Debian package and the installation under a prefix.

`desktop/tools/release.py --executable` packages the build's own `velkaris`, so that the package's library
dependencies are the real ones. The package is installed with dpkg into a scratch root of its own (its own
database and log; the dependencies are not installed there, they are looked up among this machine's
packages instead), and what it installed is checked: every file, its mode and owner, the icon in each
size, Debian's desktop-file-validate and appstreamcli on the installed files, the names the application
id gives, and the configuration-link scheme registered once update-desktop-database has run on the root's
applications folder. `cmake --install` of the build under a scratch prefix installs the same files.

Debian's own checks hold too: lintian finds nothing to warn of, the program is stripped and hardened, the
copyright file names the project's licence and every package the page's bundle is built from (as the lock
file lists them) with its licence, the changelog is this release's, dpkg verifies every file against the
md5sums, and a Chinese font comes with the package. The copyright generator itself is tried on small
package trees of its own.

Usage: package_test.py BUILD_DIR VELKARIS"""

import configparser
import email.parser
import gzip
import importlib.util
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE / "e2e"))
from velkaris_e2e import Signer  # noqa: E402

BUILD, VELKARIS = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
RELEASE = ROOT / "desktop" / "tools" / "release.py"
VERSIONS = json.loads((HERE / "fixtures" / "semver" / "versions.json").read_text())
VERSION = "0.3.0-rc.1"
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)

WEB = ROOT / "web"
NOTES = "The first release candidate, with a note long enough to be wrapped onto the lines of a second and a third item line."


def load(name: str, path: Path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


release = load("release", RELEASE)
APP_ID = release.build_default("VELKARIS_APP_ID")
# Where the package's own documents are; the changelog is the package's alone.
DOC = "share/doc/velkaris"


def installed_set(app_id: str) -> set[str]:
    """What an installation holds below its prefix."""
    icons = "share/icons/hicolor"
    return {"bin/velkaris", f"share/applications/{app_id}.desktop", f"share/metainfo/{app_id}.metainfo.xml",
            "share/man/man1/velkaris.1.gz", f"{DOC}/copyright",
            f"{icons}/scalable/apps/{app_id}.svg"} | {f"{icons}/{n}x{n}/apps/{app_id}.png" for n in HICOLOR_SIZES}


def packaged_set(app_id: str) -> set[str]:
    return installed_set(app_id) | {f"{DOC}/changelog.gz"}


def files_below(folder: Path) -> dict[str, Path]:
    return {str(p.relative_to(folder)): p for p in sorted(folder.rglob("*")) if not p.is_dir()}


def run(*command: str, **options) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, **options)


def desktop_entry(path: Path) -> dict[str, str]:
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read_string(path.read_text())
    return dict(parser["Desktop Entry"])


def depends_items(depends: str) -> list[list[str]]:
    """The items of a Depends field, each the package names of its alternatives ("a (>= 1), b | c" gives
    [a], [b, c])."""
    return [[alternative.split("(")[0].strip() for alternative in item.split("|")] for item in depends.split(",")]


def appstream_version() -> tuple[int, ...]:
    said = run("appstreamcli", "--version").stdout
    found = re.search(r"(\d+)\.(\d+)(?:\.(\d+))?", said)
    return tuple(int(n) for n in found.groups() if n is not None) if found else (0,)


# The metainfo names its developer by <developer_name>, the form Debian 12's appstream (0.16) knows: a
# release is made there, and its software centres read the file. appstream 1.0 still reads that form and
# only remarks that <developer> replaces it (which 0.16 would call an unknown tag); exactly those remarks
# are allowed where appstream is 1.0 or later.
METAINFO_REMARKS_ALLOWED = {"developer-name-tag-deprecated", "developer-info-missing"} \
    if appstream_version() >= (1, 0) else set()


def installed(name: str) -> bool:
    return run("dpkg-query", "--show", "--showformat=${Status}", name).stdout == "install ok installed"


def deb822(text: str) -> list[dict[str, str]]:
    """The paragraphs of a Debian control-style file, each field's continuation lines kept."""
    return [dict(email.parser.Parser().parsestr(block + "\n")) for block in text.strip("\n").split("\n\n")]


def production_packages() -> set[tuple[str, str]]:
    """What the page's lock file installs for its production dependencies (name, version): npm's own answer,
    beside which the copyright file's list is checked."""
    lock = json.loads((WEB / "package-lock.json").read_text())
    return {(entry.get("name") or path.rsplit("node_modules/", 1)[1], entry["version"])
            for path, entry in lock["packages"].items()
            if path and not entry.get("dev") and not entry.get("devOptional")}


class Package(unittest.TestCase):
    """One package of the build's executable, installed once into a scratch root."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="velkaris-package-test-"))
        cls.tools_env = os.environ | {"HOME": str(cls.scratch / "home"), "XDG_CACHE_HOME": str(cls.scratch / "cache")}
        cls.signer = Signer(cls.scratch / "signing")
        out = cls.scratch / "out"
        # For this machine's Debian release, whichever it is: the packaging is checked on each.
        made = run(sys.executable, str(RELEASE), "--key", str(cls.signer.secret_file), "--version", VERSION,
                   "--out", str(out), "--url-base", "https://127.0.0.1:1/release", "--executable", str(VELKARIS),
                   "--notes", NOTES, "--this-release-only")
        if made.returncode != 0:
            raise AssertionError(f"the release failed: {made.stderr}")
        cls.released = sorted(p.name for p in out.iterdir())
        cls.deb = out / f"velkaris_0.3.0~rc.1_{run('dpkg', '--print-architecture').stdout.strip()}.deb"
        cls.root = cls.scratch / "root"
        admin = cls.root / "var" / "lib" / "dpkg"
        for folder in ("info", "updates", "triggers"):
            (admin / folder).mkdir(parents=True)
        (admin / "status").touch()
        (cls.root / "var" / "log").mkdir(parents=True)
        cls.dpkg = ["dpkg", f"--root={cls.root}", f"--log={cls.root / 'var' / 'log' / 'dpkg.log'}", "--force-not-root"]
        cls.installing = run(*cls.dpkg, "--force-depends", "--install", str(cls.deb)) if cls.deb.exists() else None
        cls.prefix = cls.scratch / "prefix" / ".local"
        cls.cmake_install = run("cmake", "--install", str(BUILD), "--prefix", str(cls.prefix))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.assertIn(self.deb.name, self.released)
        self.assertIsNotNone(self.installing)
        self.assertEqual(self.installing.returncode, 0, self.installing.stderr)

    def field(self, name: str) -> str:
        return run("dpkg-deb", "--field", str(self.deb), name).stdout.strip()

    def test_the_package_names_the_release_and_its_libraries(self):
        self.assertEqual(self.field("Package"), "velkaris")
        # A pre-release sorts before its release.
        self.assertEqual(self.field("Version"), "0.3.0~rc.1")
        self.assertEqual(run("dpkg", "--compare-versions", self.field("Version"), "lt", "0.3.0").returncode, 0)
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").stdout.strip())
        self.assertTrue(self.field("Maintainer"))
        self.assertTrue(self.field("Description"))
        items = depends_items(self.field("Depends"))
        for library in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4"):
            # A release that moved a library to its 64-bit time package (which provides the old name on amd64)
            # names that one.
            self.assertIn([f"{library}t64" if installed(f"{library}t64") else library], items)
        # Libraries whose package names change with each release are built into the program.
        self.assertEqual([i for i in items if any(re.match(r"lib(fmt|icu|re2|sodium)", name) for name in i)], [])
        # The interface is Chinese: a font with its glyphs comes with the package, not only when
        # recommendations are installed.
        self.assertIn(["fonts-noto-cjk", "fonts-wqy-microhei", "fonts-wqy-zenhei"], items)
        self.assertEqual(self.field("Recommends"), "")
        # Each is a Debian package (one of its alternatives) this machine has installed: apt finds every one.
        for item in items:
            self.assertTrue(any(installed(name) for name in item), item)
        query = run("dpkg-query", f"--admindir={self.root / 'var/lib/dpkg'}", "--show", "--showformat=${Status}",
                    "velkaris")
        self.assertEqual(query.stdout, "install ok installed")

    def test_every_file_is_installed_root_owned_with_its_mode(self):
        usr = self.root / "usr"
        self.assertEqual(set(files_below(usr)), packaged_set(APP_ID))
        listed = run(*self.dpkg, "--listfiles", "velkaris").stdout.split()
        self.assertEqual({f for f in listed if not (self.root / f.lstrip("/")).is_dir()},
                         {f"/usr/{f}" for f in packaged_set(APP_ID)})
        # dpkg checks every installed file against the package's md5sums (it reports a file it cannot
        # check, or one that differs).
        self.assertTrue((self.root / "var/lib/dpkg/info/velkaris.md5sums").is_file())
        verified = run(*self.dpkg, "--verify", "velkaris")
        self.assertEqual((verified.returncode, verified.stdout + verified.stderr), (0, ""))
        for path in [usr, *usr.rglob("*")]:
            executable = path.is_dir() or path == usr / "bin" / "velkaris"
            self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o755 if executable else 0o644, path)
        owners = {line.split()[1] for line in run("dpkg-deb", "--contents", str(self.deb)).stdout.splitlines()}
        self.assertEqual(owners, {"root/root"})

    def test_the_program_is_stripped_and_still_starts(self):
        program = self.root / "usr" / "bin" / "velkaris"
        sections = run("readelf", "--section-headers", "--wide", str(program)).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_", sections)
        self.assertLess(program.stat().st_size, VELKARIS.stat().st_size)
        # Every library and symbol it needs is bound at its start (bindnow): its help answers.
        helped = run(str(program), "--help", env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
        self.assertEqual(helped.returncode, 0, helped.stderr)
        self.assertIn("Usage:", helped.stdout)

    def test_the_program_needs_only_libraries_every_release_has(self):
        needed = release.needed_libraries(self.root / "usr" / "bin" / "velkaris")
        self.assertIn("libwebkit2gtk-4.1.so.0", needed)
        self.assertEqual([name for name in needed if name not in release.SHARED_LIBRARIES], [])
        # A program that needs another is refused: the sanitized test build links ICU's shared library.
        suite = BUILD / "tests" / "url_test"
        self.assertTrue(any(name.startswith("libicuuc.so.") for name in release.needed_libraries(suite)))
        made = run(sys.executable, str(RELEASE), "--key", str(self.signer.secret_file), "--version", VERSION,
                   "--out", str(self.scratch / "refused"), "--url-base", "https://127.0.0.1:1/release",
                   "--executable", str(suite), "--this-release-only")
        self.assertEqual(made.returncode, 1, made.stderr)
        self.assertRegex(made.stderr, r"the executable needs .*libicuuc\.so\.\d+.*whose Debian packages are not the same")
        self.assertFalse((self.scratch / "refused").exists())

    def test_lintian_finds_nothing_to_warn_of(self):
        checked = run("lintian", "--display-info", "--tag-display-limit", "0", str(self.deb), env=self.tools_env)
        tags = [line for line in checked.stdout.splitlines() if re.match(r"[EWIXP]: ", line)]
        self.assertEqual([t for t in tags if t[:2] in ("E:", "W:")], [], checked.stdout + checked.stderr)
        # Debian's hardening (fortify, stack protector, relro, bindnow) is in the program.
        self.assertEqual([t for t in tags if "hardening" in t or "md5sums" in t], [])

    def test_the_copyright_file_names_every_bundled_package(self):
        text = (self.root / "usr" / DOC / "copyright").read_text()
        head, project, *packages = deb822(text)
        self.assertEqual(head["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(project["Files"], "*")
        metainfo = ElementTree.parse(self.root / "usr/share/metainfo" / f"{APP_ID}.metainfo.xml").getroot()
        self.assertEqual(project["License"].splitlines()[0], metainfo.findtext("project_license"))
        listed = {tuple(p["Comment"].split(",")[0].split(" ")) for p in packages}
        self.assertEqual(listed, production_packages())
        for paragraph in packages:
            name = paragraph["Comment"].split(" ")[0]
            with self.subTest(package=name):
                self.assertEqual(paragraph["Files"], f"web/node_modules/{name}/*")
                self.assertTrue(paragraph["Copyright"].strip())
                licence = json.loads((WEB / "node_modules" / name / "package.json").read_text())["license"]
                self.assertEqual(paragraph["License"].splitlines()[0], licence)
        # A licence that asks for its notice to travel with the code carries the package's own text.
        preact = next(p for p in packages if p["Comment"].startswith("preact "))
        shipped = (WEB / "node_modules" / "preact" / "LICENSE").read_text().split()
        self.assertEqual(" ".join(w for w in preact["License"].split()[1:] if w != "."), " ".join(shipped))
        self.assertIn("Jason Miller", preact["Copyright"])

    def test_the_changelog_is_this_releases(self):
        compressed = (self.root / "usr" / DOC / "changelog.gz").read_bytes()
        text = gzip.decompress(compressed).decode()
        self.assertTrue(all(len(line) <= 80 for line in text.splitlines()), text)
        with tempfile.NamedTemporaryFile("w", suffix=".changelog") as plain:
            plain.write(text)
            plain.flush()
            parsed = deb822(run("dpkg-parsechangelog", "--file", plain.name).stdout)[0]
        self.assertEqual(parsed["Version"], "0.3.0~rc.1")
        self.assertEqual(parsed["Source"], "velkaris")
        self.assertEqual(parsed["Maintainer"], self.field("Maintainer"))
        self.assertEqual(" ".join(parsed["Changes"].split("*", 1)[1].split()), NOTES)

    def test_the_icon_in_every_size(self):
        hicolor = self.root / "usr" / "share" / "icons" / "hicolor"
        for size in HICOLOR_SIZES:
            with self.subTest(size=size):
                data = (hicolor / f"{size}x{size}" / "apps" / f"{APP_ID}.png").read_bytes()
                self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", data[16:24]), (size, size))
        svg = ElementTree.parse(hicolor / "scalable" / "apps" / f"{APP_ID}.svg").getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")

    def test_debians_validators_find_nothing(self):
        for prefix in (self.root / "usr", self.prefix):
            with self.subTest(prefix=str(prefix)):
                entry = prefix / "share" / "applications" / f"{APP_ID}.desktop"
                checked = run("desktop-file-validate", str(entry), env=self.tools_env)
                self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
                metainfo = prefix / "share" / "metainfo" / f"{APP_ID}.metainfo.xml"
                checked = run("appstreamcli", "validate", "--no-net", "--no-color", str(metainfo), env=self.tools_env)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                remarks = [line for line in checked.stdout.splitlines() if line[:2] in ("E:", "W:", "I:")]
                self.assertEqual([r for r in remarks if not r.startswith("I: ") or r.rsplit(": ", 1)[1] not in
                                  METAINFO_REMARKS_ALLOWED], [])

    def test_everything_is_named_by_the_application_id(self):
        share = self.root / "usr" / "share"
        entry = desktop_entry(share / "applications" / f"{APP_ID}.desktop")
        self.assertEqual((entry["Icon"], entry["StartupWMClass"]), (APP_ID, APP_ID))
        self.assertEqual(entry["Exec"], "velkaris %u")
        self.assertIn("x-scheme-handler/velkaris", entry["MimeType"].split(";"))
        component = ElementTree.parse(share / "metainfo" / f"{APP_ID}.metainfo.xml").getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertEqual(component.findtext("icon"), APP_ID)
        self.assertEqual([r.get("version") for r in component.iter("release")], [VERSION])

    def test_the_link_scheme_is_registered(self):
        applications = self.root / "usr" / "share" / "applications"
        self.assertEqual(run("update-desktop-database", str(applications)).returncode, 0)
        cache = (applications / "mimeinfo.cache").read_text().splitlines()
        self.assertIn(f"x-scheme-handler/velkaris={APP_ID}.desktop;", cache)

    def test_cmake_install_under_a_prefix_installs_the_same_files(self):
        self.assertEqual(self.cmake_install.returncode, 0, self.cmake_install.stderr)
        installed, packaged = files_below(self.prefix), files_below(self.root / "usr")
        self.assertEqual(set(installed), installed_set(APP_ID))
        self.assertEqual(set(packaged) - set(installed), {f"{DOC}/changelog.gz"})
        for name, path in installed.items():
            # The metainfo and the manual page name the build's version; the package's program is stripped.
            if name not in (f"share/metainfo/{APP_ID}.metainfo.xml", "share/man/man1/velkaris.1.gz", "bin/velkaris"):
                self.assertEqual(path.read_bytes(), packaged[name].read_bytes(), name)
        self.assertEqual(installed["bin/velkaris"].read_bytes(), VELKARIS.read_bytes())
        self.assertTrue(os.access(installed["bin/velkaris"], os.X_OK))
        # The manual page is one man reads.
        page = run("man", "--warnings", "-l", str(installed["share/man/man1/velkaris.1.gz"]),
                   env=self.tools_env | {"MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""})
        self.assertEqual(page.returncode, 0, page.stderr)
        self.assertIn("velkaris - point AI coding tools at API gateways", " ".join(page.stdout.split()))
        self.assertEqual(page.stderr, "")


class Copyright(unittest.TestCase):
    """The copyright generator on package trees of its own: what Node would load, and what each says."""

    MIT = "MIT License\n\nCopyright (c) 2020 {who}\n\nPermission is hereby granted, free of charge...\n"

    def setUp(self):
        scratch = Path(tempfile.mkdtemp(prefix="velkaris-copyright-test-"))
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        self.web = scratch / "web"

    def package(self, where: str, manifest: dict, files: dict[str, str]) -> None:
        folder = self.web / where
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "package.json").write_text(json.dumps(manifest))
        for name, text in files.items():
            (folder / name).write_text(text)

    def generate(self) -> subprocess.CompletedProcess:
        return run(sys.executable, str(ROOT / "desktop" / "linux" / "copyright.py"), str(self.web),
                   str(self.web / "out" / "copyright"))

    def test_the_packages_node_would_load_each_with_its_notice(self):
        self.package(".", {"name": "page", "dependencies": {"a": "^1", "c": "^1"}, "devDependencies": {"x": "1"}}, {})
        self.package("node_modules/a", {"name": "a", "version": "1.0.0", "license": "MIT",
                                        "dependencies": {"b": "^2"}, "peerDependencies": {"gone": "*"},
                                        "peerDependenciesMeta": {"gone": {"optional": True}}},
                     {"LICENSE": self.MIT.format(who="A Person")})
        self.package("node_modules/a/node_modules/b", {"name": "b", "version": "2.0.0", "license": "ISC",
                                                       "author": "B Two <b@example.org>"}, {"license.txt": "ISC\n"})
        self.package("node_modules/b", {"name": "b", "version": "1.0.0", "license": "0BSD"},
                     {"LICENSE": "Copyright 2019 B One\n\nPermission to use..."})
        self.package("node_modules/c", {"name": "c", "version": "1.0.0", "license": "Apache-2.0",
                                        "dependencies": {"b": "^1"}, "optionalDependencies": {"absent": "1"}},
                     {"LICENSE": "Apache License\n  (c) You must retain...\n  Copyright [yyyy] [name of copyright owner]\n",
                      "index.js": "/*\n * Copyright 2021 C Corp. All rights reserved.\n */\nexport {};\n"})
        self.package("node_modules/x", {"name": "x", "version": "1.0.0", "license": "MIT"}, {"LICENSE": "x"})
        made = self.generate()
        self.assertEqual(made.returncode, 0, made.stderr)
        head, project, *packages = deb822((self.web / "out" / "copyright").read_text())
        found = {p["Comment"].split(",")[0]: p for p in packages}
        self.assertEqual(set(found), {"a 1.0.0", "b 1.0.0", "b 2.0.0", "c 1.0.0"})  # not the dev tool x
        self.assertEqual(found["b 2.0.0"]["Files"], "web/node_modules/a/node_modules/b/*")
        self.assertEqual(found["a 1.0.0"]["Copyright"], "Copyright (c) 2020 A Person")
        self.assertIn("Permission is hereby granted", found["a 1.0.0"]["License"])
        self.assertEqual(found["b 1.0.0"]["Copyright"], "Copyright 2019 B One")
        self.assertEqual(found["b 2.0.0"]["Copyright"], "B Two <b@example.org>")  # its author, lacking more
        self.assertEqual(found["c 1.0.0"]["Copyright"], "Copyright 2021 C Corp. All rights reserved.")
        self.assertIn("/usr/share/common-licenses/Apache-2.0", found["c 1.0.0"]["License"])

    def test_a_package_without_its_notice_is_refused(self):
        cases = [
            ("no licence file", {"license": "MIT"}, {}, "ships no licence file"),
            ("no licence named", {}, {"LICENSE": "Copyright 2020 Someone"}, "names no licence"),
            ("no holder anywhere", {"license": "MIT"}, {"LICENSE": "Permission is hereby granted"}, "no copyright holder"),
        ]
        for what, manifest, files, said in cases:
            with self.subTest(what):
                shutil.rmtree(self.web, ignore_errors=True)
                self.package(".", {"name": "page", "dependencies": {"a": "1"}}, {})
                self.package("node_modules/a", {"name": "a", "version": "1.0.0"} | manifest, files)
                made = self.generate()
                self.assertEqual(made.returncode, 1)
                self.assertIn(said, made.stderr)
                self.assertFalse((self.web / "out" / "copyright").exists())
        with self.subTest("a dependency not installed"):
            shutil.rmtree(self.web, ignore_errors=True)
            self.package(".", {"name": "page", "dependencies": {"a": "1"}}, {})
            made = self.generate()
            self.assertEqual(made.returncode, 1)
            self.assertIn("is not installed", made.stderr)


class Documents(unittest.TestCase):
    def test_the_install_commands_name_the_package_a_release_writes(self):
        # Left out, the version is the project's: that is the file `./dev release` writes.
        version = release.debian_version(release.project_version())
        for document in (ROOT / "README.md", ROOT / "docs" / "release.md"):
            with self.subTest(document=document.name):
                named = set(re.findall(r"velkaris_([^_\s`]+)_amd64\.deb", document.read_text()))
                self.assertEqual(named, {version})


class DebianVersion(unittest.TestCase):
    def test_releases_and_pre_releases_become_debian_versions(self):
        cases = [
            ("0.2.5", "0.2.5"),
            ("0.3.0-rc.1", "0.3.0~rc.1"),
            ("1.0.0-alpha+001", "1.0.0~alpha+001"),
            ("2.0.0+build.1848", "2.0.0+build.1848"),
            ("9.0.0-rc-1", "9.0.0~rc-1-1"),  # a hyphen is taken only before a Debian revision
            ("9.0.0+-", "9.0.0+--1"),
        ]
        for version, debian in cases:
            with self.subTest(version=version):
                self.assertEqual(release.debian_version(version), debian)

    def test_dpkg_takes_every_version_and_keeps_the_release_order(self):
        for version in VERSIONS["valid"]:
            with self.subTest(version=version):
                checked = run("dpkg", "--validate-version", release.debian_version(version))
                self.assertEqual(checked.returncode, 0, checked.stderr)
        ascending = VERSIONS["ascending"]
        for low, high in zip(ascending, ascending[1:]):
            # dpkg reads the digits of an alphanumeric identifier as a number ("0a"), where the release's
            # order puts every numeric identifier ("99999999999999999999") below it.
            if (low, high) == ("1.0.0-99999999999999999999", "1.0.0-0a"):
                continue
            with self.subTest(low=low, high=high):
                compared = run("dpkg", "--compare-versions", release.debian_version(low), "lt",
                               release.debian_version(high))
                self.assertEqual(compared.returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
