"""The self-update in the real window, against a loopback update endpoint whose offers are signed at
test time: the settings button's dot and tooltip, the update row's texts, a click downloading with
progress, installing over a copy of the application in the test's folder and restarting it with its
arguments minus the links; a tampered file refused after the one retry through the release feed,
the copy left byte for byte as it was; an installation the user may not replace told of the new version
and sent to the package manager, with nothing downloaded; and an installation that fails showing its
reason in the row.

The user of an installation is the test's own, or, for a test run as the superuser (who may write
anywhere), nobody: the window then judges the install with nobody's ids (VELKARIS_IPC_UPDATE_USER).

Usage: update_test.py APP OUTPUT_DIR (under a display and a session bus)."""

import os
import pwd
import shlex
import sys
import threading
import unittest
from pathlib import Path

from velkaris_e2e import APP_VERSION, UPDATE_PATH, Session, Signer, sha256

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


def click_row(s: Session):
    s.click(lambda: row(s), what="the update row")


def row_text(s: Session) -> str:
    return s.script("return document.querySelector('button[aria-label=\"检查更新\"]')?.innerText ?? ''")


def open_settings_when_offered(s: Session, status: str = "发现新版本"):
    """Waits for the first check's offer (5 seconds after the view came), then opens the settings."""
    settings = lambda: s.find('button[aria-label="设置"]')
    s.wait(lambda: settings().get_attribute("title") == "设置 · 有新版本", 30, "the settings button's new-version tooltip")
    dot = settings().find_element("css selector", '[role="img"][aria-label="有新版本"]')
    assert dot.is_displayed()
    s.click(settings, what="the settings button")
    s.wait(lambda: status in row_text(s), 30, "the update row's offer")


PACKAGE_MANAGER = "请通过软件包管理器更新"


class Installation:
    """The folder of the session's copy of the application, for the user of the installation: `give()`
    makes it that user's, `take()` the administrator's (for an ordinary user, the same folder without the
    write permission). Put back as it was at the end."""

    def __init__(self, s: Session, folder: Path):
        self.folder = folder
        self.superuser = os.geteuid() == 0
        if self.superuser:
            nobody = pwd.getpwnam("nobody")
            self.user = (nobody.pw_uid, nobody.pw_gid)
            s.env["VELKARIS_IPC_UPDATE_USER"] = "nobody"
            os.chmod(s.root, 0o711)  # nobody may pass through the session's folder to the copy's
            os.chmod(folder, 0o755)

    def give(self):
        if self.superuser:
            os.chown(self.folder, *self.user)
        else:
            os.chmod(self.folder, 0o755)

    def take(self):
        if self.superuser:
            os.chown(self.folder, 0, 0)
        else:
            os.chmod(self.folder, 0o555)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.superuser:
            os.chown(self.folder, 0, 0)
        os.chmod(self.folder, 0o755)
        return False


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
            # The launch link left the command line at once, its key with it; the other arguments stay.
            started_with = s.arguments()
            self.assertEqual(started_with.count("--automation"), 1, started_with)
            self.assertNotIn("sk-e2e-0123456789abcdef", "".join(started_with))
            self.assertNotIn("velkaris:", "".join(started_with))

            open_settings_when_offered(s)
            text = row_text(s)
            for part in ("检查更新", "发现新版本", f"v{APP_VERSION}", f"v{NEW_VERSION}"):
                self.assertIn(part, text)
            self.assertEqual(row(s).get_attribute("title"), f"新版本 {NEW_VERSION}")
            versions = s.find('.update-row [role="group"]')
            self.assertEqual(versions.get_attribute("aria-label"), f"当前版本 {APP_VERSION}，新版本 {NEW_VERSION}")
            s.screenshot("offered")

            # The click downloads: "下载中" with a percentage between the first and the last piece.
            click_row(s)
            s.wait(lambda: "下载中" in row_text(s) and s.script(
                "return document.querySelector('[role=progressbar][aria-label=\"更新进度\"]') !== null"),
                30, "the download")
            self.assertFalse(row(s).is_enabled())
            # The ring's fill and the percentage after the text, read at the same moment.
            percent, text = s.wait(lambda: s.script(
                "const ring = document.querySelector('[role=progressbar]');"
                "const now = Number(ring?.getAttribute('aria-valuenow'));"
                "const row = document.querySelector('button[aria-label=\"检查更新\"]');"
                "return now > 0 && now < 100 ? [now, row.innerText] : null"), 30, "a percentage under way")
            self.assertIn(f"下载中 {percent}%", " ".join(text.split()))
            s.screenshot("downloading")
            last_piece.set()

            # Installed over the copy, then started again from the copy's path without the link.
            s.wait(lambda: record.exists() and record.read_text().endswith("\n"), 30, "the restart")
            recorded = record.read_text().splitlines()
            self.assertEqual(recorded[0], str(copy))
            self.assertEqual(recorded[1:], [arg for arg in started_with if arg])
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
            click_row(s)
            s.wait(lambda: "下载或校验失败，点击重试" in row_text(s), 30, "the refusal")
            self.assertTrue(row(s).is_enabled())
            s.screenshot("refused")
            asked = [r["path"] for r in s.update_service.requests]
            self.assertEqual(asked.count(download), 2, asked)
            self.assertEqual(asked.count("/latest.json"), 1, asked)
            self.assertEqual(sha256(copy), before)
            self.assertEqual(sorted(p.name for p in copy.parent.iterdir()), [copy.name])

    def offer_to_copy(self, s: Session, feed: bool = False) -> tuple[str, Path, str]:
        """The endpoint (and with `feed` the release feed) offers a signed NEW_VERSION to a copy of the
        application: the download's path on the update service, the copy and the copy's hash."""
        signer = Signer(s.root / "signing")
        artifact = recorder(s.root / "restarted.txt")
        s.env["VELKARIS_IPC_UPDATE_PUBLIC_KEY"] = signer.public_key
        download = s.offer_update(NEW_VERSION, artifact, signer.sign(artifact, NEW_VERSION), feed=feed)
        copy = s.use_copy()
        return download, copy, sha256(copy)

    def assert_copy_unchanged(self, copy: Path, before: str):
        self.assertEqual(sha256(copy), before)
        self.assertEqual(sorted(p.name for p in copy.parent.iterdir()), [copy.name])

    def test_read_only_installation_sent_to_the_package_manager(self):
        with Session(APP, OUT, "update-read-only") as s:
            download, copy, before = self.offer_to_copy(s, feed=True)
            with Installation(s, copy.parent) as installation:
                installation.take()
                s.start()

                # The new version is told of as any other, with the way this installation takes it.
                open_settings_when_offered(s, PACKAGE_MANAGER)
                text = row_text(s)
                for part in ("检查更新", PACKAGE_MANAGER, f"v{APP_VERSION}", f"v{NEW_VERSION}"):
                    self.assertIn(part, text)
                self.assertNotIn("发现新版本", text)
                self.assertEqual(row(s).get_attribute("title"), f"新版本 {NEW_VERSION}")
                self.assertEqual(s.find('.update-row [role="group"]').get_attribute("aria-label"),
                                 f"当前版本 {APP_VERSION}，新版本 {NEW_VERSION}")
                self.assertTrue(s.find('.update-row [role="img"][aria-label="有新版本"]').is_displayed())
                s.screenshot("package-manager")

                # A click checks again and downloads nothing.
                checks = lambda: [r["path"] for r in s.update_service.requests].count(UPDATE_PATH)
                asked = checks()
                click_row(s)
                s.wait(lambda: checks() > asked and PACKAGE_MANAGER in row_text(s), 30, "the check the click made")
                self.assertTrue(row(s).is_enabled())
                self.assertNotIn(download, [r["path"] for r in s.update_service.requests])
                self.assert_copy_unchanged(copy, before)

    def test_failed_installation_shows_its_reason(self):
        with Session(APP, OUT, "update-install-failed") as s:
            download, copy, before = self.offer_to_copy(s)
            with Installation(s, copy.parent) as installation:
                installation.give()
                s.start()
                open_settings_when_offered(s)
                # Taken from the user between the offer and the click: the install fails, and says why.
                installation.take()
                click_row(s)
                reason = f"没有写入 {copy.parent} 的权限，无法安装更新。点击重试"
                s.wait(lambda: reason in row_text(s), 30, "the installation's reason")
                failure = s.find(".update-row .update-failure")
                self.assertEqual(failure.text, reason)
                self.assertTrue(row(s).is_enabled())
                s.screenshot("install-failed")
                self.assertEqual([r["path"] for r in s.update_service.requests].count(download), 1)
                self.assert_copy_unchanged(copy, before)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
