// The shell's plugins: single instance, file system, window state, opener, dialogs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webshell/gtk/shell.hpp"
#include "webshell/window_state.hpp"

namespace webshell {

// Called in the running instance, on the main thread, for every later launch.
using SecondInstanceCallback =
    std::function<void(App&, const std::vector<std::string>& argv, const std::string& cwd)>;

// Recognises a running instance by the application identifier: on the session bus
// (GApplication) and, when no bus can be reached, over a per-user abstract socket. A later
// launch hands over its arguments and working directory and the process ends with code 0,
// before the toolkit (and so any display) is touched.
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback);

// The file-system service: registered, with no call of its own that a page may reach.
std::unique_ptr<Plugin> fs_plugin();

// Saves each window's state when it closes and restores it when the window is created.
std::unique_ptr<Plugin> window_state_plugin(std::uint32_t flags = kAllStateFlags,
                                            std::string file_name = kWindowStateFileName);

// Opens http, https, mailto and tel addresses outside the window; with `open_links_on_click`
// the page also gets the link-click script.
std::unique_ptr<Plugin> opener_plugin(bool open_links_on_click = true);

// Native dialogs: open, save, ask, confirm, message. In automation mode the answers may come
// from the scripted-answers file instead.
std::unique_ptr<Plugin> dialog_plugin();

}  // namespace webshell
