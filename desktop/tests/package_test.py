"""The release's Debian package and the installation under a prefix.

`desktop/tools/release.py --executable` packages the build's own `velkaris`, so that the package's library
dependencies are the real ones. The package is installed with dpkg into a scratch root of its own (its own
database and log; the dependencies are not installed there, they are looked up among this machine's
packages instead), and what it installed is checked: every file, its mode and owner, the icon in each
size, Debian's desktop-file-validate and appstreamcli on the installed files, the names the application
id gives, and the configuration-link scheme registered once update-desktop-database has run on the root's
applications folder. `cmake --install` of the build under a scratch prefix installs the same files.

Usage: package_test.py BUILD_DIR VELKARIS"""

import configparser
import importlib.util
import json
import os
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

spec = importlib.util.spec_from_file_location("release", RELEASE)
release = importlib.util.module_from_spec(spec)
spec.loader.exec_module(release)
APP_ID = release.build_default("VELKARIS_APP_ID")


def installed_set(app_id: str) -> set[str]:
    """What an installation holds below its prefix."""
    icons = "share/icons/hicolor"
    return {"bin/velkaris", f"share/applications/{app_id}.desktop", f"share/metainfo/{app_id}.metainfo.xml",
            f"{icons}/scalable/apps/{app_id}.svg"} | {f"{icons}/{n}x{n}/apps/{app_id}.png" for n in HICOLOR_SIZES}


def files_below(folder: Path) -> dict[str, Path]:
    return {str(p.relative_to(folder)): p for p in sorted(folder.rglob("*")) if not p.is_dir()}


def run(*command: str, **options) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, **options)


def desktop_entry(path: Path) -> dict[str, str]:
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read_string(path.read_text())
    return dict(parser["Desktop Entry"])


def package_names(depends: str) -> list[str]:
    """The package names of a Depends field ("a (>= 1), b | c" gives a, b, c)."""
    return [alternative.split("(")[0].strip() for item in depends.split(",") for alternative in item.split("|")]


class Package(unittest.TestCase):
    """One package of the build's executable, installed once into a scratch root."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="velkaris-package-test-"))
        cls.tools_env = os.environ | {"HOME": str(cls.scratch / "home"), "XDG_CACHE_HOME": str(cls.scratch / "cache")}
        signer = Signer(cls.scratch / "signing")
        out = cls.scratch / "out"
        made = run(sys.executable, str(RELEASE), "--key", str(signer.secret_file), "--version", VERSION,
                   "--out", str(out), "--url-base", "https://127.0.0.1:1/release", "--executable", str(VELKARIS))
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
        names = package_names(self.field("Depends"))
        for library in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libsodium23"):
            self.assertIn(library, names)
        # Each is a Debian package this machine has installed: apt finds every one.
        for name in names:
            status = run("dpkg-query", "--show", "--showformat=${Status}", name).stdout
            self.assertEqual(status, "install ok installed", name)
        query = run("dpkg-query", f"--admindir={self.root / 'var/lib/dpkg'}", "--show", "--showformat=${Status}",
                    "velkaris")
        self.assertEqual(query.stdout, "install ok installed")

    def test_every_file_is_installed_root_owned_with_its_mode(self):
        usr = self.root / "usr"
        self.assertEqual(set(files_below(usr)), installed_set(APP_ID))
        listed = run(*self.dpkg, "--listfiles", "velkaris").stdout.split()
        self.assertEqual({f for f in listed if not (self.root / f.lstrip("/")).is_dir()},
                         {f"/usr/{f}" for f in installed_set(APP_ID)})
        self.assertEqual((usr / "bin" / "velkaris").read_bytes(), VELKARIS.read_bytes())
        for path in [usr, *usr.rglob("*")]:
            executable = path.is_dir() or path == usr / "bin" / "velkaris"
            self.assertEqual(stat.S_IMODE(path.stat().st_mode), 0o755 if executable else 0o644, path)
        owners = {line.split()[1] for line in run("dpkg-deb", "--contents", str(self.deb)).stdout.splitlines()}
        self.assertEqual(owners, {"root/root"})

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
                self.assertEqual(remarks, [])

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
        self.assertEqual(set(installed), set(packaged))
        for name, path in installed.items():
            if not name.startswith("share/metainfo/"):  # it names the build's version
                self.assertEqual(path.read_bytes(), packaged[name].read_bytes(), name)
        self.assertTrue(os.access(installed["bin/velkaris"], os.X_OK))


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
