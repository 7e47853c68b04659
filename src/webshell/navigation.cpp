/*
 * Decides whether a window may load a URL: only the embedded origin loads in place, links and new
 * windows the opener accepts go outside, and everything else is refused.
 */
#include "webshell/navigation.hpp"

namespace webshell {

bool on_app_origin(std::string_view url) noexcept {
  if (!url.starts_with(kAppOrigin)) return false;
  const std::string_view rest = url.substr(kAppOrigin.size());
  // Anything but a path right after the host ("localhost.other", "localhost:1",
  // "localhost@other") is another origin.
  return rest.empty() || rest.front() == '/';
}

std::string app_url(std::string_view application_path) {
  while (application_path.starts_with('/')) application_path.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(application_path);
}

NavigationVerdict decide_navigation(std::string_view url, NavigationKind kind,
                                    const std::function<bool(std::string_view)>& opener_accepts) {
  if (on_app_origin(url)) return NavigationVerdict::allow;
  // Other navigations never go outside, even to an address the opener accepts, and without an
  // opener they are refused.
  if (kind != NavigationKind::other && opener_accepts && opener_accepts(url))
    return NavigationVerdict::open_outside;
  return NavigationVerdict::refuse;
}

}  // namespace webshell
