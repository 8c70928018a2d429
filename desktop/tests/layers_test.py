"""The modules' layers, drawn from the includes: every `#include` of desktop/src goes to the including file's
own module or to one below it, in the order CMakeLists.txt lists the modules bottom up (each
`velkaris_module(NAME …)` line, and the top module whose `include(${SRC}/NAME/NAME.cmake)` line builds it);
main.cpp, at the root of desktop/src, stands above them all. On top of the order: the platform layer holds
what the operating system offers and includes only base/ and settings/, and the window hands every command
to the one table and knows nothing of the updater.

A file's module is the first folder of its path below desktop/src; an included path counts when its first
folder is a folder of desktop/src (headers the build generates elsewhere, such as the icon's resource, and
the libraries' headers do not). A folder of desktop/src that no line of CMakeLists.txt names fails too.

Usage: layers_test.py [SOURCE_DIR] (the repository; by default the one this file is in)."""

import re
import sys
import unittest
from pathlib import Path

GIVEN = len(sys.argv) > 1 and not sys.argv[1].startswith("-")
ROOT = Path(sys.argv.pop(1)).resolve() if GIVEN else Path(__file__).resolve().parents[2]
SRC = ROOT / "desktop" / "src"

# Beyond the order: what a module may include besides itself, and what one file of a module (its path
# below desktop/src without the extension) must not include.
ONLY = {"platform": {"base", "settings"}}
NEVER = {"shell/window": {"updater"}}

MODULE_LINE = re.compile(r"^\s*velkaris_module\(\s*(\w+)")
TOP_MODULE_LINE = re.compile(r"^\s*include\(\s*\$\{SRC\}/(\w+)/(\w+)\.cmake\s*\)")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def module_order(cmake_text):
    """The modules of CMakeLists.txt, bottom up."""
    order = []
    for line in cmake_text.splitlines():
        found = MODULE_LINE.match(line)
        top = TOP_MODULE_LINE.match(line)
        if found:
            order.append(found.group(1))
        elif top and top.group(1) == top.group(2):
            order.append(top.group(1))
    return order


def sources(src):
    return sorted(p for p in src.rglob("*") if p.is_file() and p.suffix in {".hpp", ".cpp", ".h"})


def includes(path):
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        found = INCLUDE.match(line)
        if found:
            yield number, found.group(1)


def problems(src, order):
    """Every include that breaks a rule, as "FILE:LINE: …" lines, and every folder no module names."""
    rank = {name: i for i, name in enumerate(order)}
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    found = [f"desktop/src/{name}/ is no module of CMakeLists.txt" for name in sorted(folders - set(rank))]
    for path in sources(src):
        relative = path.relative_to(src)
        module = relative.parts[0] if len(relative.parts) > 1 else None  # None: main.cpp, above all
        stem = relative.with_suffix("").as_posix()
        for number, included in includes(path):
            target = included.split("/", 1)[0]
            if "/" not in included or target not in folders or target == module:
                continue
            where = f"desktop/src/{relative}:{number}: {module or 'main'} includes {included}"
            if target not in rank:
                continue  # told above, once for the folder
            if module is not None and module in rank and rank[target] > rank[module]:
                found.append(f"{where}, a module above it")
            if module in ONLY and target not in ONLY[module]:
                found.append(f"{where}; {module}/ may include only {', '.join(sorted(ONLY[module]))}")
            if target in NEVER.get(stem, set()):
                found.append(f"{where}; {stem} may not include {target}/")
    return found


class Layers(unittest.TestCase):
    maxDiff = None

    def test_every_include_goes_down_the_module_order(self):
        order = module_order((ROOT / "CMakeLists.txt").read_text(encoding="utf-8"))
        self.assertIn("base", order)
        self.assertIn("platform", order)
        self.assertEqual(order[:3], ["base", "settings", "platform"], "the platform layer stands on base and settings")
        self.assertEqual(len(order), len(set(order)), f"a module is listed twice: {order}")
        self.assertEqual(problems(SRC, order), [])

    def test_the_check_sees_an_upward_include(self):
        # The rules themselves, on a tree made for it: a lower module reaching up, the platform layer
        # reaching past settings, the window reaching the updater, and a folder no module names; the rest
        # of the top module and main.cpp reach down.
        import tempfile

        with tempfile.TemporaryDirectory() as scratch:
            src = Path(scratch)
            files = {
                "base/a.hpp": '#include "app/b.hpp"\n',
                "platform/p.cpp": '#include "base/a.hpp"\n#include "settings/s.hpp"\n#include "toml/t.hpp"\n',
                "app/b.hpp": '#include "base/a.hpp"\n#include <vector>\n#include "icon_resource.h"\n',
                "shell/window.cpp": '#include "updater/u.hpp"\n#include "app/b.hpp"\n',
                "shell/commands.cpp": '#include "updater/u.hpp"\n',
                "toml/t.hpp": "\n",
                "updater/u.hpp": '#include "base/a.hpp"\n',
                "stray/x.hpp": "\n",
                "main.cpp": '#include "shell/window.hpp"\n',
            }
            for name, text in files.items():
                (src / name).parent.mkdir(parents=True, exist_ok=True)
                (src / name).write_text(text, encoding="utf-8")
            order = module_order(
                "velkaris_module(base LIBS x)\nvelkaris_module(settings)\n"
                "velkaris_module(platform FOLDERS platform platform/linux DEPENDS base)\n"
                "velkaris_module(toml DEPENDS base)\nvelkaris_module(updater DEPENDS base)\n"
                "velkaris_module(app DEPENDS updater)\ninclude(${SRC}/settings/build_settings.cmake)\n"
                "include(${SRC}/shell/shell.cmake)\n")
            self.assertEqual(order, ["base", "settings", "platform", "toml", "updater", "app", "shell"])
            self.assertEqual(problems(src, order), [
                "desktop/src/stray/ is no module of CMakeLists.txt",
                "desktop/src/base/a.hpp:1: base includes app/b.hpp, a module above it",
                "desktop/src/platform/p.cpp:3: platform includes toml/t.hpp, a module above it",
                "desktop/src/platform/p.cpp:3: platform includes toml/t.hpp; platform/ may include only base, settings",
                "desktop/src/shell/window.cpp:1: shell includes updater/u.hpp; shell/window may not include updater/",
            ])


if __name__ == "__main__":
    unittest.main()
