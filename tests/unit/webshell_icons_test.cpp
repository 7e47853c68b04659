// The committed icon files: the six window/application sizes are real PNGs of their size,
// and the page's logo is byte for byte the 256-pixel image.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The repository root, two levels above the fixtures directory passed in by the build. The icons
// and web directories are looked up under it.
const std::filesystem::path kRoot =
    std::filesystem::path(TOLVASSE_TEST_FIXTURES_DIR).parent_path().parent_path();

// Reads the whole file as raw bytes. A missing file yields an empty string, which the size checks
// then catch.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a big-endian 32-bit value at offset `at`, as PNG stores its integers; for example, bytes
// 00 00 01 00 give 256. Nothing here checks bounds, so callers must make sure four bytes are
// there.
std::uint32_t be32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
  };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

TEST(WebshellIcons, EachSizeIsAPngOfThatSize) {
  for (int size : {16, 24, 32, 48, 64, 256}) {
    const auto name = std::to_string(size) + "x" + std::to_string(size) + ".png";
    const std::string png = read_bytes(kRoot / "icons" / name);
    // The signature (8 bytes), the IHDR length and type (4 + 4), its 13 data bytes and its CRC (4)
    // make 33 bytes. Requiring more than that covers every offset read below: width at 16, height
    // at 20, bit depth at 24 and colour type at 25.
    ASSERT_GT(png.size(), 33u) << name;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
    EXPECT_EQ(png.substr(12, 4), "IHDR") << name;
    EXPECT_EQ(be32(png, 16), static_cast<std::uint32_t>(size)) << name;
    EXPECT_EQ(be32(png, 20), static_cast<std::uint32_t>(size)) << name;
    EXPECT_EQ(png[24], 8) << name;  // 8 bits a channel
    EXPECT_EQ(png[25], 6) << name;  // RGBA
  }
}

TEST(WebshellIcons, PackagingFilesExist) {
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png", "icon.icns", "icon.ico"}) {
    EXPECT_GT(read_bytes(kRoot / "icons" / name).size(), 0u) << name;
  }
  const std::string ico = read_bytes(kRoot / "icons" / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  // Bytes 4 and 5 of an ICO header hold the image count, little-endian, so its low byte being 6
  // means six images.
  EXPECT_EQ(static_cast<unsigned char>(ico[4]), 6u);  // the six sizes
  EXPECT_EQ(read_bytes(kRoot / "icons" / "icon.icns").substr(0, 4), "icns");
}

TEST(WebshellIcons, LogoIsTheLargestIconByteForByte) {
  const std::string logo = read_bytes(kRoot / "web" / "public" / "logo.png");
  ASSERT_FALSE(logo.empty());
  EXPECT_EQ(logo, read_bytes(kRoot / "icons" / "256x256.png"));
}

}  // namespace
