// The navigation rule of the shell's windows: a window stays on the embedded front end's
// origin. The transport carries no origin of its own, so this rule is what keeps any other
// content from ever reaching it. Plain C++, tested without a display.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace webshell {

// The custom scheme the embedded front end is served from, and its one origin.
inline constexpr std::string_view kAppScheme = "tolvasse";
inline constexpr std::string_view kAppOrigin = "tolvasse://localhost";

enum class NavigationKind {
  link_click,  // the user followed a link
  new_window,  // window.open or a link with a target
  other,       // script navigation, form, reload, frame loads ...
};

enum class NavigationVerdict {
  allow,         // stays on the embedded origin
  open_outside,  // handed to the opener (http, https, mailto, tel)
  refuse,        // never loaded
};

// True when `url` lies on the embedded origin ("tolvasse://localhost/..." exactly).
bool on_app_origin(std::string_view url) noexcept;

// The URL of an application path inside the embedded assets ("index.html" ->
// "tolvasse://localhost/index.html").
std::string app_url(std::string_view application_path);

// What happens to a navigation to `url`. Links and new windows whose address the opener
// accepts go outside; everything else off the origin, file:// included, is refused.
NavigationVerdict decide_navigation(std::string_view url, NavigationKind kind,
                                    const std::function<bool(std::string_view)>& opener_accepts);

}  // namespace webshell
