#include "shell/dispatch.hpp"

#include <exception>
#include <utility>

#include "commands/space_commands.hpp"
#include "commands/veskel_commands.hpp"
#include "shell/pending_paths.hpp"
#include "support/secret.hpp"

namespace tolvasse {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause) {
  std::string t = "invalid args `";
  t.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return t;
}

std::string missing_key_cause(std::string_view command, std::string_view key) {
  std::string t = "command ";
  t.append(command).append(" missing required key ").append(key);
  return t;
}

std::string wrong_type_cause(std::string_view json_type) {
  std::string t = "invalid type: ";
  t.append(json_type).append(", expected a string");
  return t;
}

std::string not_unicode_cause() {
  return "invalid value: a text that is not valid Unicode, expected a string";
}

std::string bytes_payload_cause(std::string_view command, std::string_view key) {
  std::string t = "command ";
  t.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return t;
}

std::string unexpected_failure_text(std::string_view command, std::string_view what) {
  std::string t = "Command ";
  t.append(command).append(" failed unexpectedly: ").append(what);
  return t;
}

namespace {

DispatchFaultHook g_fault_hook = nullptr;

void before_command(std::string_view command) {
  if (g_fault_hook != nullptr) g_fault_hook(command);
}

using webshell::wipe_args;

struct WipeArgsOnExit {
  webshell::CommandMessage& m;
  ~WipeArgsOnExit() { wipe_args(m); }
};

// Reads the arguments of one command in the order its `take` calls name them. The first key
// that is missing or not a JSON string stops the reading: later takes do nothing, and
// `failed()` holds the rejection text naming that first key.
//
// The argument texts are moved out of the message's JSON tree, not copied, and whatever the
// tree still holds is overwritten when the dispatch ends. That covers every copy this process
// owns; the copies the page's script engine and the web process made on the way here are
// beyond the host's reach.
class ArgReader {
 public:
  ArgReader(webshell::CommandMessage& m, std::string_view command) : m_(m), command_(command) {}

  bool take(std::string_view key, std::string& out) {
    std::string* s = locate(key);
    if (s == nullptr) return false;
    out = std::move(*s);
    wipe_string(*s);  // a moved-from small string may keep its characters in place
    return true;
  }
  bool take(std::string_view key, SecretString& out) {
    std::string* s = locate(key);
    if (s == nullptr) return false;
    out = SecretString(std::move(*s));  // wipes what the tree's string kept
    return true;
  }

  bool failed() const noexcept { return !error_.empty(); }
  std::string take_error() { return std::move(error_); }

 private:
  std::string* locate(std::string_view key) {
    if (failed()) return nullptr;
    if (std::holds_alternative<webshell::CommandMessage::Bytes>(m_.args)) {
      error_ = invalid_args_text(key, command_, bytes_payload_cause(command_, key));
      return nullptr;
    }
    nlohmann::json& args = std::get<nlohmann::json>(m_.args);
    // Anything but an object holds no keys at all.
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || it == args.end()) {
      error_ = invalid_args_text(key, command_, missing_key_cause(command_, key));
      return nullptr;
    }
    if (!it->is_string()) {
      error_ = invalid_args_text(key, command_, wrong_type_cause(it->type_name()));
      return nullptr;
    }
    return it->get_ptr<std::string*>();
  }

  webshell::CommandMessage& m_;
  std::string_view command_;
  std::string error_;
};

template <class T>
void reply_outcome(webshell::Reply& reply, Outcome<T>&& result) {
  if (!result.ok()) {
    reply.reject(result.error());
    return;
  }
  if constexpr (std::is_same_v<T, SecretString>) {
    // An opened text: the engine checked it is well-formed UTF-8 as it opened it, so its
    // buffer is handed over as a checked text, neither copied nor checked again. What stays
    // behind in the holder is wiped when it goes.
    reply.resolve_text(std::move(result.value().unsafe_mutable()));
  } else {
    reply.resolve(nlohmann::json(std::move(result).value()));
  }
}

void run(webshell::CommandMessage& m, std::string_view cmd) {
  ArgReader args(m, cmd);
  auto refused = [&]() {
    if (!args.failed()) return false;
    m.reply.reject(args.take_error());
    return true;
  };

  if (cmd == "save_vault") {
    std::string filename;
    SecretString password, content;
    args.take("filename", filename);
    args.take("password", password);
    args.take("content", content);
    if (refused()) return;
    before_command(cmd);
    reply_outcome(m.reply,
                  save_vault(std::move(filename), std::move(password), std::move(content)));
  } else if (cmd == "load_vault") {
    std::string filename;
    SecretString password;
    args.take("filename", filename);
    args.take("password", password);
    if (refused()) return;
    before_command(cmd);
    reply_outcome(m.reply, load_vault(std::move(filename), std::move(password)));
  } else if (cmd == "check_vault_exists") {
    std::string path;
    args.take("path", path);
    if (refused()) return;
    before_command(cmd);
    m.reply.resolve(check_vault_exists(path));
  } else if (cmd == "export_shared_file") {
    std::string file_path;
    SecretString temp_password, content;
    args.take("filePath", file_path);
    args.take("tempPassword", temp_password);
    args.take("content", content);
    if (refused()) return;
    before_command(cmd);
    reply_outcome(m.reply, export_shared_file(std::move(file_path), std::move(temp_password),
                                              std::move(content)));
  } else if (cmd == "encrypt_secret") {
    SecretString plaintext, key;
    args.take("plaintext", plaintext);
    args.take("key", key);
    if (refused()) return;
    before_command(cmd);
    reply_outcome(m.reply, encrypt_secret(std::move(plaintext), std::move(key)));
  } else if (cmd == "decrypt_secret") {
    std::string ciphertext;
    SecretString key;
    args.take("ciphertext", ciphertext);
    args.take("key", key);
    if (refused()) return;
    before_command(cmd);
    reply_outcome(m.reply, decrypt_secret(std::move(ciphertext), std::move(key)));
  } else if (cmd == "frontend_is_ready") {
    before_command(cmd);
    m.reply.resolve(nlohmann::json(frontend_is_ready()));
  } else if (cmd == "log_to_vorn") {
    std::string message;
    args.take("message", message);
    if (refused()) return;
    before_command(cmd);
    log_to_vorn(message);
    m.reply.resolve(nullptr);
  }
}

}  // namespace

void set_dispatch_fault_for_testing(DispatchFaultHook hook) noexcept {
  g_fault_hook = hook;
}

bool dispatch_command(webshell::CommandMessage& message) {
  std::string_view matched;
  for (std::string_view name : kHostCommandNames)
    if (message.name == name) matched = name;
  if (matched.empty()) {
    // Not ours: the shell refuses it by its name alone, and what the page sent with it (a
    // password, if the page misspelt a command) goes like every other copy.
    wipe_args(message);
    return false;
  }

  WipeArgsOnExit wipe{message};
  if (message.not_unicode) {
    // What arrived of that text is cut short: running the command on it would seal, open or
    // write something other than what the page holds.
    message.reply.reject(invalid_args_text(*message.not_unicode, matched, not_unicode_cause()));
    return true;
  }
  try {
    run(message, matched);
  } catch (const std::exception& e) {
    message.reply.reject(unexpected_failure_text(matched, e.what()));
  } catch (...) {
    message.reply.reject(unexpected_failure_text(matched, "unknown error"));
  }
  // A command that returned without answering (none does) must still not leave the page
  // waiting.
  if (!message.reply.sent()) message.reply.reject(unexpected_failure_text(matched, "no reply"));
  return true;
}

}  // namespace tolvasse
