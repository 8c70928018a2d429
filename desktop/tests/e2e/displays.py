"""What a window test starts on its display besides the application: a window manager or a compositor on
the X display (`Program`, with `XDisplay` telling when it has taken the screen, and `x11_desktops` for the
three a test goes through) and weston, serving a Wayland display (`Weston`)."""

from __future__ import annotations

import ctypes
import os
import socket
import subprocess
import time
from pathlib import Path
from typing import Callable, Optional

from velkaris_e2e import Session, TestFailure

# The Wayland display weston serves, in the session's runtime folder.
WAYLAND_SOCKET = "velkaris-wayland"


class XDisplay:
    """The test's X display through libX11, for what no command-line tool tells: a window's WINDOW
    property and a selection's owner."""

    def __init__(self):
        x = ctypes.CDLL("libX11.so.6")
        self.x = x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetSelectionOwner.restype = ctypes.c_ulong
        x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        # A window that is gone by the time it is asked about is an answer, not the end of the test.
        self._ignore = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda *_: 0)
        x.XSetErrorHandler(self._ignore)
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise TestFailure("no X display")
        self.root = x.XDefaultRootWindow(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)

    def atom(self, name: str) -> int:
        return self.x.XInternAtom(self.display, name.encode(), 0)

    def window_property(self, window: int, name: str) -> int:
        """The window named by the WINDOW property `name` of `window`, or 0."""
        kind, size, count, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        window_type = 33  # XA_WINDOW
        if self.x.XGetWindowProperty(self.display, window, self.atom(name), 0, 1, 0, window_type,
                                     ctypes.byref(kind), ctypes.byref(size), ctypes.byref(count),
                                     ctypes.byref(left), ctypes.byref(data)) != 0:
            return 0
        try:
            if kind.value != window_type or size.value != 32 or count.value != 1:
                return 0
            return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]
        finally:
            if data:
                self.x.XFree(data)

    def window_manager(self) -> bool:
        """Whether a window manager has taken the screen: the root window names its check window, which
        names itself."""
        check = self.window_property(self.root, "_NET_SUPPORTING_WM_CHECK")
        return check != 0 and self.window_property(check, "_NET_SUPPORTING_WM_CHECK") == check

    def compositor(self) -> bool:
        """Whether a compositing manager holds the screen's selection."""
        return self.x.XGetSelectionOwner(self.display, self.atom("_NET_WM_CM_S0")) != 0


def end(process: subprocess.Popen):
    """Ends a program the test started, by its id."""
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Program:
    """A window manager or a compositor on the test's display, ended by its id."""

    def __init__(self, name: str, command: list, s: Session, ready, what: str):
        self.name = name
        log = (s.out / f"{s.name}-{name}.log").open("w")
        # Its own settings are looked for in the session's folders only.
        env = os.environ | {"HOME": str(s.home), "XDG_CONFIG_HOME": str(s.config_home),
                            "XDG_CACHE_HOME": str(s.cache_home)}
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()

        def started() -> bool:
            if self.process.poll() is not None:
                raise RuntimeError(f"{name} ended with {self.process.returncode}")
            return ready()

        s.wait(started, 30, what)

    def stop(self):
        end(self.process)


def x11_desktops(s: Session, x: XDisplay) -> list[tuple[str, Optional[Callable[[], Program]]]]:
    """The desktops a test goes through on its X display, in order, each adding its program to those the
    earlier ones started: none, openbox (a window manager), openbox and xcompmgr (a compositor)."""
    return [
        ("no-wm", None),
        ("openbox", lambda: Program("openbox", ["openbox", "--sm-disable"], s, x.window_manager,
                                    "openbox to take the screen")),
        ("openbox-xcompmgr", lambda: Program("xcompmgr", ["xcompmgr"], s, x.compositor,
                                             "xcompmgr to take the screen's compositing")),
    ]


class Weston:
    """weston drawing with pixman, its socket (WAYLAND_SOCKET) in `runtime`. On its headless back end it
    runs with --debug, so that weston-screenshooter may take pictures of its output (`picture`). `nested`,
    it runs on its X11 back end as a window of the test's X display (at its top left corner, nothing
    managing it), whose pixels show its output as it is at every moment: a plain desktop (no panel, no
    animations) with the pointer in a corner of it."""

    BACKGROUND = (0x20, 0x40, 0x60)  # the nested desktop's colour
    SIZE = (1280, 800)

    def __init__(self, runtime: Path, log: Path, nested: bool = False):
        self.runtime = runtime
        kept = ("WAYLAND_DISPLAY",) if nested else ("DISPLAY", "WAYLAND_DISPLAY")
        env = {name: value for name, value in os.environ.items() if name not in kept}
        env["XDG_RUNTIME_DIR"] = str(runtime)
        self.env = env
        width, height = self.SIZE
        if nested:
            config = runtime / "weston.ini"
            config.write_text("[shell]\npanel-position=none\nstartup-animation=none\nanimation=none\n"
                              "close-animation=none\nbackground-color=0xff%02x%02x%02x\n" % self.BACKGROUND)
            where = ["--backend=x11-backend.so", f"--config={config}"]
        else:
            where = ["--backend=headless-backend.so", "--no-config", "--debug"]
        self.process = subprocess.Popen(
            ["weston", *where, "--use-pixman", f"--width={width}", f"--height={height}", f"--socket={WAYLAND_SOCKET}",
             "--idle-time=0", f"--log={log}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.log = log
        self._wait(self._listening, "weston to serve its display")
        if nested:
            self._wait(self.desktop_alone, "weston's desktop drawn, the pointer in its corner")

    def _wait(self, condition: Callable[[], bool], what: str):
        deadline = time.monotonic() + 30
        while not condition():
            if self.process.poll() is not None or time.monotonic() > deadline:
                end(self.process)
                raise TestFailure(f"waited for {what}:\n" + (self.log.read_text() if self.log.exists() else ""))
            time.sleep(0.05)

    def _listening(self) -> bool:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(str(self.runtime / WAYLAND_SOCKET))
                return True
            except OSError:
                return False

    def desktop_alone(self) -> bool:
        """Nested: moves the pointer into a corner of the output, out of the way of the windows (weston
        follows it once its window is up, and keeps it in a corner), and answers whether the output (the X
        display's top left part) shows the desktop's colour all over but near its corners: no window on it."""
        width, height = self.SIZE
        for inset in (2, 1):
            subprocess.run(["xdotool", "mousemove", str(width - inset), str(height - inset)], check=True)
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True).stdout
        header = data.split(maxsplit=3)  # P6, width, height, then 255 and one blank before the pixels
        if len(header) < 4 or header[0] != b"P6" or not header[3].startswith(b"255"):
            return False
        stride, pixels = int(header[1]) * 3, header[3][4:]
        corner = 40
        row = bytes(self.BACKGROUND) * (width - 2 * corner)
        return all(pixels[y * stride + corner * 3:y * stride + (width - corner) * 3] == row
                   for y in range(corner, height - corner))

    def picture(self, folder: Path) -> Optional[Path]:
        """A picture of the whole output (weston-screenshooter writes it into its working folder)."""
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.glob("wayland-screenshot-*.png"):
            old.unlink()
        subprocess.run(["weston-screenshooter"], cwd=folder, env=self.env | {"WAYLAND_DISPLAY": WAYLAND_SOCKET},
                       capture_output=True, timeout=30)
        taken = sorted(folder.glob("wayland-screenshot-*.png"))
        return taken[-1] if taken else None

    def stop(self):
        end(self.process)
