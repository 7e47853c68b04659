/*
 * Reads scripted dialog answers one JSON line at a time and turns them into typed results. next()
 * reopens the file on every call and skips the first used_ non-blank lines, so the count kept in
 * the object is the only reading position. Each typed reader calls next() once and then checks the
 * kind of value, so an answer of the wrong kind still uses up its line. path_of_file_uri decodes
 * the {"uri"} form of a path answer.
 */
#include "webshell/dialog_answers.hpp"

#include <cstdlib>
#include <fstream>

namespace webshell {
namespace {

using nlohmann::json;
using tolvasse::fail;
using tolvasse::Outcome;

bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> path_of_file_uri(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) return std::nullopt;
  uri.remove_prefix(scheme.size());
  if (uri.starts_with("localhost/")) uri.remove_prefix(std::string_view("localhost").size());
  if (!uri.starts_with('/')) return std::nullopt;
  std::string path;
  path.reserve(uri.size());
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path.push_back(uri[i]);
      continue;
    }
    // A '%' needs two more characters, and the low digit is read only when the high one is valid:
    // for a trailing "%4" high is -1, so low is -1 and the URI is refused; "%41" gives 4*16+1 =
    // 65, an 'A'.
    const int high = i + 2 < uri.size() ? hex_value(uri[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(uri[i + 2]) : -1;
    if (low < 0) return std::nullopt;
    path.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // A decoded %00 would put a NUL inside the path, which no path can hold, so the URI is refused.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::unique_ptr<DialogAnswers> DialogAnswers::from_environment(bool automation) {
  if (!automation) return nullptr;
  const char* value = std::getenv(kDialogAnswersVariable);
  if (value == nullptr || *value == '\0') return nullptr;
  return std::make_unique<DialogAnswers>(value);
}

Outcome<json> DialogAnswers::next() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return fail("Cannot read the scripted dialog answers in " + file_.string());
  std::string line;
  std::size_t seen = 0;
  while (std::getline(in, line)) {
    if (blank(line)) continue;
    // seen counts only non-blank lines; used_ goes up before parsing, so a line that is not JSON
    // is consumed too.
    if (seen++ < used_) continue;
    ++used_;
    json value = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
      return fail("Scripted dialog answer " + std::to_string(used_) + " is not JSON: " + line);
    }
    return value;
  }
  return fail("No scripted dialog answer left in " + file_.string() + " (" + std::to_string(used_) +
              " used)");
}

Outcome<std::optional<std::string>> DialogAnswers::next_path() {
  auto answer = next();
  if (!answer) return fail(answer.error());
  const json& v = answer.value();
  if (v.is_null()) return std::optional<std::string>{};
  if (v.is_string()) return std::optional<std::string>{v.get<std::string>()};
  // Any other object, or a URI that does not decode, falls through to the failure below.
  if (v.is_object() && v.size() == 1 && v.contains("uri") && v["uri"].is_string()) {
    if (auto path = path_of_file_uri(v["uri"].get_ref<const std::string&>())) return path;
  }
  return fail("Scripted dialog answer " + std::to_string(used_) +
              " should be a path, {\"uri\": a file URI} or null, got " + v.dump());
}

Outcome<bool> DialogAnswers::next_choice() {
  auto answer = next();
  if (!answer) return fail(answer.error());
  const json& v = answer.value();
  if (v.is_boolean()) return v.get<bool>();
  return fail("Scripted dialog answer " + std::to_string(used_) + " should be true or false, got " +
              v.dump());
}

Outcome<bool> DialogAnswers::next_dismissal() {
  auto answer = next();
  if (!answer) return fail(answer.error());
  const json& v = answer.value();
  if (v.is_null()) return true;
  return fail("Scripted dialog answer " + std::to_string(used_) + " should be null, got " +
              v.dump());
}

}  // namespace webshell
