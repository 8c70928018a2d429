"""A plain GTK 3 window with a header bar, the measure a window test holds Velkaris's frame to: GTK draws
its frame as it draws any window's on that display.

Usage: plain_window.py TITLE FILE. Its content (below the header bar) is painted magenta; once it is
mapped the program writes to FILE where the content stands in the window's picture, as JSON
({"x", "y", "width", "height"}), and runs until it is ended."""

import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

CONTENT_WIDTH, CONTENT_HEIGHT = 320, 200


def main() -> None:
    title, record = sys.argv[1], sys.argv[2]
    window = Gtk.Window(title=title)
    window.set_titlebar(Gtk.HeaderBar(title=title, show_close_button=True))
    content = Gtk.Box()
    content.set_size_request(CONTENT_WIDTH, CONTENT_HEIGHT)
    content.get_style_context().add_class("plain-content")
    css = Gtk.CssProvider()
    css.load_from_data(b"box.plain-content { background-color: #ff00ff; }")
    Gtk.StyleContext.add_provider_for_screen(window.get_screen(), css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    window.add(content)

    def report() -> bool:
        x, y = content.translate_coordinates(window, 0, 0)
        written = record + ".new"
        with open(written, "w") as out:
            json.dump({"x": x, "y": y, "width": content.get_allocated_width(),
                       "height": content.get_allocated_height()}, out)
        os.replace(written, record)  # whole, or not yet
        return GLib.SOURCE_REMOVE

    def mapped(*_) -> bool:
        # Laid out by now; whether it is drawn the display's picture tells.
        GLib.idle_add(report)
        return False

    window.connect("map-event", mapped)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
