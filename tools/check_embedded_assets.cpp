// Checks the asset table the program links, as the program will serve it: every stream
// decodes to its recorded size, and the table holds exactly the front end's six files (the
// page, one script and one style sheet under /assets/, the logo equal to the 256-pixel icon,
// the page icon and one further image).
//
//   check_embedded_assets <icons-folder>
#include <brotli/decode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "config/embedded_asset.hpp"

namespace {

// Counts failed checks across main; the exit code depends only on it.
int failures = 0;

// Reports a failed check without stopping, so one run lists every failure.
void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::cerr << "FAIL: " << what << "\n";
    ++failures;
  }
}

bool starts_with(const std::string& s, const std::string& p) {
  // rfind starting at 0 only matches at the start, so this is a prefix test.
  return s.rfind(p, 0) == 0;
}
bool ends_with(const std::string& s, const std::string& p) {
  // The size guard keeps s.size() - p.size() from wrapping around when p is longer.
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

}  // namespace

// Exits 2 on wrong usage, 1 if any check failed, 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: check_embedded_assets <icons-folder>\n";
    return 2;
  }
  const auto table = tolvasse::generated_embedded_assets();
  std::map<std::string, std::string> files;  // path -> decoded bytes
  std::map<std::string, std::string> types;
  std::string previous;
  for (std::size_t i = 0; i < table.count; ++i) {
    const auto& a = table.items[i];
    const std::string path = a.path;
    // Strict < proves the table is sorted and free of duplicates in one pass.
    expect(previous.empty() || previous < path, "paths sorted and unique at " + path);
    previous = path;
    // The buffer holds exactly the recorded size; a stream that decodes to more fails, and one
    // that decodes to less leaves size smaller.
    std::string out(a.original_size, '\0');
    std::size_t size = out.size();
    auto r = BrotliDecoderDecompress(a.size, a.data, &size, reinterpret_cast<uint8_t*>(out.data()));
    expect(r == BROTLI_DECODER_RESULT_SUCCESS && size == a.original_size,
           path + " decodes to its " + std::to_string(a.original_size) + " bytes");
    // Stored even if decoding failed, so the later checks still run and report.
    files[path] = out;
    types[path] = a.mime_type;
    std::cout << path << "  " << a.mime_type << "  " << a.size << " stored, " << a.original_size
              << " decoded\n";
  }

  std::string script, style, other_svg;
  int scripts = 0, styles = 0, root_svgs = 0;
  for (const auto& [path, bytes] : files) {
    if (starts_with(path, "/assets/") && ends_with(path, ".js")) ++scripts, script = path;
    if (starts_with(path, "/assets/") && ends_with(path, ".css")) ++styles, style = path;
    // No second '/' means a root file: "/favicon.svg" counts, "/assets/a.svg" does not.
    if (ends_with(path, ".svg") && path.find('/', 1) == std::string::npos) {
      ++root_svgs;
      if (path != "/favicon.svg") other_svg = path;
    }
  }
  expect(files.size() == 6, "six files (" + std::to_string(files.size()) + " found)");
  expect(scripts == 1, "one script under /assets/");
  expect(styles == 1, "one style sheet under /assets/");
  expect(files.count("/favicon.svg") == 1, "the page icon /favicon.svg");
  // Two root SVGs, one of them the page icon, leave other_svg naming the other.
  expect(root_svgs == 2 && !other_svg.empty(), "one further SVG image at the root");
  // operator[] yields an empty string for a missing path, so the check fails instead of crashing.
  expect(types["/index.html"] == "text/html", "/index.html is text/html");
  expect(types[script] == "text/javascript", "the script is text/javascript");
  expect(types[style] == "text/css", "the style sheet is text/css");

  const std::string& page = files["/index.html"];
  // The path must appear in quotes, e.g. "/assets/app.js" including the quote marks.
  expect(page.find("\"" + script + "\"") != std::string::npos, "the page names " + script);
  expect(page.find("\"" + style + "\"") != std::string::npos, "the page names " + style);
  expect(page.find("\"/favicon.svg\"") != std::string::npos, "the page names /favicon.svg");
  if (!other_svg.empty()) {
    // The leading '/' is dropped so that relative references also count.
    const std::string name = other_svg.substr(1);
    expect(page.find(name) == std::string::npos && files[script].find(name) == std::string::npos &&
               files[style].find(name) == std::string::npos,
           other_svg + " is referenced by nothing");
  }

  std::ifstream icon(std::string(argv[1]) + "/256x256.png", std::ios::binary);
  const std::string icon_bytes{std::istreambuf_iterator<char>(icon),
                               std::istreambuf_iterator<char>()};
  // A missing or unreadable icon leaves icon_bytes empty, which fails this check.
  expect(!icon_bytes.empty() && files["/logo.png"] == icon_bytes,
         "/logo.png is byte for byte icons/256x256.png");

  if (failures) std::cerr << failures << " check(s) failed\n";
  return failures ? 1 : 0;
}
