"""The self-update in the real window, against a loopback update endpoint whose offers are signed at
test time: the settings button's dot and tooltip, the update row's texts, a click downloading with
progress, installing over a copy of the application in the test's folder and restarting it with its
arguments minus the links; and a tampered file refused after the one retry through the release feed,
the copy left byte for byte as it was.

Usage: update_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import shlex
import sys
import threading
import unittest
from pathlib import Path

from velkaris_e2e import APP_VERSION, Session, Signer, sha256

APP, OUT = sys.argv[1], sys.argv[2]
NEW_VERSION = "9.9.9"
# A Claude Code link at launch: the restart must not pass it on.
LINK = ("velkaris://configure/claude?preset=claude-v1&base_url=https%3A%2F%2F127.0.0.1%3A9&model=claude-sonnet-4-6"
        "&api_key=sk-e2e-0123456789abcdef")


def recorder(record: Path) -> bytes:
    """The "new version": a script that writes the path it was started as and its arguments, one a line,
    padded so that its download takes several pieces."""
    script = f'#!/bin/sh\nprintf "%s\\n" "$0" "$@" > {shlex.quote(str(record))}\n'
    return (script + "#" + "0" * 65_536 + "\n").encode()


def row(s: Session):
    return s.find('button[aria-label="检查更新"]')


def row_text(s: Session) -> str:
    return s.script("return document.querySelector('button[aria-label=\"检查更新\"]')?.innerText ?? ''")


def open_settings_when_offered(s: Session):
    """Waits for the first check's offer (5 seconds after the view came), then opens the settings."""
    settings = lambda: s.find('button[aria-label="设置"]')
    s.wait(lambda: settings().get_attribute("title") == "设置 · 有新版本", 30, "the settings button's new-version tooltip")
    dot = settings().find_element("css selector", '[role="img"][aria-label="有新版本"]')
    assert dot.is_displayed()
    settings().click()
    s.wait(lambda: "发现新版本" in row_text(s), 10, "the update row's offer")


class Update(unittest.TestCase):
    def test_offered_downloaded_installed_and_restarted(self):
        with Session(APP, OUT, "update") as s:
            signer = Signer(s.root / "signing")
            record = s.root / "restarted.txt"
            artifact = recorder(record)
            s.env["VELKARIS_IPC_UPDATE_PUBLIC_KEY"] = signer.public_key
            last_piece = threading.Event()  # the download's end waits until the test has looked
            download = s.offer_update(NEW_VERSION, artifact, signer.sign(artifact, NEW_VERSION), chunks=4,
                                      pause=0.3, hold=last_piece)
            copy = s.use_copy()
            s.answer_dialog("confirm", False)  # the launch link is declined: the view stays idle
            s.start(links=[LINK])
            started_with = s.arguments()
            self.assertIn(LINK, started_with)

            open_settings_when_offered(s)
            text = row_text(s)
            for part in ("检查更新", "发现新版本", f"v{APP_VERSION}", f"v{NEW_VERSION}"):
                self.assertIn(part, text)
            self.assertEqual(row(s).get_attribute("title"), f"新版本 {NEW_VERSION}")
            versions = s.find('.update-row [role="group"]')
            self.assertEqual(versions.get_attribute("aria-label"), f"当前版本 {APP_VERSION}，新版本 {NEW_VERSION}")
            s.screenshot("offered")

            # The click downloads: "下载中" with a percentage between the first and the last piece.
            row(s).click()
            s.wait(lambda: "下载中" in row_text(s) and s.script(
                "return document.querySelector('[role=progressbar][aria-label=\"更新进度\"]') !== null"),
                10, "the download")
            self.assertFalse(row(s).is_enabled())
            # The ring's fill and the percentage after the text, read at the same moment.
            percent, text = s.wait(lambda: s.script(
                "const ring = document.querySelector('[role=progressbar]');"
                "const now = Number(ring?.getAttribute('aria-valuenow'));"
                "const row = document.querySelector('button[aria-label=\"检查更新\"]');"
                "return now > 0 && now < 100 ? [now, row.innerText] : null"), 10, "a percentage under way")
            self.assertIn(f"下载中 {percent}%", " ".join(text.split()))
            s.screenshot("downloading")
            last_piece.set()

            # Installed over the copy, then started again from the copy's path without the link.
            s.wait(lambda: record.exists() and record.read_text().endswith("\n"), 30, "the restart")
            recorded = record.read_text().splitlines()
            self.assertEqual(recorded[0], str(copy))
            self.assertEqual(recorded[1:], [arg for arg in started_with if arg != LINK])
            self.assertEqual(copy.read_bytes(), artifact)
            self.assertEqual(sorted(p.name for p in copy.parent.iterdir()), [copy.name])
            asked = [r["path"] for r in s.update_service.requests]
            self.assertEqual(asked.count(download), 1)
            self.assertNotIn("/latest.json", asked)

    def test_tampered_update_refused(self):
        with Session(APP, OUT, "update-refused") as s:
            signer = Signer(s.root / "signing")
            artifact = recorder(s.root / "restarted.txt")
            signature = signer.sign(artifact, NEW_VERSION)
            tampered = artifact[:-10] + b"1" + artifact[-9:]  # one byte of the padding changed
            s.env["VELKARIS_IPC_UPDATE_PUBLIC_KEY"] = signer.public_key
            # The feed offers the same version with the same file: the one retry fails as well.
            download = s.offer_update(NEW_VERSION, tampered, signature, feed=True)
            copy = s.use_copy()
            before = sha256(copy)
            self.assertEqual(before, sha256(Path(APP)))
            s.start()

            open_settings_when_offered(s)
            row(s).click()
            s.wait(lambda: "下载或校验失败，点击重试" in row_text(s), 30, "the refusal")
            self.assertTrue(row(s).is_enabled())
            s.screenshot("refused")
            asked = [r["path"] for r in s.update_service.requests]
            self.assertEqual(asked.count(download), 2, asked)
            self.assertEqual(asked.count("/latest.json"), 1, asked)
            self.assertEqual(sha256(copy), before)
            self.assertEqual(sorted(p.name for p in copy.parent.iterdir()), [copy.name])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
