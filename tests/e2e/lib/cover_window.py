"""A second X window for the end-to-end cases that pass something over the program's
window (run with the system python3, which has GTK's introspection bindings): a small window
of one flat colour, which a test moves with xdotool, and which drags a text under a square
drag icon of another colour when the pointer presses on it and moves. It never takes the
keyboard focus, so the program's window keeps it throughout. Says on stdout when it is mapped,
when a drag begins and when it ends."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, Gtk  # noqa: E402

WINDOW_RGB = (0xE0, 0x20, 0xA0)
ICON_RGB = (0x20, 0xC0, 0x40)
ICON_SIZE = 64


def say(line):
    print(line, flush=True)


x, y = (int(v) for v in sys.argv[1:3])
win = Gtk.Window(title="tolvasse cover")
win.set_default_size(240, 160)
win.set_resizable(False)
win.set_accept_focus(False)
win.set_focus_on_map(False)
win.move(x, y)

# One flat colour, from a style sheet (no cairo bindings needed).
css = Gtk.CssProvider()
css.load_from_data(("* { background: #%02x%02x%02x; }" % WINDOW_RGB).encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
area = Gtk.EventBox()
win.connect("map-event", lambda w, e: say("mapped"))
area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
area.drag_source_add_text_targets()
icon = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, ICON_SIZE, ICON_SIZE)
icon.fill((ICON_RGB[0] << 24) | (ICON_RGB[1] << 16) | (ICON_RGB[2] << 8) | 0xFF)
area.drag_source_set_icon_pixbuf(icon)
area.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_text("dragged", -1))
area.connect("drag-begin", lambda w, ctx: say("drag-begin"))
area.connect("drag-end", lambda w, ctx: say("drag-end"))
win.add(area)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
