// Build-time asset embedder: turns the built front end (dist/) into a C++ source that the
// program links. Every file becomes one tolvasse::EmbeddedAsset holding its Brotli stream
// (quality 11), its MIME type and its original size; the program decompresses a file each
// time the page asks for it.
//
//   embed_assets <dist-folder> <output.cpp>
//
// The output is deterministic (paths sorted byte-wise, no time stamps), and it is rewritten
// only when its content changes, so an unchanged front end recompiles nothing.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string mime_type_for(const fs::path& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
  };
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return !in.bad();
}

bool compress(const std::string& input, bool text, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;  // only for inputs too large to bound
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  // The program trusts these streams; prove each one decodes back to the file.
  std::string back(input.size(), '\0');
  std::size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &back_size,
                              reinterpret_cast<uint8_t*>(back.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != input.size() || back != input) {
    return false;
  }
  return true;
}

// A C++ string literal for a path (escaped, so any byte is safe inside the source).
std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

struct Entry {
  std::string path;  // "/" + relative path with '/' separators
  std::string mime;
  std::string stored;
  std::size_t original = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist-folder> <output.cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::cerr << "embed_assets: " << root << " is not a folder\n";
    return 1;
  }

  std::vector<Entry> entries;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    Entry e;
    e.path = "/" + fs::relative(it->path(), root).generic_string();
    std::string bytes;
    if (!read_file(it->path(), bytes)) {
      std::cerr << "embed_assets: cannot read " << it->path() << "\n";
      return 1;
    }
    e.mime = mime_type_for(it->path());
    const bool text =
        e.mime.rfind("text/", 0) == 0 || e.mime == "image/svg+xml" || e.mime == "application/json";
    if (!compress(bytes, text, e.stored)) {
      std::cerr << "embed_assets: cannot compress " << it->path() << "\n";
      return 1;
    }
    e.original = bytes.size();
    entries.push_back(std::move(e));
  }
  if (ec) {
    std::cerr << "embed_assets: cannot list " << root << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });

  std::ostringstream src;
  src << "// Generated by tools/embed_assets from the built front end. Do not edit.\n"
         "#include \"config/embedded_asset.hpp\"\n\n"
         "namespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    src << "// " << c_string(e.path) << ": " << e.stored.size() << " bytes stored, " << e.original
        << " after decompression\n";
    src << "alignas(16) const unsigned char kAsset" << i << "[] = {";
    for (std::size_t b = 0; b < e.stored.size(); ++b) {
      if (b % 20 == 0) src << "\n ";
      src << ' ' << static_cast<unsigned>(static_cast<unsigned char>(e.stored[b])) << ',';
    }
    src << "\n};\n\n";
  }
  if (!entries.empty()) {
    src << "const tolvasse::EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      src << "    {" << c_string(e.path) << ", " << c_string(e.mime) << ", kAsset" << i
          << ", sizeof kAsset" << i << ", " << e.original << "u},\n";
    }
    src << "};\n\n";
  }
  src << "}  // namespace\n\n"
         "namespace tolvasse {\n\n"
         "EmbeddedAssets generated_embedded_assets() {\n";
  if (entries.empty()) {
    src << "  return EmbeddedAssets{nullptr, 0};\n";
  } else {
    src << "  return EmbeddedAssets{kAssets, sizeof kAssets / sizeof kAssets[0]};\n";
  }
  src << "}\n\n}  // namespace tolvasse\n";

  const std::string text = src.str();
  std::string existing;
  if (read_file(output, existing) && existing == text) return 0;
  fs::create_directories(output.parent_path(), ec);
  const fs::path tmp = output.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "embed_assets: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, output, ec);
  if (ec) {
    std::cerr << "embed_assets: cannot write " << output << ": " << ec.message() << "\n";
    return 1;
  }
  for (const Entry& e : entries) {
    std::cout << "  " << e.path << "  " << e.original << " -> " << e.stored.size() << " bytes\n";
  }
  return 0;
}
