// Seal and open next to their floor, measured in the same run.
//
// The floor is what no implementation of the same envelope can avoid (floor_support.hpp):
// one raw Argon2id derivation (libargon2, the real cost, in a kept warm arena, as the engine
// has), raw OpenSSL AES-256-GCM over the same bytes into fresh memory, and for the open one
// UTF-8 check and one wipe of the opened text. The summary prints engine time / floor time
// and the minor page faults of each per call, per size. Texts are ASCII, like the Base64
// images that make spaces large.
//
//   bench_sealing [--cpus LIST] [Google Benchmark options]
//
// --cpus holds engine and floor to the same processors (floor_support.hpp).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "floor_support.hpp"
#include "sealing/engine.hpp"
#include "sealing/envelope.hpp"
#include "sealing/kdf_seam.hpp"

namespace {

namespace fs = floor_support;

constexpr const char* kPassword = "correct horse battery";
const std::vector<std::int64_t> kSizes = {0, 1 << 10, 1 << 20, 16 << 20, 64 << 20};

const std::string& text_of_size(std::size_t n) {
  static std::map<std::size_t, std::string> texts;
  auto& t = texts[n];
  if (t.size() != n) t = fs::text_of_size(n);
  return t;
}

const std::vector<std::uint8_t>& stored_of_size(std::size_t n) {
  static std::map<std::size_t, std::vector<std::uint8_t>> stored;
  auto& s = stored[n];
  if (s.empty()) {
    auto blob = tolvasse::derive_and_encrypt(text_of_size(n), kPassword).value();
    s.assign(tolvasse::kEnvelopePrefix.begin(), tolvasse::kEnvelopePrefix.end());
    s.insert(s.end(), blob.begin(), blob.end());
  }
  return s;
}

void BM_Seal(benchmark::State& state) {
  const std::string& text = text_of_size(static_cast<std::size_t>(state.range(0)));
  fs::FaultCounter faults(state);
  for (auto _ : state) {
    faults.begin();
    {
      auto blob = tolvasse::derive_and_encrypt(text, kPassword);
      benchmark::DoNotOptimize(blob.value().data());
    }
    faults.end();
  }
  faults.report();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <fs::Pages kPages>
void BM_SealFloor(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::string& text = text_of_size(n);
  fs::FaultCounter faults(state);
  for (auto _ : state) {
    faults.begin();
    fs::FreshBuffer out(n + 60, kPages);
    RAND_bytes(out.data(), 32);
    std::uint8_t key[32];
    fs::warm_argon2().key(kPassword, out.data(), key);
    RAND_bytes(out.data() + 32, 12);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex2(ctx, fs::gcm(), key, out.data() + 32, nullptr);
    if (n)
      EVP_EncryptUpdate(ctx, out.data() + 44, &len,
                        reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, out.data() + 44 + n, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 44 + n);
    EVP_CIPHER_CTX_free(ctx);
    fs::wipe(key, sizeof key);
    benchmark::DoNotOptimize(out.data());
    faults.end();
  }
  faults.report();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Open(benchmark::State& state) {
  const auto& stored = stored_of_size(static_cast<std::size_t>(state.range(0)));
  fs::FaultCounter faults(state);
  for (auto _ : state) {
    faults.begin();
    {
      auto text = tolvasse::decrypt_vault_bytes(stored, kPassword);
      if (!text.ok()) state.SkipWithError(text.error().c_str());
      benchmark::DoNotOptimize(text.value().data());
    }
    faults.end();
  }
  faults.report();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <fs::Pages kPages>
void BM_OpenFloor(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const auto& stored = stored_of_size(n);
  const std::uint8_t* blob = stored.data() + 3;
  fs::FaultCounter faults(state);
  for (auto _ : state) {
    faults.begin();
    fs::FreshBuffer out(n, kPages);
    std::uint8_t key[32];
    fs::warm_argon2().key(kPassword, blob, key);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_DecryptInit_ex2(ctx, fs::gcm(), key, blob + 32, nullptr);
    if (n) EVP_DecryptUpdate(ctx, out.data(), &len, blob + 44, static_cast<int>(n));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(blob + 44 + n));
    std::uint8_t none[16];
    if (EVP_DecryptFinal_ex(ctx, none, &len) != 1) state.SkipWithError("tag");
    EVP_CIPHER_CTX_free(ctx);
    fs::wipe(key, sizeof key);
    if (!fs::utf8_ok(out.data(), n)) state.SkipWithError("utf-8");
    benchmark::DoNotOptimize(out.data());
    fs::wipe(out.data(), n);
    faults.end();
  }
  faults.report();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr int kRepetitions = 8;

}  // namespace

int main(int argc, char** argv) {
  fs::pin_to_processors(&argc, argv);
  // glibc moves its threshold for mapping large blocks as blocks come and go, so whether a
  // 16 MiB buffer of the engine reuses warm heap pages or faults fresh ones would depend on
  // which benchmark ran before. A fixed threshold makes every large buffer of the engine a
  // fresh mapping, as for the first save or unlock of a session; the floor maps its own.
  // (Blocks of 2 MiB and more the program maps for themselves anyway, support/secret.hpp.)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  tolvasse::warm_kdf_arena();
  fs::warm_argon2();
  fs::register_per_size({{"seal/floor", &BM_SealFloor<fs::Pages::huge>},
                         {"seal/floor-4k", &BM_SealFloor<fs::Pages::small>},
                         {"seal/path", &BM_Seal},
                         {"open/floor", &BM_OpenFloor<fs::Pages::huge>},
                         {"open/floor-4k", &BM_OpenFloor<fs::Pages::small>},
                         {"open/path", &BM_Open}},
                        kSizes, 0.3, kRepetitions);
  fs::run_with_summary(argc, argv, {"seal", "open"}, kSizes, "engine");
  benchmark::Shutdown();
  return 0;
}
