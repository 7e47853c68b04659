"""A window that drags what its command line gives (run with the system python3, which has
GTK's introspection bindings): file URIs, offered as a URI list as file managers offer them,
or with --text a text, offered as text. Used to drop things on the program's window; says on
stdout when the drag begins, when the target accepts it, when the target asks the source to
delete what it gave, and when the drag ends (with the action it ended with)."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

text = sys.argv[2] if sys.argv[1:2] == ["--text"] else None
uris = [] if text is not None else sys.argv[1:]
win = Gtk.Window(title="tolvasse drag source")
win.set_default_size(200, 200)
win.move(0, 0)
button = Gtk.Button(label="drag me")
# A file manager lets the target choose between a copy and a move.
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [],
                       Gdk.DragAction.COPY | Gdk.DragAction.MOVE)
if text is None:
    button.drag_source_add_uri_targets()
    button.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris))
else:
    button.drag_source_add_text_targets()
    button.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_text(text, -1))


def say(line):
    print(line, flush=True)


# What the test waits on: the drag has begun, a target has accepted it, it has ended.
def begun(widget, context):
    context.connect("action-changed",
                    lambda ctx, action: say("accepted") if action else say("refused"))
    say("drag-begin")


button.connect("drag-begin", begun)
button.connect("drag-data-delete", lambda w, ctx: say("delete asked"))
button.connect("drag-failed", lambda w, ctx, result: say("failed") or False)
button.connect("drag-end", lambda w, ctx: say(f"ended {ctx.get_selected_action().value_names}"))
win.add(button)
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
