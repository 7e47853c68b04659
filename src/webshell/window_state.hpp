// Window-state persistence: the file that remembers each window's size, position and modes
// between runs. Plain C++ (no GTK): the GTK side reads the window's current values into a
// WindowState, hands it here on close, and applies what `load_window_state` returns when it
// creates the window.
//
// The file is ".window-state.json" in the application's data folder, one JSON object keyed
// by window label:
//   {"main": {"width": 800, "height": 600, "x": 40, "y": 30,
//             "maximized": false, "visible": true, "decorated": true, "fullscreen": false}}
// A missing, unreadable or corrupt file, or a field of the wrong type, never stops start-up:
// whatever cannot be read takes its default, so the window then opens as configured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/outcome.hpp"

namespace webshell {

// The six kinds of window state that are recorded and restored.
enum StateFlag : std::uint32_t {
  kStateSize = 1u << 0,
  kStatePosition = 1u << 1,
  kStateMaximized = 1u << 2,
  kStateVisible = 1u << 3,
  kStateDecorations = 1u << 4,
  kStateFullscreen = 1u << 5,
};
inline constexpr std::uint32_t kAllStateFlags = 0x3f;

inline constexpr const char* kWindowStateFileName = ".window-state.json";

struct WindowState {
  // Size in logical pixels of the window when it is neither maximised nor full screen (the
  // size to come back to). Absent: the window record's size applies.
  std::optional<int> width;
  std::optional<int> height;
  // Position of the window's frame on the screen, logical pixels; absent: the window
  // manager places the window.
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;  // by window label

// `data_folder` / ".window-state.json".
std::filesystem::path window_state_file(const std::filesystem::path& data_folder);

// Every window's saved state. Missing or corrupt file: an empty map. A width or height that
// is not a positive number of pixels (at most 100000) is dropped, as is a position beyond
// +-100000; a wrong-typed field takes its default; an entry that is not an object is skipped.
WindowStates read_window_states(const std::filesystem::path& file);

// The saved state of one window, or nothing when none was saved (first run).
std::optional<WindowState> load_window_state(const std::filesystem::path& file,
                                             const std::string& label);

// Writes the whole map with the shared file replacement (support/atomic_file.hpp): the folder
// is created if missing, and a crash leaves either the old or the new file, never a torn one.
// Failure text: "Failed to create <folder>: <cause>" or "Failed to write <file>: <cause>".
tolvasse::Outcome<bool> write_window_states(const std::filesystem::path& file,
                                            const WindowStates& states);

// Records one window's state, keeping the other windows' entries already in the file.
// Only the kinds in `flags` are taken from `state`; the others keep their saved values
// (or defaults).
tolvasse::Outcome<bool> save_window_state(const std::filesystem::path& file,
                                          const std::string& label, const WindowState& state,
                                          std::uint32_t flags = kAllStateFlags);

// JSON form of the map, as written to the file (exposed for tests and diagnostics).
std::string serialize_window_states(const WindowStates& states);
// Parses the file's text; same tolerance as read_window_states.
WindowStates parse_window_states(const std::string& text);

}  // namespace webshell
