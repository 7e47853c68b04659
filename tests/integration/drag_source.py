"""A window that drags the file URIs given on its command line (run with the system python3,
which has GTK's introspection bindings). Used to drop files on the program's window; says on
stdout when the drag begins and when the target accepts it."""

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


def say(line):
    print(line, flush=True)


# What the test waits on: the drag has begun, and a target has accepted it.
def begun(widget, context):
    context.connect("action-changed",
                    lambda ctx, action: say("accepted") if action else say("refused"))
    say("drag-begin")


button.connect("drag-begin", begun)
win.add(button)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
