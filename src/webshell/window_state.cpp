/*
 * Keeps each window's size, position and flags in one JSON file keyed by window label. Reading is
 * forgiving: a missing, unreadable or malformed file gives no states, and each bad entry or field
 * is dropped rather than failing. save_window_state reads the whole file, merges the flagged
 * fields of one label, and writes every label back through write_window_states.
 */
#include "webshell/window_state.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <system_error>

#include "support/atomic_file.hpp"
#include "support/os_error.hpp"

namespace webshell {
namespace {

using nlohmann::json;
using tolvasse::fail;
using tolvasse::Outcome;

// Bounds every stored coordinate: sizes run from 1 to this value, and positions from its negative
// to it.
constexpr long kMaxCoordinate = 100000;

// A whole number of pixels within the bounds, from any JSON number (a float from an older
// writer is accepted when it is integral).
std::optional<int> read_int(const json& entry, const char* key, long lo, long hi) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  long value = 0;
  if (it->is_number_integer()) {
    value = it->get<long>();
  } else if (it->is_number_float()) {
    // The range test runs on the double before any cast, so a huge value is refused instead of
    // overflowing long, and NaN fails both comparisons. Example: 800.0 gives 800, 800.5 is
    // refused, and 2e5 is out of range.
    double d = it->get<double>();
    if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi))) return std::nullopt;
    if (d != static_cast<double>(static_cast<long>(d))) return std::nullopt;
    value = static_cast<long>(d);
  } else {
    return std::nullopt;
  }
  if (value < lo || value > hi) return std::nullopt;
  return static_cast<int>(value);
}

bool read_bool(const json& entry, const char* key, bool fallback) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

WindowState parse_entry(const json& entry) {
  WindowState s;
  s.width = read_int(entry, "width", 1, kMaxCoordinate);
  s.height = read_int(entry, "height", 1, kMaxCoordinate);
  if (!s.width || !s.height) s.width = s.height = std::nullopt;  // a size needs both
  s.x = read_int(entry, "x", -kMaxCoordinate, kMaxCoordinate);
  s.y = read_int(entry, "y", -kMaxCoordinate, kMaxCoordinate);
  if (!s.x || !s.y) s.x = s.y = std::nullopt;
  // A flag that is absent or not a boolean keeps the value a fresh WindowState starts with.
  s.maximized = read_bool(entry, "maximized", s.maximized);
  s.visible = read_bool(entry, "visible", s.visible);
  s.decorated = read_bool(entry, "decorated", s.decorated);
  s.fullscreen = read_bool(entry, "fullscreen", s.fullscreen);
  return s;
}

json entry_json(const WindowState& s) {
  json e = json::object();
  // Only complete pairs are written, matching what parse_entry accepts; the four flags are always
  // written.
  if (s.width && s.height) {
    e["width"] = *s.width;
    e["height"] = *s.height;
  }
  if (s.x && s.y) {
    e["x"] = *s.x;
    e["y"] = *s.y;
  }
  e["maximized"] = s.maximized;
  e["visible"] = s.visible;
  e["decorated"] = s.decorated;
  e["fullscreen"] = s.fullscreen;
  return e;
}

}  // namespace

std::filesystem::path window_state_file(const std::filesystem::path& data_folder) {
  return data_folder / kWindowStateFileName;
}

WindowStates parse_window_states(const std::string& text) {
  WindowStates states;
  // With exceptions off, malformed text parses to a discarded value, which is not an object, so it
  // gives no states. Entries that are not objects are skipped.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return states;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.value().is_object()) states[it.key()] = parse_entry(it.value());
  }
  return states;
}

std::string serialize_window_states(const WindowStates& states) {
  json doc = json::object();
  for (const auto& [label, state] : states) doc[label] = entry_json(state);
  // Labels come from the program, but replace rather than throw on a stray byte.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

WindowStates read_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  // A failed open or read gives an empty map, the same as a file with no entries.
  if (in.bad()) return {};
  return parse_window_states(text.str());
}

std::optional<WindowState> load_window_state(const std::filesystem::path& file,
                                             const std::string& label) {
  WindowStates states = read_window_states(file);
  auto it = states.find(label);
  if (it == states.end()) return std::nullopt;
  return it->second;
}

Outcome<bool> write_window_states(const std::filesystem::path& file, const WindowStates& states) {
  // A bare file name has no parent, so the current folder is passed instead; create_directories
  // reports no error for a folder that already exists.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return fail("Failed to create " + folder.string() + ": " + tolvasse::os_cause(ec.value()));
  const std::string text = serialize_window_states(states);
  auto written = tolvasse::replace_file_contents(
      file.string(), {std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())});
  if (!written) return fail("Failed to write " + file.string() + ": " + written.error());
  return true;
}

Outcome<bool> save_window_state(const std::filesystem::path& file, const std::string& label,
                                const WindowState& state, std::uint32_t flags) {
  WindowStates states = read_window_states(file);
  // operator[] creates a default entry for a new label, so only the fields named in `flags` differ
  // from a fresh state, and unflagged fields keep what the file had. Because the read gives an
  // empty map on any read or parse failure, the write then holds only this label.
  WindowState& saved = states[label];
  if (flags & kStateSize) {
    saved.width = state.width;
    saved.height = state.height;
  }
  if (flags & kStatePosition) {
    saved.x = state.x;
    saved.y = state.y;
  }
  if (flags & kStateMaximized) saved.maximized = state.maximized;
  if (flags & kStateVisible) saved.visible = state.visible;
  if (flags & kStateDecorations) saved.decorated = state.decorated;
  if (flags & kStateFullscreen) saved.fullscreen = state.fullscreen;
  return write_window_states(file, states);
}

}  // namespace webshell
