// What the opened-file hand-off needs from the running shell, and nothing more: find a
// window by label, bring it back from minimised, give it the focus, and emit an event to
// every listener. The GTK shell implements it on its real windows; tests use fakes, so the
// hand-off logic runs without a display.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace tolvasse {

class HostWindow {
 public:
  virtual ~HostWindow() = default;
  // Restores the window if it is minimised; a window that is not minimised is left alone.
  // A failure is the implementation's to swallow: callers ignore it.
  virtual void unminimize() = 0;
  // Gives the window the keyboard focus; failures are swallowed likewise.
  virtual void set_focus() = 0;
};

class HostApp {
 public:
  virtual ~HostApp() = default;
  // The window with this label, or nullptr when there is none. The pointer is used only
  // for the duration of the call that asked for it.
  virtual HostWindow* window(std::string_view label) = 0;
  // Sends `event` with `payload` to every web view and every host-side listener. A failure
  // to deliver is swallowed: the hand-off never depends on it.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace tolvasse
