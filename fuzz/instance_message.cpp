// Fuzzes the decoder of launch requests that later launches send to the running instance
// over the per-user socket: any bytes, whole or in pieces, must decode or be refused, and a
// decoded request must encode back to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webshell/instance_socket.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto whole = webshell::decode_launch_request(bytes);

  // The same bytes fed in pieces (split points taken from the first byte) end the same way.
  webshell::LaunchRequestDecoder pieces;
  const std::size_t step = size > 0 ? 1 + data[0] % 7 : 1;
  for (std::size_t off = 0; off < size; off += step) {
    pieces.feed(data + off, std::min(step, size - off));
  }
  const bool complete = pieces.state() == webshell::LaunchRequestDecoder::State::kComplete;
  if (complete != whole.ok()) std::abort();
  if (whole.ok()) {
    if (!(pieces.request() == whole.value())) std::abort();
    if (webshell::encode_launch_request(whole.value()) != bytes) std::abort();
  }
  return 0;
}
