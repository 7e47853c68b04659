#include "webshell/ipc_frame.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "support/secret.hpp"

namespace webshell {
std::string malformed_message_text(std::string_view cause) {
  return "malformed IPC message: " + std::string(cause);
}

tolvasse::Outcome<IncomingCall> decode_request(std::string_view header_text,
                                               std::vector<std::string>&& strings,
                                               StringSource source) {
  // The page's texts (a password among them) leave here inside the call or not at all. Every
  // check comes before the first text is moved, so a refused call still holds them all here;
  // on every way out what stays behind is wiped, a moved short text's husk included, and so are
  // the bytes decoded from a payload refused part-way.
  struct WipeOnExit {
    std::vector<std::string>& strings;
    ~WipeOnExit() {
      for (auto& s : strings) tolvasse::wipe_string(s);
    }
  } wipe{strings};

  nlohmann::json header = nlohmann::json::parse(header_text, nullptr, /*allow_exceptions=*/false);
  if (!header.is_object()) return tolvasse::fail("header is not a JSON object");
  const auto cmd = header.find("cmd");
  if (cmd == header.end() || !cmd->is_string()) return tolvasse::fail("header names no command");

  IncomingCall call;
  call.name = cmd->get<std::string>();

  const auto bytes = header.find("bytes");
  if (bytes != header.end() && bytes->is_boolean() && bytes->get<bool>()) {
    if (strings.size() != 1) return tolvasse::fail("a bytes payload is one string");
    const std::string& body = strings.front();
    CommandMessage::Bytes out;
    // Room for every byte up front: the buffer never moves, so the one block to wipe when the
    // payload is refused part-way is this one.
    out.reserve(body.size());
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    const auto* end = p + body.size();
    while (p < end) {
      if (*p < 0x80) {
        out.push_back(*p++);
      } else if ((*p == 0xc2 || *p == 0xc3) && end - p >= 2 && (p[1] & 0xc0) == 0x80) {
        out.push_back(static_cast<std::uint8_t>(((*p & 0x1f) << 6) | (p[1] & 0x3f)));
        p += 2;
      } else {
        tolvasse::secure_wipe(out.data(), out.size());
        return tolvasse::fail("bytes payload holds a character above U+00FF");
      }
    }
    call.args = std::move(out);
    return call;
  }

  nlohmann::json args = nlohmann::json::object();
  if (const auto a = header.find("args"); a != header.end()) {
    if (!a->is_object()) return tolvasse::fail("arguments are not a JSON object");
    args = std::move(*a);
  }
  const auto keys = header.find("strings");
  if (const auto lone = header.find("notUnicode"); lone != header.end()) {
    if (!lone->is_array())
      return tolvasse::fail("keys of texts that are not Unicode are not a list");
    for (const auto& key : *lone) {
      const bool known = key.is_string() && keys != header.end() && keys->is_array() &&
                         std::find(keys->begin(), keys->end(), key) != keys->end();
      if (!known) return tolvasse::fail("a text that is not Unicode names no string argument");
      if (!call.not_unicode) call.not_unicode = key.get<std::string>();
    }
  }
  if (keys != header.end()) {
    if (!keys->is_array()) return tolvasse::fail("string keys are not a list");
    if (keys->size() != strings.size()) return tolvasse::fail("string count does not match");
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < keys->size(); ++i) {
      const nlohmann::json& key = (*keys)[i];
      if (!key.is_string()) return tolvasse::fail("a string key is not a string");
      const std::string& k = key.get_ref<const std::string&>();
      if (args.contains(k) || !seen.insert(k).second) return tolvasse::fail("argument given twice");
      if (source == StringSource::unchecked && !tolvasse::is_valid_utf8(strings[i]))
        return tolvasse::fail("a string argument is not UTF-8");
    }
    // Moved, not copied: the text the host read from the script value is the argument.
    for (std::size_t i = 0; i < keys->size(); ++i)
      args.emplace((*keys)[i].get_ref<const std::string&>(), std::move(strings[i]));
  } else if (!strings.empty()) {
    return tolvasse::fail("string count does not match");
  }
  call.args = std::move(args);
  return call;
}

OutgoingCall encode_request(std::string_view name, const nlohmann::json& args) {
  OutgoingCall out;
  nlohmann::json header = {{"cmd", name}};
  nlohmann::json keys = nlohmann::json::array();
  if (args.is_object()) {
    nlohmann::json rest = nlohmann::json::object();
    for (const auto& [k, v] : args.items()) {
      if (v.is_string()) {
        keys.push_back(k);
        out.strings.push_back(v.get<std::string>());
      } else {
        rest[k] = v;
      }
    }
    header["args"] = std::move(rest);
  } else {
    header["args"] = args;
  }
  header["strings"] = std::move(keys);
  out.header = to_json_text(header);
  return out;
}

OutgoingCall encode_request_bytes(std::string_view name, std::string_view bytes) {
  OutgoingCall out;
  out.header = to_json_text({{"cmd", name}, {"bytes", true}});
  std::string body;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      body.push_back(static_cast<char>(c));
    } else {
      body.push_back(static_cast<char>(0xc0 | (c >> 6)));
      body.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  out.strings.push_back(std::move(body));
  return out;
}

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ReplyText take_reply(bool ok, nlohmann::json&& value) {
  ReplyText out;
  if (value.is_string()) {
    out.status = ok ? kReplyString : kReplyFailure;
    auto& s = *value.get_ptr<std::string*>();
    if (tolvasse::is_valid_utf8(s)) {
      out.text = std::move(s);
    } else {
      out.text.reserve(s.size());
      tolvasse::append_utf8_replacing(out.text, s);
    }
    return out;
  }
  out.status = ok ? kReplyJson : kReplyFailure;
  out.text = to_json_text(value);
  return out;
}

namespace {

// The status followed by the text, in a buffer of its own. The text may be an opened space
// or secret: growing its buffer in place would free the old block with the text still in it,
// so the old buffer is wiped here, once the text has been copied out of it.
std::string status_in_front(ReplyText& reply) {
  std::string framed;
  framed.reserve(reply.text.size() + 1);
  framed.push_back(reply.status);
  framed.append(reply.text);
  tolvasse::wipe_string(reply.text);
  return framed;
}

}  // namespace

bool put_status_in_front(ReplyText& reply) {
  if (reply.text.size() >= kShortReply) return false;
  reply.text = status_in_front(reply);
  return true;
}

std::string encode_reply(bool ok, const nlohmann::json& value) {
  ReplyText reply = take_reply(ok, nlohmann::json(value));
  return status_in_front(reply);
}

}  // namespace webshell
