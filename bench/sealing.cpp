// Seal and open next to their floor, measured in the same run.
//
// The floor is what no implementation of the same envelope can avoid: one raw Argon2id
// derivation (libargon2, the real cost), raw OpenSSL AES-256-GCM over the same bytes into a
// fresh buffer, and one memcpy of the text. The summary prints engine time / floor time per
// size. Texts are ASCII, like the Base64 images that make spaces large.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sealing/engine.hpp"
#include "sealing/envelope.hpp"
#include "sealing/kdf_seam.hpp"

namespace {

constexpr const char* kPassword = "correct horse battery";
const std::int64_t kSizes[] = {0, 1 << 10, 1 << 20, 16 << 20, 64 << 20};

const std::string& text_of_size(std::size_t n) {
  static std::map<std::size_t, std::string> texts;
  auto& t = texts[n];
  if (t.size() != n) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    t.resize(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = alphabet[(i * 7 + i / 64) % 64];
  }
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

void raw_key(const std::uint8_t* salt, std::uint8_t* key) {
  if (argon2id_hash_raw(1, tolvasse::kKdfMemoryKib, 1, kPassword, std::strlen(kPassword), salt, 32,
                        key, 32) != ARGON2_OK)
    std::abort();
}

void BM_Seal(benchmark::State& state) {
  const std::string& text = text_of_size(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto blob = tolvasse::derive_and_encrypt(text, kPassword);
    benchmark::DoNotOptimize(blob.value().data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_SealFloor(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::string& text = text_of_size(n);
  std::vector<char> copy(n + 1, 1);
  EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[n + 60]);
    RAND_bytes(out.get(), 44);
    std::uint8_t key[32];
    raw_key(out.get(), key);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex2(ctx, gcm, key, out.get() + 32, nullptr);
    if (n)
      EVP_EncryptUpdate(ctx, out.get() + 44, &len,
                        reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, out.get() + 44 + n, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.get() + 44 + n);
    EVP_CIPHER_CTX_free(ctx);
    std::memcpy(copy.data(), text.data(), n);
    benchmark::DoNotOptimize(out.get());
    benchmark::DoNotOptimize(copy.data());
  }
  EVP_CIPHER_free(gcm);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Open(benchmark::State& state) {
  const auto& stored = stored_of_size(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto text = tolvasse::decrypt_vault_bytes(stored, kPassword);
    if (!text.ok()) state.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text.value().data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenFloor(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const auto& stored = stored_of_size(n);
  const std::uint8_t* blob = stored.data() + 3;
  std::vector<char> copy(n + 1, 1);
  EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[n + 1]);
    std::uint8_t key[32];
    raw_key(blob, key);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_DecryptInit_ex2(ctx, gcm, key, blob + 32, nullptr);
    if (n) EVP_DecryptUpdate(ctx, out.get(), &len, blob + 44, static_cast<int>(n));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(blob + 44 + n));
    if (EVP_DecryptFinal_ex(ctx, out.get() + n, &len) != 1) state.SkipWithError("tag");
    EVP_CIPHER_CTX_free(ctx);
    std::memcpy(copy.data(), out.get(), n);
    benchmark::DoNotOptimize(out.get());
    benchmark::DoNotOptimize(copy.data());
  }
  EVP_CIPHER_free(gcm);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

constexpr int kRepetitions = 8;

// Keeps the fastest repetition of every run for the summary: background load only ever
// adds time, so the minimum is the steadiest figure on a shared machine.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      auto [it, fresh] = best_.emplace(r.run_name.function_name + "/" + r.run_name.args, 0.0);
      const double t = r.GetAdjustedRealTime();
      if (fresh || t < it->second) it->second = t;
    }
    // Only the median of each run is printed; the summary shows the fastest.
    std::vector<Run> shown;
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") shown.push_back(r);
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }
  void summary() const {
    std::printf("\nratio = engine / floor (fastest of %d repetitions, real time)\n", kRepetitions);
    std::printf("%10s %10s %10s %7s   %10s %10s %7s\n", "bytes", "seal ms", "floor ms", "ratio",
                "open ms", "floor ms", "ratio");
    for (auto n : kSizes) {
      auto get = [&](const char* name) {
        auto it = best_.find(std::string(name) + "/" + std::to_string(n));
        return it == best_.end() ? 0.0 : it->second;
      };
      const double s = get("BM_Seal"), sf = get("BM_SealFloor");
      const double o = get("BM_Open"), of = get("BM_OpenFloor");
      std::printf("%10lld %10.3f %10.3f %7.3f   %10.3f %10.3f %7.3f\n", static_cast<long long>(n),
                  s, sf, sf > 0 ? s / sf : 0.0, o, of, of > 0 ? o / of : 0.0);
    }
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  // glibc moves its threshold for mapping large blocks as blocks come and go, so whether a
  // 16 MiB buffer reuses warm pages or faults fresh ones would depend on which benchmark ran
  // before. A fixed threshold makes every large buffer, the engine's and the floor's, a
  // fresh mapping, as for the first save or unlock of a session.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  for (auto n : kSizes) {
    for (auto [name, fn] :
         {std::pair{"BM_SealFloor", &BM_SealFloor}, std::pair{"BM_Seal", &BM_Seal},
          std::pair{"BM_OpenFloor", &BM_OpenFloor}, std::pair{"BM_Open", &BM_Open}})
      benchmark::RegisterBenchmark(name, fn)
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3)
          ->Repetitions(kRepetitions);
  }
  // Repetitions of all runs are shuffled together, so a change of machine load during the
  // run touches engine and floor alike instead of favouring whichever ran first.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summary();
  benchmark::Shutdown();
  return 0;
}
