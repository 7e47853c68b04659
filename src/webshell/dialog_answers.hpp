// Scripted dialog answers for end-to-end tests. In automation mode only, the environment
// variable TOLVASSE_TEST_DIALOG_ANSWERS may name a file holding one JSON value a line; each
// dialog the page opens (and the web view's own <input type=file> chooser) takes the next
// line as the user's answer instead of showing a window:
//   open / save / file chooser: a path string, or null for "cancelled"; a file name that
//                               is not UTF-8 (no JSON string holds it) as its file URI,
//                               {"uri": "file:///media/usb/caf%E9.vspace"}
//   ask / confirm:              true or false
//   message:                    null
// Blank lines are skipped. The file is read again on every answer, so a test may append
// lines while the program runs; a line is handed out once, in order.
// Plain C++: the GTK dialog plugin asks here first and shows a real dialog only when
// `DialogAnswers::from_environment` gave nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/outcome.hpp"

namespace webshell {

inline constexpr const char* kDialogAnswersVariable = "TOLVASSE_TEST_DIALOG_ANSWERS";

// The local path of a "file://" URI (host empty or "localhost"), its %XX escapes decoded
// to the bytes they stand for; nothing for any other text or a path holding a NUL.
std::optional<std::string> path_of_file_uri(std::string_view uri);

class DialogAnswers {
 public:
  explicit DialogAnswers(std::filesystem::path file) : file_(std::move(file)) {}

  // The scripted answers when `automation` is on and the variable names a file (non-empty
  // value); nothing otherwise, so outside automation mode the variable is ignored.
  static std::unique_ptr<DialogAnswers> from_environment(bool automation);

  // The next raw answer. Failure when the file cannot be read, when no line is left, or when
  // the line is not JSON; the failing line is consumed either way, so one bad line does not
  // stick.
  tolvasse::Outcome<nlohmann::json> next();

  // Typed answers; a value of the wrong kind is a Failure naming what was expected.
  // open/save/file chooser: the chosen path (the bytes of a {"uri"} answer decoded), or
  // nothing when the answer is null (cancelled).
  tolvasse::Outcome<std::optional<std::string>> next_path();
  // ask/confirm: the button answered.
  tolvasse::Outcome<bool> next_choice();
  // message: the answer must be null (the dialog was dismissed).
  tolvasse::Outcome<bool> next_dismissal();

  const std::filesystem::path& file() const noexcept { return file_; }
  std::size_t used() const noexcept { return used_; }

 private:
  std::filesystem::path file_;
  std::size_t used_ = 0;  // answers (non-blank lines) handed out so far
};

}  // namespace webshell
