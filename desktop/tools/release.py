#!/usr/bin/env python3
"""Makes a release: builds the release executable with the signing key's public half built in, signs it
with minisign and writes the files a release publishes.

    ./dev release --key FILE [--version V] [--out DIR] [--url-base URL] [--running OLD[,OLD...]]
                  [--notes TEXT] [--pub FILE] [--endpoint URL] [--feed URL] [--executable FILE]
                  [--this-release-only]

A release is made on Debian 12, the oldest release it serves: an executable built there, linking only
libraries whose package names hold on Debian 12, 13 and testing, installs and runs on all three (the
library versions its symbols need are the oldest ones). Elsewhere the release is refused, unless
--this-release-only says that the package is meant for the build machine's own release only.

Every argument is checked first, before anything is built: the version (and each --running version) by
the updater's own rule, MAJOR.MINOR.PATCH[-PRE][+BUILD] with no leading zeros in numbers and nothing
around it; each --running version older than the release; the download address, the endpoint and the
feed; the key files; the output folder. Then two steps, the first skipped with --executable:
  build    configures .build-release/build with VELKARIS_VERSION=V and VELKARIS_UPDATE_PUBLIC_KEY (and the
           endpoint and feed, given or default) and builds the `velkaris` executable only;
  publish  signs the executable (prehashed, trusted comment "velkaris V linux-x86_64"), checks the
           signature against the public key, and writes the output folder (.build-release/V):
             velkaris-V-linux-x86_64           the executable as published
             velkaris-V-linux-x86_64.minisig   its signature
             latest.json                       the release feed's document
             update.json                       the update endpoint's reply for any older version
             updates/v1/linux/x86_64/OLD       the same reply, at the endpoint's path for each --running OLD
             velkaris_DEBV_amd64.deb           the Debian package: the executable (stripped), its desktop
                                               entry, icon, metainfo, manual page, copyright file and this
                                               release's changelog, its md5sums, its library dependencies
                                               and a Chinese font declared
           An executable that needs a shared library outside SHARED_LIBRARIES is refused.
           The folder is written beside the output under a temporary name and then put in place whole,
           replacing the folder of an earlier run there (which must hold nothing but a release's files),
           so it holds this run's files only; a failure leaves the earlier folder as it was.

The key is a minisign secret key (`minisign -G -W` makes one without a password). With a password,
minisign asks for it on the terminal, once to recover the public key and once to sign (once only when
--pub names the public key); without a terminal such a key is refused.
"""

from __future__ import annotations

import argparse
import base64
import binascii
import datetime
import email.utils
import gzip
import hashlib
import json
import os
import re
import shutil
import string
import subprocess
import sys
import tempfile
import textwrap
import urllib.parse
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TARGET, ARCH = "linux", "x86_64"
PLATFORM = f"{TARGET}-{ARCH}"
DEB_ARCH = {"x86_64": "amd64", "aarch64": "arm64"}[ARCH]
BUILD_SETTINGS = ROOT / "desktop" / "src" / "settings" / "build_settings.cmake"
SHARE_FILES = ROOT / "desktop" / "linux" / "share.cmake"
COPYRIGHT = ROOT / "desktop" / "linux" / "copyright.py"
PAGE = ROOT / "web"
ENDPOINT_FOLDER = ("updates", "v1", TARGET, ARCH)
RELEASE_FILE = re.compile(rf"velkaris-.+-{PLATFORM}(\.minisig)?|velkaris_.+_{DEB_ARCH}\.deb|latest\.json|update\.json")
NAME_MAX = 255


class Refused(Exception):
    pass


# ---- the release's Debian

# The Debian release a release is made on, the oldest one it serves.
RELEASE_DEBIAN = ("12", "bookworm")

# The shared libraries the executable may need, by soname: those whose Debian packages keep their names on
# Debian 12, 13 and testing, or whose new names there provide the old ones (the 64-bit time packages such as
# libgtk-3-0t64 on amd64). Libraries whose package names follow their versions ({fmt}, RE2, ICU, libsodium)
# are built into the executable instead.
SHARED_LIBRARIES = frozenset({
    "libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1", "ld-linux-x86-64.so.2",
    "libstdc++.so.6", "libgcc_s.so.1",
    "libglib-2.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0",
    "libgtk-3.so.0", "libgdk-3.so.0",
    "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0",
    "libcurl.so.4", "libssl.so.3", "libcrypto.so.3", "libcairo.so.2", "libX11.so.6", "libXext.so.6",
})


def os_release(path: Path = Path("/etc/os-release")) -> dict[str, str]:
    """The build machine's os-release fields (quotes removed); empty when it has none."""
    fields = {}
    try:
        text = path.read_text()
    except OSError:
        return fields
    for line in text.splitlines():
        name, equals, value = line.partition("=")
        if equals and name.strip() and not name.startswith("#"):
            fields[name.strip()] = value.strip().strip('"\'')
    return fields


def check_build_machine(this_release_only: bool, fields: dict[str, str]) -> None:
    """A release is made on Debian 12, unless it is only for the build machine's own release."""
    version, codename = RELEASE_DEBIAN
    if this_release_only or (fields.get("ID") == "debian" and fields.get("VERSION_ID") == version):
        return
    here = fields.get("PRETTY_NAME") or "a system without /etc/os-release"
    raise Refused(f"a release is made on Debian {version} ({codename}), the oldest release it serves, so that the "
                  f"library versions and package names it depends on hold on Debian 13 and testing too; this "
                  f"machine runs {here}. Make the release on Debian {version}, or pass --this-release-only for a "
                  "package that installs on this machine's release only")


def needed_libraries(executable: Path) -> list[str]:
    """The sonames an ELF executable needs (none for a script), in its own order."""
    with executable.open("rb") as head:
        if head.read(4) != b"\x7fELF":
            return []
    said = run_tool("reading the executable's library needs", ["readelf", "--dynamic", "--wide", str(executable)])
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", said)


def check_libraries(executable: Path) -> None:
    """Refuses an executable that needs a shared library whose package is not the same on every release."""
    other = [name for name in needed_libraries(executable) if name not in SHARED_LIBRARIES]
    if other:
        raise Refused(f"the executable needs {', '.join(other)}, whose Debian packages are not the same on Debian "
                      "12, 13 and testing (a library of that kind is built into the executable)")


# ---- the updater's version rule (semver::parse); desktop/tests/fixtures/semver/versions.json holds its cases

class NotAVersion(ValueError):
    pass


_DIGITS = frozenset(string.digits)
_IDENTIFIER = frozenset(string.ascii_letters + string.digits + "-")
_LARGEST = 2**64 - 1


def _number(text: str, which: str) -> int:
    if not text:
        raise NotAVersion(f"its {which} number is missing")
    if not set(text) <= _DIGITS:
        raise NotAVersion(f"its {which} number {text!r} is not a number")
    if len(text) > 1 and text[0] == "0":
        raise NotAVersion(f"its {which} number {text} has a leading zero")
    if int(text) > _LARGEST:
        raise NotAVersion(f"its {which} number {text} is larger than {_LARGEST}")
    return int(text)


def _identifiers(text: str, kind: str) -> list[str]:
    parts = text.split(".")
    for part in parts:
        if not part:
            raise NotAVersion(f"it has an empty {kind} identifier")
        bad = next((c for c in part if c not in _IDENTIFIER), None)
        if bad is not None:
            raise NotAVersion(f"its {kind} identifier {part!r} holds {bad!r} (only letters, digits and '-')")
        if kind == "pre-release" and set(part) <= _DIGITS and len(part) > 1 and part[0] == "0":
            raise NotAVersion(f"its pre-release number {part} has a leading zero")
    return parts


def version_key(text: str) -> tuple:
    """The precedence of the version `text` spells exactly, by the updater's rule: numbers, then a release
    above its pre-releases, identifiers in turn (numeric below alphanumeric), build metadata not counted.
    NotAVersion says why a text is none."""
    if not text:
        raise NotAVersion("it is empty")
    if any(c.isspace() for c in text):
        raise NotAVersion("it holds white space or a line break")
    head, plus, build = text.partition("+")
    if plus:
        _identifiers(build, "build")
    core, dash, pre = head.partition("-")
    pre_parts = _identifiers(pre, "pre-release") if dash else []
    numbers = core.split(".")
    if len(numbers) != 3:
        raise NotAVersion("it does not begin with three numbers MAJOR.MINOR.PATCH")
    key = tuple(_number(part, which) for part, which in zip(numbers, ("major", "minor", "patch")))
    if not pre_parts:
        return key, (1,)
    return key, (0, tuple((0, int(p), "") if set(p) <= _DIGITS else (1, 0, p) for p in pre_parts))


def checked_version(text: str, option: str) -> tuple:
    try:
        return version_key(text)
    except NotAVersion as why:
        raise Refused(f"{option} {text!r} is not a version the updater takes: {why} "
                      "(MAJOR.MINOR.PATCH[-PRE][+BUILD], such as 1.2.3 or 1.2.3-rc.1)") from None


def running_versions(items: list[str], version: str) -> list[str]:
    """The --running versions, each once, each one the updater would offer this release to."""
    release = version_key(version)
    found: list[str] = []
    for text in (text for item in items for text in item.split(",")):
        if not text:
            raise Refused("--running names an empty version (a list is OLD,OLD,... without blanks)")
        if checked_version(text, "--running") >= release:
            raise Refused(f"running version {text} is not older than {version}: the updater would offer it nothing")
        if text not in found:
            found.append(text)
    return found


# ---- the arguments that are not versions

def build_default(name: str) -> str:
    """A build option's default, as build_settings.cmake sets it."""
    found = re.search(rf'set\({name}\s+"([^"]*)"', BUILD_SETTINGS.read_text())
    if not found:
        raise Refused(f"no default for {name} in {BUILD_SETTINGS}")
    return found.group(1)


def project_version() -> str:
    found = re.search(r"project\(velkaris VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    if not found:
        raise Refused("no project version in CMakeLists.txt")
    return found.group(1)


def printable(value: str, what: str) -> None:
    """Addresses go into the build and the feed as they are: printable ASCII, no white space."""
    bad = next((c for c in value if not "!" <= c <= "~"), None)
    if bad is not None:
        raise Refused(f"{what} {value!r} holds {bad!r}: an address is printable ASCII without white space")


def check_download_address(url_base: str, what: str) -> None:
    """The address the executable's name is appended to: https, a host, no query, fragment or credentials."""
    printable(url_base, what)
    for c in '"\\<>`{}|^':
        if c in url_base:
            raise Refused(f"{what} {url_base!r} holds {c!r}")
    if not url_base.startswith("https://"):
        raise Refused(f"{what} {url_base!r} is not https (the updater downloads over https only)")
    parts = urllib.parse.urlsplit(url_base)
    try:
        parts.port
    except ValueError:
        raise Refused(f"{what} {url_base!r} has no valid port") from None
    if not parts.hostname:
        raise Refused(f"{what} {url_base!r} names no host")
    if "?" in url_base or "#" in url_base:
        raise Refused(f"{what} {url_base!r} has a query or a fragment, and the file's name is appended to it")
    if "@" in parts.netloc:
        raise Refused(f"{what} {url_base!r} carries a user name or password, which the feed would publish")


def default_url_base(feed: str, version: str) -> str:
    """Where the release's files are downloaded from: a feed ".../latest/download/latest.json" (the latest
    release's files) gives ".../download/V" (this release's own), any other feed its own folder."""
    head = feed.removesuffix("/latest.json")
    if head.endswith("/latest/download"):
        return f"{head.removesuffix('/latest/download')}/download/{version}"
    return head


def read_file(path: Path, what: str, limit: int) -> bytes:
    """A small file given on the command line, or Refused saying why it cannot be read."""
    if not path.exists():
        raise Refused(f"no {what} {path}")
    if not path.is_file():
        raise Refused(f"the {what} {path} is not a file")
    try:
        with path.open("rb") as file:
            return file.read(limit + 1)
    except OSError as error:
        raise Refused(f"cannot read the {what} {path}: {error.strerror}") from None


def minisign_key_line(path: Path, what: str) -> bytes:
    """The bytes of a minisign key file's key line ("untrusted comment: ...", then base64); b"" when the
    file is not of that form."""
    lines = read_file(path, what, 4096).decode("ascii", errors="replace").splitlines()
    if len(lines) < 2 or not lines[0].startswith("untrusted comment:"):
        return b""
    try:
        return base64.b64decode(lines[1].strip(), validate=True)
    except (ValueError, binascii.Error):
        return b""


def is_public_key(line: bytes) -> bool:
    return len(line) == 42 and line[:2] == b"Ed"  # "Ed", the key id, the Ed25519 public key


def key_id(line: bytes) -> str:
    """The key id as minisign prints it: the 8 bytes after the algorithm, a little-endian number in hex."""
    return f"{int.from_bytes(line[2:10], 'little'):016X}"


def secret_key_has_password(path: Path) -> bool:
    """Whether the minisign secret key at `path` is protected by a password. Its key line is "Ed", the key
    derivation ("Sc", scrypt from the password, or two zero bytes, none), the checksum's "B2", the salt
    (32 bytes), two scrypt limits (8 each) and the encrypted or plain key id, key and checksum (104)."""
    line = minisign_key_line(path, "secret key")
    if is_public_key(line):
        raise Refused(f"{path} is a minisign public key; --key takes the secret key (and --pub the public one)")
    if len(line) != 158 or line[:2] != b"Ed" or line[4:6] != b"B2" or line[2:4] not in (b"\0\0", b"Sc"):
        raise Refused(f"{path} is not a minisign secret key (minisign -G -W makes one)")
    return line[2:4] == b"Sc"


def check_out(out: Path) -> None:
    """`out` may become the release folder: new, or an earlier release's folder, under a writable folder."""
    if out.exists():
        if not out.is_dir():
            raise Refused(f"the output folder {out} is not a folder")
        stray = not_of_a_release(out)
        if stray is not None:
            raise Refused(f"the output folder {out} holds {stray}, which no release writes; the folder is "
                          "replaced whole, so name a new folder or an earlier release's")
    ancestor = out.parent
    while not ancestor.exists():
        ancestor = ancestor.parent
    if not ancestor.is_dir() or not os.access(ancestor, os.W_OK | os.X_OK):
        raise Refused(f"the output folder {out} cannot be made: {ancestor} is not a folder this user may write in")


def not_of_a_release(folder: Path) -> Path | None:
    """The first entry below `folder` that a release does not write (links never), or none."""
    def unreadable(error: OSError):
        raise error

    for top, folders, files in os.walk(folder, onerror=unreadable):
        here = Path(top).relative_to(folder).parts
        for name in sorted(folders + files):
            path, parts = Path(top, name), here + (name,)
            if not path.is_symlink():
                if name in folders and parts == ENDPOINT_FOLDER[:len(parts)]:
                    continue
                if name in files and path.is_file() and (
                        (len(parts) == 1 and RELEASE_FILE.fullmatch(name))
                        or (len(parts) == len(ENDPOINT_FOLDER) + 1 and parts[:-1] == ENDPOINT_FOLDER)):
                    continue
            return Path(*parts)
    return None


# ---- minisign and the build

def minisign(doing: str, *args: str) -> None:
    """Runs minisign. On a terminal it may ask there for the key's password and says there what went
    wrong; without one it gets no input, and what it says becomes part of the message. `doing` names the
    step in words."""
    terminal = sys.stdin.isatty()
    run = subprocess.run(["minisign", *args], stdin=None if terminal else subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=None if terminal else subprocess.PIPE, text=True)
    if run.returncode == 0:
        return
    said = " ".join((run.stderr or "").split())
    if said:
        raise Refused(f"{doing} failed: minisign says {said!r}")
    raise Refused(f"{doing} failed (minisign's status {run.returncode}{', its message is above' if terminal else ''})")


def proven_public_key(key: Path, pub: Path | None, has_password: bool, scratch: Path) -> Path:
    """The public key the build carries: --pub, or the one recovered from the secret key. For a key without a
    password it is proven to be the secret key's own by a test signature. A key with a password is opened
    no more often than the release needs: with --pub, a public key of another pair is found when the
    release's signature is checked, before anything is written."""
    if pub is not None:
        line = minisign_key_line(pub, "public key")
        if not is_public_key(line):
            raise Refused(f"{pub} is not a minisign public key file")
        if has_password:
            return pub
    recovered = scratch / "release.pub"
    minisign(f"recovering the public key from the secret key {key}", "-R", "-s", str(key), "-p", str(recovered))
    if has_password:
        return recovered
    if pub is not None:
        own = minisign_key_line(recovered, "public key")
        if own != line:
            raise Refused(f"the public key {pub} (key id {key_id(line)}) is not the one of the secret key {key} "
                          f"(key id {key_id(own)})")
    # A damaged secret key still signs: only a check against the public key shows it.
    probe, signature = scratch / "test-file", scratch / "test-file.minisig"
    probe.write_bytes(b"velkaris release key check\n")
    minisign(f"signing a test file with the secret key {key}", "-S", "-s", str(key), "-m", str(probe),
             "-x", str(signature))
    minisign(f"checking a test signature of the secret key {key} against its public key",
             "-V", "-H", "-p", str(recovered), "-m", str(probe), "-x", str(signature))
    return pub or recovered


def build_options(version: str, public_key: str, endpoint: str, feed: str) -> list[str]:
    # The application id is named too: the package's files carry the default one, and a value an earlier
    # configure left in the release build's cache would give the executable another.
    return [f"-DVELKARIS_APP_ID={build_default('VELKARIS_APP_ID')}", f"-DVELKARIS_VERSION={version}",
            f"-DVELKARIS_UPDATE_PUBLIC_KEY={public_key}", f"-DVELKARIS_UPDATE_ENDPOINT={endpoint}",
            f"-DVELKARIS_RELEASE_FEED={feed}"]


def check_build_options(options: list[str], scratch: Path) -> None:
    """The build's own check of its options (build_settings.cmake on its own), before anything is built."""
    run = subprocess.run(["cmake", f"-DVELKARIS_GENERATED_DIR={scratch / 'generated'}", *options, "-P",
                          str(BUILD_SETTINGS)], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if run.returncode != 0:
        said = " ".join(line.strip() for line in run.stderr.splitlines() if not line.startswith("CMake Error"))
        raise Refused(f"the build refuses its options: {said.strip() or run.returncode}")


def build(version: str, public_key: str, options: list[str]) -> Path:
    folder = ROOT / ".build-release" / "build"
    configure = ["cmake", "-S", str(ROOT), "-B", str(folder), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", *options]
    if shutil.which("ccache"):
        configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
    for command in (configure, ["cmake", "--build", str(folder), "-j", str(os.cpu_count() or 2), "--target", "velkaris"]):
        if subprocess.run(command).returncode != 0:
            raise Refused("the release build failed")
    # The one thing a release must never get wrong: a build that does not trust its own signing key could
    # never take a further update. The header the executable was compiled from says what it carries.
    settings = (folder / "generated" / "settings" / "build_settings.hpp").read_text()
    for name, value in (("version", version), ("update_public_key", public_key),
                        ("app_id", build_default("VELKARIS_APP_ID"))):
        if f'{name} = "{value}";' not in settings:
            raise Refused(f"the release build's {name} is not {value}")
    return folder / "bin" / "velkaris"


# ---- the Debian package

PACKAGE = "velkaris"
MAINTAINER = "Velkaris <dev@velkaris.app>"
HOMEPAGE = "https://velkaris.app"
# The whole interface is Chinese: without a font that has its glyphs the window shows empty boxes. The page
# names Noto Sans CJK first; any of these gives every glyph it draws.
FONTS = "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei"
DESCRIPTION = """Point AI coding tools at API gateways
 Velkaris points Codex (shown as ChatGPT), Claude Code and Claude Desktop at
 API gateways: pick a tool, enter a gateway address and key or accept a
 configuration link from the gateway's site, preview the new configuration
 and apply it. Every change is backed up first and can be restored."""


def debian_version(version: str) -> str:
    """The release's version as a Debian version dpkg orders the same way: the pre-release follows a "~",
    which sorts before the release itself ("0.3.0-rc.1" becomes "0.3.0~rc.1", below "0.3.0"), and build
    metadata stays after its "+". A hyphen left over (inside a pre-release or build identifier) is only
    taken before a Debian revision, so such a version gets the revision "-1". dpkg compares digits as
    numbers also inside an alphanumeric identifier, so a numeric pre-release identifier and an
    alphanumeric one that begins with digits ("1.0.0-10" and "1.0.0-0a") may be ordered otherwise."""
    head, plus, build = version.partition("+")
    core, dash, pre = head.partition("-")
    upstream = core + (f"~{pre}" if dash else "") + (f"+{build}" if plus else "")
    return f"{upstream}-1" if "-" in upstream else upstream


def package_name(version: str) -> str:
    return f"{PACKAGE}_{debian_version(version)}_{DEB_ARCH}.deb"


def run_tool(doing: str, command: list[str], cwd: Path | None = None) -> str:
    """Runs a build tool without input: its output, or Refused with what it said."""
    run = subprocess.run(command, cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if run.returncode != 0:
        said = " ".join((run.stderr or run.stdout).split())
        raise Refused(f"{doing} failed: {command[0]} says {said!r}" if said else f"{doing} failed ({run.returncode})")
    return run.stdout


def library_depends(scratch: Path, executable: Path) -> str:
    """The packages holding the libraries `executable` links, with the versions its symbols need, as
    dpkg-shlibdeps finds them among the installed packages (empty for a program that links none, such
    as a script). It reads the package's name from a debian/control beside the package's tree."""
    (scratch / "debian" / "control").write_text(f"Source: {PACKAGE}\n\nPackage: {PACKAGE}\nArchitecture: any\n")
    said = run_tool("finding the executable's library dependencies",
                    ["dpkg-shlibdeps", "-O", str(executable.relative_to(scratch))],
                    cwd=scratch)
    found = re.search(r"^shlibs:Depends=(.*)$", said, re.MULTILINE)
    return found.group(1).strip() if found else ""


def release_time() -> datetime.datetime:
    """When the release is made: now, or SOURCE_DATE_EPOCH when that is set (as the metainfo's date)."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        return datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def changelog(version: str, notes: str) -> str:
    """The package's changelog, one entry for this release: its notes as the change, in Debian's form
    (lines of at most 80 columns, a blank line between the notes' paragraphs)."""
    paragraphs = [" ".join(p.split()) for p in notes.replace("\r", "").split("\n\n")]
    items = [textwrap.fill(p, 78, initial_indent="  * ", subsequent_indent="    ") for p in paragraphs if p]
    when = email.utils.format_datetime(release_time())
    return (f"{PACKAGE} ({debian_version(version)}) stable; urgency=medium\n\n" + "\n".join(items or ["  * Release."])
            + f"\n\n -- {MAINTAINER}  {when}\n")


def md5sums(tree: Path) -> str:
    """The md5sums control file: each file of the package, by its path below the root."""
    lines = []
    for path in sorted(p for p in tree.rglob("*") if p.is_file() and p.relative_to(tree).parts[0] != "DEBIAN"):
        lines.append(f"{hashlib.md5(path.read_bytes()).hexdigest()}  {path.relative_to(tree).as_posix()}\n")
    return "".join(lines)


def package(executable: Path, version: str, notes: str, folder: Path, scratch: Path) -> Path:
    """Builds the release's Debian package into `folder`. It installs below /usr what `cmake --install`
    installs: bin/velkaris (stripped, as Debian ships programs), the desktop entry, the metainfo and the
    icon named by the application id and the manual page (desktop/linux/share.cmake), and the copyright
    file (desktop/linux/copyright.py); and beside them the changelog of this release. Files 0644, folders
    and the executable 0755, all root's; the md5sums control file lists them."""
    tree = scratch / "debian" / PACKAGE  # where dpkg-shlibdeps expects the package's files
    program = tree / "usr" / "bin" / PACKAGE
    program.parent.mkdir(parents=True)
    shutil.copyfile(executable, program)
    check_libraries(program)
    # What Debian's own packaging strips from an ELF program: the symbols no one links against, the
    # compiler's notes. (A script stays as it is.)
    with program.open("rb") as head:
        elf = head.read(4) == b"\x7fELF"
    if elf:
        run_tool("stripping the executable", ["strip", "--strip-unneeded", "--remove-section=.comment",
                                              "--remove-section=.note", str(program)])
    run_tool("writing the desktop entry, the metainfo, the icon and the manual page",
             ["cmake", f"-DVELKARIS_APP_ID={build_default('VELKARIS_APP_ID')}", f"-DVELKARIS_VERSION={version}",
              f"-DSHARE={tree / 'usr' / 'share'}", "-P", str(SHARE_FILES)])
    doc = tree / "usr" / "share" / "doc" / PACKAGE
    if not (PAGE / "node_modules").is_dir():
        raise Refused(f"the page's packages are not installed in {PAGE / 'node_modules'}, and the copyright "
                      "file lists theirs (./dev build installs them)")
    run_tool("writing the copyright file", [sys.executable, str(COPYRIGHT), str(PAGE), str(doc / "copyright")])
    (doc / "changelog.gz").write_bytes(gzip.compress(changelog(version, notes).encode(), compresslevel=9, mtime=0))
    size = 0
    for path in [tree, *tree.rglob("*")]:
        path.chmod(0o755 if path.is_dir() or path == program else 0o644)
        size += 1 if path.is_dir() else -(-path.stat().st_size // 1024)  # in KiB, as dpkg counts it
    depends = ", ".join(d for d in (library_depends(scratch, program), FONTS) if d)
    fields = {"Package": PACKAGE, "Version": debian_version(version), "Architecture": DEB_ARCH,
              "Maintainer": MAINTAINER, "Installed-Size": str(size), "Depends": depends,
              "Section": "devel", "Priority": "optional", "Homepage": HOMEPAGE, "Description": DESCRIPTION}
    control = tree / "DEBIAN" / "control"
    control.parent.mkdir(mode=0o755)
    control.write_text("".join(f"{name}: {value}\n" for name, value in fields.items() if value))
    (tree / "DEBIAN" / "md5sums").write_text(md5sums(tree))
    for path in control.parent.iterdir():
        path.chmod(0o644)
    deb = folder / package_name(version)
    run_tool("building the Debian package", ["dpkg-deb", "--root-owner-group", "--build", str(tree), str(deb)])
    return deb


# ---- publishing

def current_umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def put_in_place(staging: Path, out: Path) -> None:
    """Moves the finished folder `staging` to `out`, in place of an earlier release's folder there."""
    if not out.exists():
        staging.rename(out)
        return
    # Checked again: the folder may have changed while the release was built.
    check_out(out)
    old = Path(tempfile.mkdtemp(prefix=f".{out.name}.old-", dir=out.parent))
    try:
        out.rename(old)  # over the empty folder just made
    except OSError:
        old.rmdir()
        raise
    try:
        staging.rename(out)
    except OSError:
        old.rename(out)
        raise
    shutil.rmtree(old)


def publish(executable: Path, key: Path, pub: Path, version: str, out: Path, url_base: str, running: list[str],
            notes: str) -> list[Path]:
    """Writes the release into a fresh folder beside `out` and puts it in place only when all of it is
    written and its signature checked: `out` gets a whole release of this run or stays as it was."""
    out.parent.mkdir(parents=True, exist_ok=True)
    staging = Path(tempfile.mkdtemp(prefix=f".{out.name}.new-", dir=out.parent))
    try:
        name = f"velkaris-{version}-{PLATFORM}"
        signed = staging / name
        signature = staging / f"{name}.minisig"
        shutil.copyfile(executable, signed)
        signed.chmod(0o755)
        minisign(f"signing {name} with the secret key {key}", "-S", "-s", str(key), "-m", str(signed),
                 "-x", str(signature), "-t", f"velkaris {version} {PLATFORM}")
        # The updater takes the prehashed form only, and only from the key the build carries.
        lines = signature.read_text().splitlines()
        if len(lines) != 4 or base64.b64decode(lines[1])[:2] != b"ED":
            raise Refused(f"{signature.name} is not a prehashed minisign signature")
        minisign(f"checking the signature of {name} against the public key {pub}",
                 "-V", "-H", "-p", str(pub), "-m", str(signed), "-x", str(signature))

        release = {
            "version": version,
            "notes": notes,
            "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        }
        entry = {"signature": base64.b64encode(signature.read_bytes()).decode(), "url": f"{url_base.rstrip('/')}/{name}"}
        written = [Path(name), Path(f"{name}.minisig")]

        def write(relative: Path, document: dict):
            path = staging / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(json.dumps(document, ensure_ascii=False, indent=2) + "\n")
            written.append(relative)

        write(Path("latest.json"), release | {"platforms": {PLATFORM: entry}})
        write(Path("update.json"), release | entry)
        for old in running:
            write(Path(*ENDPOINT_FOLDER, old), release | entry)
        with tempfile.TemporaryDirectory(prefix="velkaris-package-") as scratch:
            written.insert(2, package(executable, version, notes, staging, Path(scratch)).relative_to(staging))
        staging.chmod(0o777 & ~current_umask())
        put_in_place(staging, out)
        return written
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def main(argv: list[str]) -> int:
    summary, _usage, details = __doc__.split("\n\n", 2)
    parser = argparse.ArgumentParser(prog="./dev release", description=summary, epilog=details,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--key", type=Path, required=True, help="the minisign secret key that signs the release")
    parser.add_argument("--pub", type=Path, help="its public key file (default: recovered from the secret key)")
    parser.add_argument("--version", help="the release's version (left out: the project's)")
    parser.add_argument("--out", type=Path, help="the output folder (default: .build-release/VERSION)")
    parser.add_argument("--url-base", help="the address the release's files are downloaded from "
                                           "(default: derived from the release feed)")
    parser.add_argument("--running", action="append", default=[],
                        help="an older version the endpoint's reply is written for (repeat, or comma-separated)")
    parser.add_argument("--notes", help='the release notes (default: "Velkaris VERSION")')
    parser.add_argument("--endpoint", help="the update endpoint built in (default: the build's default)")
    parser.add_argument("--feed", help="the release feed built in (default: the build's default)")
    parser.add_argument("--executable", type=Path,
                        help="sign and publish this executable instead of building one (it must carry the key)")
    parser.add_argument("--this-release-only", action="store_true",
                        help="make the package on a machine other than Debian 12, for that machine's own "
                             "Debian release only")
    args = parser.parse_args(argv)
    try:
        if args.version == "":
            raise Refused(f"--version is empty (leave it out for the project's version, {project_version()})")
        version = project_version() if args.version is None else args.version
        checked_version(version, "--version")
        running = running_versions(args.running, version)
        check_build_machine(args.this_release_only, os_release())
        for tool in ("minisign", "cmake", "dpkg-deb", "dpkg-shlibdeps", "rsvg-convert", "strip", "gzip", "readelf"):
            if shutil.which(tool) is None:
                raise Refused(f"{tool} is not installed (./dev installs it)")
        has_password = secret_key_has_password(args.key)
        if has_password and not sys.stdin.isatty():
            raise Refused(f"the secret key {args.key} needs its password, and there is no terminal to ask for "
                          "it on: run the release from a terminal, or sign with a key made without a password "
                          "(minisign -G -W -p release.pub -s release.key)")
        if args.executable is not None:
            read_file(args.executable, "executable", 0)
        endpoint = build_default("VELKARIS_UPDATE_ENDPOINT") if args.endpoint is None else args.endpoint
        feed = build_default("VELKARIS_RELEASE_FEED") if args.feed is None else args.feed
        printable(endpoint, "--endpoint")
        printable(feed, "--feed")
        if args.url_base is not None:
            url_base = args.url_base
            check_download_address(url_base, "--url-base")
        else:
            url_base = default_url_base(feed, version)
            check_download_address(url_base, "the download address derived from the feed")
        out = (args.out or ROOT / ".build-release" / version).resolve()
        check_out(out)
        longest = max([f"velkaris-{version}-{PLATFORM}.minisig", package_name(version), *running],
                      key=lambda n: len(n.encode()))
        if len(longest.encode()) > NAME_MAX:
            raise Refused(f"the file name {longest!r} is longer than a file system takes ({NAME_MAX} bytes)")
        with tempfile.TemporaryDirectory(prefix="velkaris-release-") as scratch:
            pub = proven_public_key(args.key, args.pub, has_password, Path(scratch))
            public_key = base64.b64encode(pub.read_bytes()).decode()
            options = build_options(version, public_key, endpoint, feed)
            check_build_options(options, Path(scratch))
            executable = args.executable or build(version, public_key, options)
            written = publish(executable, args.key, pub, version, out, url_base, running,
                              args.notes or f"Velkaris {version}")
    except (Refused, OSError, ValueError) as error:
        print(f"release: {error}", file=sys.stderr)
        return 1
    print(f"release {version} in {out}:")
    for path in written:
        print(f"  {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
