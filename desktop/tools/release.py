#!/usr/bin/env python3
"""Makes a release: builds the release executable with the signing key's public half built in, signs it
with minisign and writes the files a release publishes.

    ./dev release --key FILE [--version V] [--out DIR] [--url-base URL] [--running OLD[,OLD...]]
                  [--notes TEXT] [--pub FILE] [--endpoint URL] [--feed URL] [--executable FILE]

Two steps, the first skipped with --executable:
  build    configures .build-release/build with VELKARIS_VERSION=V and VELKARIS_UPDATE_PUBLIC_KEY (and the
           endpoint and feed, given or default) and builds the `velkaris` executable only;
  publish  signs the executable (prehashed, trusted comment "velkaris V linux-x86_64"), checks the
           signature against the public key, and writes into the output folder (.build-release/V):
             velkaris-V-linux-x86_64           the executable as published
             velkaris-V-linux-x86_64.minisig   its signature
             latest.json                       the release feed's document
             update.json                       the update endpoint's reply for any older version
             updates/v1/linux/x86_64/OLD       the same reply, at the endpoint's path for each --running OLD

The key is a minisign secret key (`minisign -G -W` makes one without a password; with a password minisign
asks for it on the terminal, once to recover the public key and once to sign, unless --pub names it).
"""

from __future__ import annotations

import argparse
import base64
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TARGET, ARCH = "linux", "x86_64"
PLATFORM = f"{TARGET}-{ARCH}"
BUILD_SETTINGS = ROOT / "desktop" / "src" / "settings" / "build_settings.cmake"

_NUMBER = r"(0|[1-9][0-9]*)"
_IDENT = r"[0-9A-Za-z-]+"
SEMVER = re.compile(rf"^{_NUMBER}\.{_NUMBER}\.{_NUMBER}(?:-({_IDENT}(?:\.{_IDENT})*))?(?:\+{_IDENT}(?:\.{_IDENT})*)?$")


class Refused(Exception):
    pass


def version_key(text: str) -> tuple:
    """Semantic-version precedence: numbers, then a release above its pre-releases, identifiers in turn."""
    match = SEMVER.match(text)
    if not match:
        raise Refused(f"{text!r} is not a semantic version such as 1.2.3")
    numbers = tuple(int(match.group(i)) for i in (1, 2, 3))
    if match.group(4) is None:
        return numbers, (1,)
    parts = tuple((0, int(p), "") if p.isdigit() else (1, 0, p) for p in match.group(4).split("."))
    return numbers, (0, parts)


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


def minisign(*args: str, quiet: bool = False) -> None:
    """Runs minisign on the terminal (it may ask for the key's password there)."""
    run = subprocess.run(["minisign", *args], stdout=subprocess.DEVNULL if quiet else None)
    if run.returncode != 0:
        raise Refused(f"minisign {args[0]} failed (status {run.returncode})")


def public_key_file(key: Path, pub: Path | None, scratch: Path) -> Path:
    if pub is not None:
        return pub
    recovered = scratch / "release.pub"
    minisign("-R", "-s", str(key), "-p", str(recovered), quiet=True)
    return recovered


def default_url_base(feed: str, version: str) -> str:
    """Where the release's files are downloaded from: a feed ".../latest/download/latest.json" (the latest
    release's files) gives ".../download/V" (this release's own), any other feed its own folder."""
    head = feed.removesuffix("/latest.json")
    if head.endswith("/latest/download"):
        return f"{head.removesuffix('/latest/download')}/download/{version}"
    return head


def build(version: str, public_key: str, endpoint: str, feed: str) -> Path:
    folder = ROOT / ".build-release" / "build"
    configure = ["cmake", "-S", str(ROOT), "-B", str(folder), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 f"-DVELKARIS_VERSION={version}", f"-DVELKARIS_UPDATE_PUBLIC_KEY={public_key}",
                 f"-DVELKARIS_UPDATE_ENDPOINT={endpoint}", f"-DVELKARIS_RELEASE_FEED={feed}"]
    if shutil.which("ccache"):
        configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
    for command in (configure, ["cmake", "--build", str(folder), "-j", str(os.cpu_count() or 2), "--target", "velkaris"]):
        if subprocess.run(command).returncode != 0:
            raise Refused("the release build failed")
    # The one thing a release must never get wrong: a build that does not trust its own signing key could
    # never take a further update. The header the executable was compiled from says what it carries.
    settings = (folder / "generated" / "settings" / "build_settings.hpp").read_text()
    for name, value in (("version", version), ("update_public_key", public_key)):
        if f'{name} = "{value}";' not in settings:
            raise Refused(f"the release build's {name} is not {value}")
    return folder / "bin" / "velkaris"


def publish(executable: Path, key: Path, pub: Path, version: str, out: Path, url_base: str, running: list[str],
            notes: str, scratch: Path) -> list[Path]:
    """Signs in `scratch` and checks everything first: the output folder gets a whole release or nothing."""
    if not url_base.startswith("https://"):
        raise Refused(f"the download address {url_base!r} is not https (the updater takes https only)")
    for old in running:
        if version_key(old) >= version_key(version):
            raise Refused(f"running version {old} is not older than {version}: the updater would offer nothing")
    name = f"velkaris-{version}-{PLATFORM}"
    signed = scratch / name
    signature = scratch / f"{name}.minisig"
    shutil.copyfile(executable, signed)
    signed.chmod(0o755)
    minisign("-S", "-s", str(key), "-m", str(signed), "-x", str(signature), "-t", f"velkaris {version} {PLATFORM}")
    # The updater takes the prehashed form only, and only from the key the build carries.
    lines = signature.read_text().splitlines()
    if len(lines) != 4 or base64.b64decode(lines[1])[:2] != b"ED":
        raise Refused(f"{signature.name} is not a prehashed minisign signature")
    minisign("-V", "-H", "-q", "-p", str(pub), "-m", str(signed), "-x", str(signature))

    release = {
        "version": version,
        "notes": notes,
        "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    }
    entry = {"signature": base64.b64encode(signature.read_bytes()).decode(), "url": f"{url_base.rstrip('/')}/{name}"}
    out.mkdir(parents=True, exist_ok=True)
    written = []
    for file in (signed, signature):
        shutil.copy2(file, out / file.name)
        written.append(out / file.name)

    def write(path: Path, document: dict):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps(document, ensure_ascii=False, indent=2) + "\n")
        written.append(path)

    write(out / "latest.json", release | {"platforms": {PLATFORM: entry}})
    write(out / "update.json", release | entry)
    for old in running:
        write(out / "updates" / "v1" / TARGET / ARCH / old, release | entry)
    return written


def main(argv: list[str]) -> int:
    summary, _usage, details = __doc__.split("\n\n", 2)
    parser = argparse.ArgumentParser(prog="./dev release", description=summary, epilog=details,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--key", type=Path, required=True, help="the minisign secret key that signs the release")
    parser.add_argument("--pub", type=Path, help="its public key file (default: recovered from the secret key)")
    parser.add_argument("--version", help="the release's version (default: the project's)")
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
    args = parser.parse_args(argv)
    try:
        version = args.version or project_version()
        version_key(version)
        running = [v for item in args.running for v in item.split(",") if v]
        if shutil.which("minisign") is None:
            raise Refused("minisign is not installed (./dev installs it)")
        if not args.key.is_file():
            raise Refused(f"no secret key {args.key}")
        endpoint = args.endpoint or build_default("VELKARIS_UPDATE_ENDPOINT")
        feed = args.feed or build_default("VELKARIS_RELEASE_FEED")
        with tempfile.TemporaryDirectory(prefix="velkaris-release-") as scratch:
            pub = public_key_file(args.key, args.pub, Path(scratch))
            public_key = base64.b64encode(pub.read_bytes()).decode()
            executable = args.executable or build(version, public_key, endpoint, feed)
            out = args.out or ROOT / ".build-release" / version
            written = publish(executable, args.key, pub, version, out, args.url_base or default_url_base(feed, version),
                              running, args.notes or f"Velkaris {version}", Path(scratch))
    except (Refused, OSError, ValueError) as error:
        print(f"release: {error}", file=sys.stderr)
        return 1
    print(f"release {version} in {out}:")
    for path in written:
        print(f"  {path.relative_to(out)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
