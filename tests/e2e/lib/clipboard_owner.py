#!/usr/bin/python3
# Owns the X clipboard the way a desktop program does, until it is ended (or another owner takes
# the clipboard over), so that a paste in the program under test reads from a real X clipboard.
#
#   clipboard_owner.py image FILE           the picture in FILE, set as a program's image data is
#                                           (every image type the toolkit can write it as)
#   clipboard_owner.py TYPE=FILE ...        exactly these targets, each answered with FILE's bytes
#                                           (e.g. image/png=a.png text/html=a.html); a TYPE of
#                                           "text" offers FILE as the toolkit's plain text
#
# Prints "ready" on standard output once it owns the clipboard.
import sys

import gi

gi.require_version('Gdk', '3.0')
gi.require_version('Gtk', '3.0')
from gi.repository import Gdk, GdkPixbuf, Gtk  # noqa: E402


def main(argv):
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    if len(argv) == 3 and argv[1] == 'image':
        clipboard.set_image(GdkPixbuf.Pixbuf.new_from_file(argv[2]))
    elif len(argv) == 2 and argv[1].startswith('text='):
        with open(argv[1][len('text='):], encoding='utf-8') as f:
            clipboard.set_text(f.read(), -1)
    else:
        targets = []
        for offer in argv[1:]:
            kind, _, name = offer.partition('=')
            with open(name, 'rb') as f:
                targets.append((kind, f.read()))
        owner = Gtk.Invisible()

        def answer(_widget, data, info, _time):
            kind, content = targets[info]
            data.set(Gdk.Atom.intern(kind, False), 8, content)

        owner.connect('selection-get', answer)
        owner.connect('selection-clear-event', lambda *_: Gtk.main_quit())
        for info, (kind, _) in enumerate(targets):
            Gtk.selection_add_target(owner, Gdk.SELECTION_CLIPBOARD, Gdk.Atom.intern(kind, False), info)
        if not Gtk.selection_owner_set(owner, Gdk.SELECTION_CLIPBOARD, Gdk.CURRENT_TIME):
            print('could not own the clipboard', file=sys.stderr)
            return 1
    print('ready', flush=True)
    Gtk.main()
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
