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

}  // namespace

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
  return fail("Scripted dialog answer " + std::to_string(used_) +
              " should be a path or null, got " + v.dump());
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
