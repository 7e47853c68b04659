"""A window that drags the file URIs given on its command line (run with the system python3,
which has GTK's introspection bindings). Used to drop files on the program's window."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

uris = sys.argv[1:]
win = Gtk.Window(title="tolvasse drag source")
win.set_default_size(200, 200)
win.move(0, 0)
button = Gtk.Button(label="drag me")
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()
button.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris))
win.add(button)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
