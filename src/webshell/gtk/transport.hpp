// The page transport inside the GTK shell: the script every page gets first and the one
// channel every page call takes. Internal to the shell's GTK code.
#pragma once

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace webshell {

class Window;

// Adds the transport script (the page's `window.__TOLVASSE_IPC__`) at document start; the
// page scripts of the plugins come after it.
void add_transport_script(WebKitUserContentManager* content);

// Opens the one channel on which every call of `window`'s page arrives, answered one reply
// a call.
void open_channel(WebKitUserContentManager* content, Window& window);

}  // namespace webshell
