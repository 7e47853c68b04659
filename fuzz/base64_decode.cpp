// The strict Base64 decoder of sealed texts. Strict means canonical: whatever decodes must
// encode back to exactly the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sealing/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = tolvasse::base64_decode_strict(text);
  if (decoded.ok()) {
    if (tolvasse::base64_encode(decoded.value()) != text) std::abort();
  } else if (decoded.error().rfind("Invalid ", 0) != 0) {
    std::abort();
  }
  // Every byte string survives the way round.
  auto back = tolvasse::base64_decode_strict(tolvasse::base64_encode({data, size}));
  if (!back.ok() || back.value() != std::vector<std::uint8_t>(data, data + size)) std::abort();
  return 0;
}
