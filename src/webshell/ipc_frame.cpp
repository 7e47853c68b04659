#include "webshell/ipc_frame.hpp"

#include <cstring>
#include <set>

namespace webshell {
namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool u8(std::uint8_t& out) {
    if (p_ == end_) return false;
    out = *p_++;
    return true;
  }
  bool u32(std::uint32_t& out) {
    if (static_cast<std::size_t>(end_ - p_) < 4) return false;
    out = static_cast<std::uint32_t>(p_[0]) | static_cast<std::uint32_t>(p_[1]) << 8 |
          static_cast<std::uint32_t>(p_[2]) << 16 | static_cast<std::uint32_t>(p_[3]) << 24;
    p_ += 4;
    return true;
  }
  // A length-prefixed run of bytes, as a view into the message.
  bool chunk(std::string_view& out) {
    std::uint32_t n = 0;
    if (!u32(n) || static_cast<std::size_t>(end_ - p_) < n) return false;
    out = std::string_view(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }
  std::string_view rest() {
    std::string_view r(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_));
    p_ = end_;
    return r;
  }
  bool done() const { return p_ == end_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

void put_u32(std::string& out, std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  const char b[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
  out.append(b, 4);
}

void put_chunk(std::string& out, std::string_view bytes) {
  put_u32(out, bytes.size());
  out.append(bytes);
}

}  // namespace

bool is_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = s + text.size();
  while (s < end) {
    // Plain ASCII eight bytes at a time: the common case for page text and data URLs.
    if (end - s >= 8) {
      std::uint64_t block;
      std::memcpy(&block, s, 8);
      if ((block & 0x8080808080808080ull) == 0) {
        s += 8;
        continue;
      }
    }
    const unsigned char c = *s;
    if (c < 0x80) {
      ++s;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - s) < len) return false;
    for (std::size_t i = 1; i < len; ++i) {
      if ((s[i] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i] & 0x3f);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10ffff)))
      return false;
    s += len;
  }
  return true;
}

std::string malformed_message_text(std::string_view cause) {
  return "malformed IPC message: " + std::string(cause);
}

tolvasse::Outcome<IncomingCall> decode_request(const std::uint8_t* data, std::size_t size) {
  Reader r(data, size);
  std::uint8_t version = 0, kind = 0;
  if (!r.u8(version) || !r.u8(kind)) return tolvasse::fail("truncated header");
  if (version != kFrameVersion) return tolvasse::fail("unknown version");
  std::string_view name;
  if (!r.chunk(name)) return tolvasse::fail("truncated command name");
  if (!is_utf8(name)) return tolvasse::fail("command name is not UTF-8");

  IncomingCall call;
  call.name = std::string(name);
  if (kind == kArgsBytes) {
    const std::string_view bytes = r.rest();
    call.args = CommandMessage::Bytes(bytes.begin(), bytes.end());
    return call;
  }
  if (kind != kArgsObject) return tolvasse::fail("unknown argument kind");

  std::string_view json_text;
  if (!r.chunk(json_text)) return tolvasse::fail("truncated arguments");
  nlohmann::json args = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!args.is_object()) return tolvasse::fail("arguments are not a JSON object");

  std::uint32_t count = 0;
  if (!r.u32(count)) return tolvasse::fail("truncated string count");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view key, value;
    if (!r.chunk(key) || !r.chunk(value)) return tolvasse::fail("truncated string argument");
    if (!is_utf8(key) || !is_utf8(value)) return tolvasse::fail("string argument is not UTF-8");
    const std::string k(key);
    if (args.contains(k)) return tolvasse::fail("argument given twice");
    // The one copy the host makes of a string argument: straight from the message bytes.
    args.emplace(k, std::string(value));
  }
  if (!r.done()) return tolvasse::fail("trailing bytes");
  call.args = std::move(args);
  return call;
}

std::string encode_request(std::string_view name, const nlohmann::json& args) {
  nlohmann::json rest = nlohmann::json::object();
  std::vector<std::pair<std::string, const std::string*>> strings;
  if (args.is_object()) {
    for (const auto& [k, v] : args.items()) {
      if (v.is_string())
        strings.emplace_back(k, v.get_ptr<const std::string*>());
      else
        rest[k] = v;
    }
  }
  std::string out;
  out.push_back(static_cast<char>(kFrameVersion));
  out.push_back(static_cast<char>(kArgsObject));
  put_chunk(out, name);
  put_chunk(out, to_json_text(rest));
  put_u32(out, strings.size());
  for (const auto& [k, v] : strings) {
    put_chunk(out, k);
    put_chunk(out, *v);
  }
  return out;
}

std::string encode_request_bytes(std::string_view name, std::string_view bytes) {
  std::string out;
  out.push_back(static_cast<char>(kFrameVersion));
  out.push_back(static_cast<char>(kArgsBytes));
  put_chunk(out, name);
  out.append(bytes);
  return out;
}

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string encode_reply(bool ok, const nlohmann::json& value) {
  std::string out;
  if (!ok) {
    out.push_back(static_cast<char>(kReplyFailure));
    if (value.is_string())
      out.append(value.get_ref<const std::string&>());
    else
      out.append(to_json_text(value));
    return out;
  }
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    out.reserve(s.size() + 1);
    out.push_back(static_cast<char>(kReplyString));
    out.append(s);
    return out;
  }
  out.push_back(static_cast<char>(kReplyJson));
  out.append(to_json_text(value));
  return out;
}

}  // namespace webshell
