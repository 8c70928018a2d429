#!/usr/bin/env python3
"""Writes the copyright file the installation and the Debian package carry (share/doc/velkaris/copyright),
in Debian's machine-readable format: the project's own copyright and licence (the licence the metainfo
names), then each third-party package the page's bundle is built from, with its copyright lines and its
licence text as the installed package ships them. The packages are the page's production dependencies
(web/package.json) and what they pull in, found the way Node resolves them in web/node_modules, so the
list follows the lock file and cannot drift from what is installed.

    copyright.py WEB_DIR OUT

A package that names no licence, ships no licence text, or whose copyright holder cannot be found is
refused: its notice would be missing from what is distributed."""

from __future__ import annotations

import json
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
HEAD = HERE / "copyright.in"
METAINFO = HERE / "metainfo.xml.in"

# The licence file a package ships, in the order looked for (case does not matter).
LICENCE_FILES = ("license", "license.md", "license.txt", "licence", "licence.md", "licence.txt", "copying",
                 "copying.md", "copying.txt")
# Notices that travel beside the licence (Apache's NOTICE; a copyright notice file of its own).
NOTICE_FILES = ("notice", "notice.md", "notice.txt", "copyrightnotice.txt")
# A copyright statement as it begins a line: "Copyright (c) 2020 Name", "Copyright 2020 Name", "(c) 2015 Name",
# "© Name". A licence's own sentences ("copyright notice and this permission notice...", "COPYRIGHT HOLDERS")
# and Apache's template ("Copyright [yyyy] [name of copyright owner]") are not statements.
STATEMENT = re.compile(r"^(?:Copyright\b(?!\s+(?:notice|holders?|license)\b)|\(c\)\s+\d|©)\s*(.*)$")
SOURCE_SUFFIXES = (".js", ".mjs", ".cjs", ".ts", ".mts", ".cts")
COMMON_LICENSES = Path("/usr/share/common-licenses")
# Licences Debian ships in /usr/share/common-licenses, which a copyright file refers to instead of
# repeating them (the name in package.json, and the file's name there).
COMMON = {"Apache-2.0": "Apache-2.0"}


class Refused(Exception):
    pass


@dataclass
class Package:
    name: str
    version: str
    folder: Path
    licence: str
    statements: list[str] = field(default_factory=list)
    text: str = ""
    notice: str = ""


def read_json(path: Path) -> dict:
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        raise Refused(f"cannot read {path}: {error}") from None


def resolve(name: str, start: Path, top: Path) -> Path | None:
    """The folder Node loads `name` from for code in `start`: the node_modules folder of `start` and then of
    each folder above it, up to `top`."""
    for folder in (start, *start.parents):
        if folder.name != "node_modules":
            candidate = folder / "node_modules" / name
            if (candidate / "package.json").is_file():
                return candidate
        if folder == top:
            return None
    return None


def wanted(manifest: dict) -> list[tuple[str, bool]]:
    """The packages a package needs at run time, each with whether it must be installed: its dependencies,
    its optional dependencies and the peers it does not mark optional."""
    optional_peers = {name for name, meta in (manifest.get("peerDependenciesMeta") or {}).items()
                      if isinstance(meta, dict) and meta.get("optional")}
    needs = [(name, True) for name in manifest.get("dependencies") or {}]
    needs += [(name, False) for name in manifest.get("optionalDependencies") or {}]
    needs += [(name, True) for name in manifest.get("peerDependencies") or {} if name not in optional_peers]
    return needs


def bundled_folders(web: Path) -> list[Path]:
    """The installed folder of every package the page's production dependencies pull in, each once."""
    web = web.resolve()
    found: dict[Path, None] = {}
    queue = [(name, web, True) for name in read_json(web / "package.json").get("dependencies") or {}]
    while queue:
        name, start, required = queue.pop(0)
        folder = resolve(name, start, web)
        if folder is None:
            if required:
                raise Refused(f"{name}, which {start.name} needs, is not installed in {web / 'node_modules'} "
                              "(./dev build installs the page's packages)")
            continue
        folder = folder.resolve()
        if folder in found:
            continue
        found[folder] = None
        queue += [(dep, folder, must) for dep, must in wanted(read_json(folder / "package.json"))]
    return list(found)


def first_file(folder: Path, names: tuple[str, ...]) -> Path | None:
    present = {entry.name.lower(): entry for entry in folder.iterdir() if entry.is_file()}
    return next((present[name] for name in names if name in present), None)


def statements_in(text: str) -> list[str]:
    """The copyright statements of a text, each once, in order."""
    found: dict[str, None] = {}
    for line in text.splitlines():
        line = line.strip().lstrip("/*#").strip().rstrip("*/").strip()
        match = STATEMENT.match(line)
        if match and match.group(1) and "[yyyy]" not in line:
            found[re.sub(r"\s+", " ", line)] = None
    return list(found)


def source_statements(folder: Path) -> list[str]:
    """The copyright statements in the heads of a package's own source files (where its licence file is
    the licence's bare text, as Apache's is)."""
    found: dict[str, None] = {}
    for top, folders, files in os.walk(folder):
        folders[:] = sorted(f for f in folders if f != "node_modules")
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                with open(Path(top, name), encoding="utf-8", errors="replace") as source:
                    head = source.read(2048)
                for statement in statements_in(head):
                    found[statement] = None
    return sorted(found)


def author_of(manifest: dict) -> str:
    author = manifest.get("author")
    if isinstance(author, dict):
        parts = [author.get("name", "")] + ([f"<{author['email']}>"] if author.get("email") else [])
        return " ".join(p for p in parts if p).strip()
    return author.strip() if isinstance(author, str) else ""


def describe(folder: Path) -> Package:
    manifest = read_json(folder / "package.json")
    name, version = manifest.get("name"), manifest.get("version")
    licence = manifest.get("license")
    if not isinstance(licence, str) or not licence.strip():
        raise Refused(f"{name} {version} names no licence in its package.json")
    licence_file = first_file(folder, LICENCE_FILES)
    if licence_file is None:
        raise Refused(f"{name} {version} ships no licence file in {folder}")
    text = licence_file.read_text(encoding="utf-8", errors="replace").replace("\r\n", "\n")
    notice_file = first_file(folder, NOTICE_FILES)
    notice = notice_file.read_text(encoding="utf-8", errors="replace").replace("\r\n", "\n") if notice_file else ""
    statements = statements_in(text + "\n" + notice) or source_statements(folder)
    if not statements and author_of(manifest):
        statements = [author_of(manifest)]
    if not statements:
        raise Refused(f"{name} {version}: no copyright holder in its licence, its sources or its package.json")
    return Package(name, version, folder, licence.strip(), statements, text.strip("\n"), notice.strip("\n"))


def project_license() -> str:
    found = ElementTree.parse(METAINFO).getroot().findtext("project_license")
    if not found:
        raise Refused(f"no project_license in {METAINFO}")
    return found.strip()


def field_text(text: str) -> str:
    """A multi-line text as the continuation lines of a field: each line indented, an empty one as " ."."""
    return "".join(f" {line.rstrip()}\n" if line.strip() else " .\n" for line in text.splitlines())


def paragraph(package: Package, web: Path) -> str:
    where = package.folder.relative_to(web.resolve().parent)
    lines = [f"Files: {where.as_posix()}/*\n", "Copyright: " + "\n ".join(package.statements) + "\n"]
    if package.licence in COMMON:
        lines.append(f"License: {package.licence}\n On Debian systems the complete text of this licence is in\n"
                     f" {COMMON_LICENSES / COMMON[package.licence]}.\n")
    else:
        lines.append(f"License: {package.licence}\n" + field_text(package.text))
    comment = f"{package.name} {package.version}, in the page's script bundle."
    if package.notice:
        comment += "\n\n" + package.notice
    lines.append("Comment: " + comment.splitlines()[0] + "\n" + field_text("\n".join(comment.splitlines()[1:])))
    return "".join(lines)


def document(web: Path) -> str:
    head = HEAD.read_text(encoding="utf-8").replace("@PROJECT_LICENSE@", project_license())
    packages = sorted((describe(folder) for folder in bundled_folders(web)), key=lambda p: (p.name, p.version))
    return head.rstrip("\n") + "\n" + "".join("\n" + paragraph(package, web) for package in packages)


def write(path: Path, text: str) -> None:
    """Writes `path` whole or not at all."""
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, temporary = tempfile.mkstemp(prefix=".copyright-", dir=path.parent)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            out.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__.split("\n\n")[1].strip(), file=sys.stderr)
        return 2
    try:
        write(Path(argv[1]), document(Path(argv[0])))
    except (Refused, OSError) as error:
        print(f"copyright: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
