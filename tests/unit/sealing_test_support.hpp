// Helpers shared by the sealing, command and saving tests.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sealing/kdf_seam.hpp"

namespace tolvasse::testing_support {

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}
inline std::string text_of(std::span<const std::uint8_t> b) {
  return {b.begin(), b.end()};
}

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Reads two characters at a time. An odd trailing character is skipped, so "abc" gives the
  // single byte 0xab.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}
inline std::string to_hex(std::span<const std::uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto c : b) {
    // High nibble first, lowercase: the byte 0x3c becomes "3c", and the output is twice the
    // input's length.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string read_file(const std::string& path) {
  // Binary mode, so fixture contents are compared byte for byte with no line-end translation. A
  // file that cannot be opened throws.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Checked after the write, so both a failed open and a short write throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The names in a folder, "." and ".." left out.
inline std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, not an error. Names come in readdir's
  // order, unsorted.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string templ = "/tmp/tolvasse-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so the template must be a writable buffer.
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    // The folder is removed through the shell. The result is ignored, so the destructor does not
    // throw.
    const std::string cmd = "rm -rf '" + path_ + "'";
    (void)std::system(cmd.c_str());
  }
  // Not copyable, so only one object removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Runs the test body in another current directory and comes back.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& dir) {
    char* cwd = ::getcwd(nullptr, 0);
    // getcwd with a null buffer allocates its own, which is freed next. If it fails, "/" becomes
    // the directory to return to.
    previous_ = cwd != nullptr ? cwd : "/";
    std::free(cwd);
    // If chdir throws, the destructor does not run, and the directory is left unchanged.
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
  }
  ~ScopedCurrentDir() { (void)::chdir(previous_.c_str()); }
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::string previous_;
};

// Key derivation at the cheapest cost for one test.
struct CheapKdf {
  // As a member, the cheap cost lasts exactly as long as the object that contains it.
  ScopedKdfMemoryForTesting cost{kKdfCheapestMemoryKib};
};

}  // namespace tolvasse::testing_support
