// The asset table over a small table compressed here, in the form the embedder produces.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "config/asset_table.hpp"

namespace tolvasse {
namespace {

// Compresses at the highest quality into a buffer of Brotli's worst-case bound plus 16 spare
// bytes. size goes in as the capacity and comes back as the bytes written, and the vector is cut
// to that size.
std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

class ConfigAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string script(70000, 'x');
    // Every seventh character cycles through the alphabet, so the 70000-byte script is not one
    // repeated byte.
    for (std::size_t i = 0; i < script.size(); i += 7) script[i] = static_cast<char>('a' + i % 26);
    // The PNG-like text starts with a NUL, so its length of 7 is given explicitly. The last text
    // is empty, to cover a zero-size asset.
    texts_ = {"<!doctype html><title>Tolvasse</title>", script, std::string("\0\x89PNG\r\n", 7),
              ""};
    const char* paths[] = {"/index.html", "/assets/index-abc.js", "/logo.png", "/empty.txt"};
    const char* mimes[] = {"text/html", "text/javascript", "image/png", "text/plain"};
    for (std::size_t i = 0; i < texts_.size(); ++i) streams_.push_back(compress(texts_[i]));
    // Each record points into streams_ and carries the uncompressed size from texts_, so these
    // vectors must outlive table_. Declaring them before table_ means they are destroyed after it.
    for (std::size_t i = 0; i < texts_.size(); ++i)
      items_.push_back(
          {paths[i], mimes[i], streams_[i].data(), streams_[i].size(), texts_[i].size()});
    table_ = AssetTable(EmbeddedAssets{items_.data(), items_.size()});
  }

  std::vector<std::string> texts_;
  std::vector<std::vector<std::uint8_t>> streams_;
  std::vector<EmbeddedAsset> items_;
  AssetTable table_;
};

TEST_F(ConfigAssets, ExactPathGivesTheDecompressedBytes) {
  table_.setup();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto got = table_.get(items_[i].path);
    ASSERT_TRUE(got.has_value()) << items_[i].path;
    EXPECT_EQ(*got, bytes(texts_[i])) << items_[i].path;
    EXPECT_EQ(table_.mime_type(items_[i].path), std::string_view{items_[i].mime_type});
  }
  // Each request decompresses afresh: the table holds no decoded state.
  EXPECT_EQ(table_.get("/index.html"), table_.get("/index.html"));
}

TEST_F(ConfigAssets, AnyOtherPathGivesNothing) {
  // Lookup matches the whole path exactly. There is no case folding, no stripping of a trailing
  // slash or query, and no collapsing of // or .. segments.
  const char* misses[] = {"index.html",
                          "/INDEX.html",
                          "/index.html/",
                          "/index.htm",
                          "/index.html?x=1",
                          "//index.html",
                          "/assets/",
                          "",
                          "/",
                          "/assets/../index.html"};
  for (const char* p : misses) {
    EXPECT_FALSE(table_.get(p).has_value()) << p;
    EXPECT_EQ(table_.find(p), nullptr) << p;
    EXPECT_FALSE(table_.mime_type(p).has_value()) << p;
  }
  // The explicit length of 12 keeps the trailing NUL in the key, and the lookup still misses.
  EXPECT_FALSE(table_.get(std::string_view("/index.html\0", 12)).has_value());
}

TEST_F(ConfigAssets, ListsEveryPathInTableOrder) {
  // Paths come back in record order, not sorted.
  EXPECT_EQ(table_.paths(), (std::vector<std::string_view>{"/index.html", "/assets/index-abc.js",
                                                           "/logo.png", "/empty.txt"}));
  EXPECT_EQ(table_.size(), 4u);
  EXPECT_TRUE(AssetTable().paths().empty());
}

TEST_F(ConfigAssets, StreamThatDoesNotMatchItsRecordGivesNothing) {
  struct Case {
    const char* what;
    std::size_t original_size;
    std::size_t cut;  // bytes taken off the end of the stream
    bool first_byte_only;
  };
  const std::size_t n = texts_[1].size();
  // n is 70000. Each row either changes the recorded size by one or shortens the stream, and get
  // then returns nothing rather than partial data.
  const Case cases[] = {
      {"recorded size too large", n + 1, 0, false},
      {"recorded size too small", n - 1, 0, false},
      {"truncated stream", n, 3, false},
      {"stream cut to its first byte", n, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> stream = streams_[1];
    stream.resize(stream.size() - c.cut);
    if (c.first_byte_only) stream.resize(1);
    EmbeddedAsset one{"/a.js", "text/javascript", stream.data(), stream.size(), c.original_size};
    // The one-record table borrows stream, which lives until the end of the loop body.
    AssetTable t(EmbeddedAssets{&one, 1});
    EXPECT_FALSE(t.get("/a.js").has_value()) << c.what;
  }
}

TEST_F(ConfigAssets, ContextTakesTheTableOverUnchanged) {
  const AppContext ctx = build_generated_context(EmbeddedAssets{items_.data(), items_.size()});
  // The context's table keeps the same record pointer and count it was given.
  EXPECT_EQ(ctx.assets.raw().items, items_.data());
  EXPECT_EQ(ctx.assets.raw().count, items_.size());
  EXPECT_EQ(ctx.assets.get("/index.html"), bytes(texts_[0]));
}

}  // namespace
}  // namespace tolvasse
