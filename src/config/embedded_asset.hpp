// The front end's files as compiled into the program: each one Brotli-compressed, looked up by
// its exact path. The table itself is generated at build time by tools/embed_assets.
#pragma once

#include <cstddef>

namespace tolvasse {

struct EmbeddedAsset {
  const char* path;           // with the leading "/", e.g. "/index.html"
  const char* mime_type;      // e.g. "text/html"
  const unsigned char* data;  // the Brotli stream
  std::size_t size;           // bytes in `data`
  std::size_t original_size;  // bytes after decompression
};

struct EmbeddedAssets {
  const EmbeddedAsset* items = nullptr;
  std::size_t count = 0;
};

// Defined by the generated source that the program links (absent in display-free builds).
EmbeddedAssets generated_embedded_assets();

}  // namespace tolvasse
