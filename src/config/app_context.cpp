/*
 * Builds the program's fixed application context from constants and the embedded asset table. Two
 * values given as text are read by small strict parsers: an absolute URL and a semantic version.
 * build_generated_context fills the configuration, the package record, the permission table and
 * the icon. It rejects any granted entry with an empty window pattern and throws
 * std::invalid_argument rather than return a partial context; context_thread_body only forwards to
 * it.
 */
#include "config/app_context.hpp"

#include <array>
#include <cctype>
#include <stdexcept>

namespace tolvasse {
namespace {

// Address of a local development server; parsed when the context is built, used by nothing
// in the released program.
constexpr const char* kDevUrl = "http://localhost:5173/";

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Takes 1 to 19 decimal digits, so the value always fits in 64 bits (nineteen nines is below 2^64)
// and needs no overflow check; "007" passes only with allow_leading_zero, giving 7, and `out` is
// written only on success.
bool parse_uint(std::string_view s, std::uint64_t& out, bool allow_leading_zero) {
  if (s.empty() || s.size() > 19) return false;
  if (!allow_leading_zero && s.size() > 1 && s[0] == '0') return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of the pre-release
// without leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // With no further dot, npos as the count takes the rest of the text as the last identifier.
    std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!(is_alpha(c) || is_digit(c) || c == '-')) return false;
      if (!is_digit(c)) all_digits = false;
    }
    // Only all-digit identifiers count as numeric, so "0a" passes in a pre-release but "01" fails.
    if (numeric_no_leading_zero && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The default window icon, in the program's static data: referenced, never copied.
constexpr std::uint8_t kWindowIconPixels[32 * 32 * 4] = {
#include "config/window_icon_pixels.inc"
};

WindowConfig main_window() {
  WindowConfig w;  // every value of the record is its member's initialiser
  w.label = "main";
  w.url = "index.html";
  w.title = "Tolvasse";
  return w;
}

}  // namespace

AbsoluteUrl parse_absolute_url(const std::string& text) {
  auto bad = [&]() { return std::invalid_argument("not an absolute URL: " + text); };
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(text[0])) throw bad();
  AbsoluteUrl url;
  url.text = text;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) throw bad();
    url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // Any control byte, space or DEL anywhere in the text rejects it, before the authority is split.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) throw bad();
  std::string_view rest = std::string_view{text}.substr(colon + 1);
  if (rest.substr(0, 2) != "//") throw bad();  // the server address needs an authority
  rest.remove_prefix(2);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  url.path = end == std::string_view::npos || rest[end] != '/'
                 ? std::string("/")
                 : std::string(rest.substr(end, rest.find_first_of("?#", end) - end));
  // User information up to the last '@' is dropped, leaving only host and port.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // A bracketed IPv6 literal keeps its brackets in the host, and its colons are not read as a port
  // separator.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw bad();
    host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
  } else {
    std::size_t pc = authority.find(':');
    host = authority.substr(0, pc);
    authority.remove_prefix(pc == std::string_view::npos ? authority.size() : pc);
  }
  if (!authority.empty()) {  // ":port"
    std::string_view port = authority.substr(1);
    if (authority.front() != ':') throw bad();
    // An empty port after ':' is accepted and leaves `port` unset; leading zeros are allowed, so
    // ":080" gives 80, and anything above 65535 throws.
    if (!port.empty()) {
      std::uint64_t p = 0;
      if (!parse_uint(port, p, true) || p > 65535) throw bad();
      url.port = static_cast<std::uint16_t>(p);
    }
  }
  if (host.empty()) throw bad();
  url.host = std::string(host);
  return url;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build_metadata.empty()) s += "+" + build_metadata;
  return s;
}

SemVer parse_semver(const std::string& text) {
  auto bad = [&]() { return std::invalid_argument("not a semantic version: " + text); };
  std::string_view s = text;
  SemVer v;
  // Build metadata is split off at the first '+', then the pre-release at the first '-' of what
  // remains, so "1.2.3-rc.1+b-7" gives pre-release "rc.1" and metadata "b-7".
  if (std::size_t plus = s.find('+'); plus != std::string_view::npos) {
    std::string_view meta = s.substr(plus + 1);
    if (!valid_identifiers(meta, false)) throw bad();
    v.build_metadata = std::string(meta);
    s = s.substr(0, plus);
  }
  if (std::size_t dash = s.find('-'); dash != std::string_view::npos) {
    std::string_view pre = s.substr(dash + 1);
    if (!valid_identifiers(pre, true)) throw bad();
    v.pre_release = std::string(pre);
    s = s.substr(0, dash);
  }
  // Exactly two dots must remain, and each number rejects leading zeros, so "1.2" and "1.02.3"
  // both throw.
  std::size_t d1 = s.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : s.find('.', d1 + 1);
  if (d2 == std::string_view::npos || s.find('.', d2 + 1) != std::string_view::npos) throw bad();
  if (!parse_uint(s.substr(0, d1), v.major, false) ||
      !parse_uint(s.substr(d1 + 1, d2 - d1 - 1), v.minor, false) ||
      !parse_uint(s.substr(d2 + 1), v.patch, false))
    throw bad();
  return v;
}

const WindowConfig* AppConfig::window(const std::string& label) const noexcept {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

WindowIcon default_window_icon() {
  return WindowIcon{kWindowIconPixels, 32, 32};
}

AppContext build_generated_context(EmbeddedAssets assets) {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = "Tolvasse";
  c.version = "1.0.4";
  c.identifier = "com.quorvane.tolvasse";
  c.windows.push_back(main_window());
  c.build.dev_url = parse_absolute_url(kDevUrl);
  c.build.frontend_dist = "../dist";
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};

  ctx.package.name = "Tolvasse";
  ctx.package.version = parse_semver("1.0.4");
  ctx.package.authors = "you";
  ctx.package.description = "A Tolvasse notebook";
  ctx.package.package_name = "tolvasse";

  ctx.permissions = build_resolved_permission_table();
  // An empty window pattern would match only an empty label, so one anywhere in the table throws
  // instead.
  for (const auto& [key, entries] : ctx.permissions.allowed)
    for (const auto& e : entries)
      for (const auto& pattern : e.window_patterns)
        if (pattern.empty()) throw std::invalid_argument("empty window pattern for " + key);

  ctx.default_window_icon = default_window_icon();
  // The table keeps only the pointer and count it is given; the asset bytes stay in place.
  ctx.assets = AssetTable(assets);
  return ctx;
}

AppContext context_thread_body(EmbeddedAssets assets) {
  return build_generated_context(assets);
}

}  // namespace tolvasse
