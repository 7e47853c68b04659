#include "sealing/engine.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sealing/envelope.hpp"
#include "sealing/failure_texts.hpp"
#include "support/utf8.hpp"

namespace tolvasse {
namespace {

// EVP's update calls take an int length; larger texts go through in pieces.
constexpr std::size_t kCipherChunk = std::size_t{1} << 30;
// Opened text passes through a buffer this size on its way into the value (see below).
constexpr std::size_t kOpenStaging = 64 * 1024;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }  // cleanses
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const EVP_CIPHER* aes_256_gcm() {
  // Fetched once: an implicit fetch on every call costs a provider lookup per seal.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher != nullptr ? cipher : EVP_aes_256_gcm();
}

// A seal must never go on without fresh random bytes; there is no failure text for this.
void fill_random(std::uint8_t* p, std::size_t n) {
  if (RAND_bytes(p, static_cast<int>(n)) != 1) {
    std::fputs("fatal: the system's random generator failed\n", stderr);
    std::abort();
  }
}

std::string cipher_error_text() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(texts::kCipherRefused);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

void prepare_sealing() noexcept {
  (void)aes_256_gcm();
  std::uint8_t seed_check[16];
  fill_random(seed_check, sizeof seed_check);
  OPENSSL_cleanse(seed_check, sizeof seed_check);
}

Outcome<FreshBytes> derive_and_encrypt(std::string_view plaintext, std::string_view password) {
  const std::size_t n = plaintext.size();
  // The blob is built in its one allocation of final size, not zero-filled first, and the
  // cipher writes straight into it: no buffer ever holds a copy of the plaintext, so there is
  // none left to wipe.
  FreshBytes blob(n + kBlobOverhead);
  std::uint8_t* const salt = blob.data();
  std::uint8_t* const nonce = salt + kSaltSize;
  std::uint8_t* const out = nonce + kNonceSize;

  fill_random(salt, kSaltSize);
  auto key = derive_key(password, std::span<const std::uint8_t, kSaltSize>(salt, kSaltSize));
  if (!key) return Failure{key.error()};  // `key` wipes itself on every way out
  fill_random(nonce, kNonceSize);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_EncryptInit_ex2(ctx.get(), aes_256_gcm(), key.value().data(), nonce, nullptr) != 1)
    return fail(texts::encryption_failed(cipher_error_text()));
  const auto* in = reinterpret_cast<const std::uint8_t*>(plaintext.data());
  std::size_t done = 0;
  while (done < n) {
    const std::size_t piece = std::min(kCipherChunk, n - done);
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), out + done, &written, in + done, static_cast<int>(piece)) !=
            1 ||
        static_cast<std::size_t>(written) != piece)
      return fail(texts::encryption_failed(cipher_error_text()));
    done += piece;
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + n) !=
          1)
    return fail(texts::encryption_failed(cipher_error_text()));
  return blob;
}

namespace {

// Opens the `size` bytes of a blob at `blob` into `buf`. Out of place, the text is appended
// to the empty `buf`. In place, the blob lies inside `buf` itself, and the text is written
// from the front of `buf` over the envelope, the salt and the nonce (all used up by the time
// the first piece is written) and the ciphertext already read; `buf` then shrinks to the text.
Outcome<bool> open_blob(const std::uint8_t* blob, std::size_t size, std::string_view password,
                        std::string& buf, bool in_place) {
  if (size < kBlobHeaderSize) return fail(std::string(texts::kDataTooShort));
  auto key = derive_key(password, std::span<const std::uint8_t, kSaltSize>(blob, kSaltSize));
  if (!key) return Failure{key.error()};
  // Fewer than 16 bytes cannot hold the tag: the cipher refuses them, like any other damage.
  if (size < kBlobOverhead) return fail(std::string(texts::kDecryptionFailed));

  const std::uint8_t* nonce = blob + kSaltSize;
  const std::uint8_t* in = nonce + kNonceSize;
  const std::size_t n = size - kBlobOverhead;
  // The text never reaches the tag (it ends n bytes in; the tag lies behind all of the
  // ciphertext), but a copy keeps the check independent of where the blob lies.
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, in + n, kTagSize);

  // The cipher writes plaintext before it has checked the tag. It writes into a small
  // staging buffer that stays in the processor's cache, and each piece is put into the
  // value and checked as UTF-8 while it is still there: one pass over the text instead of
  // three. `buf` and `staging` are secrets, so both are wiped on every way out.
  if (!in_place) {
    buf.reserve(n);  // one allocation of the final size; append never reallocates
    prefer_huge_pages(buf.data(), n);
  }
  SecretBytes staging(std::min(n, kOpenStaging));

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex2(ctx.get(), aes_256_gcm(), key.value().data(), nonce, nullptr) != 1)
    return fail(std::string(texts::kDecryptionFailed));
  bool utf8_ok = true;
  std::size_t checked = 0;
  std::size_t done = 0;
  while (done < n) {
    const std::size_t piece = std::min(kOpenStaging, n - done);
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), staging.data(), &written, in + done,
                          static_cast<int>(piece)) != 1 ||
        static_cast<std::size_t>(written) != piece)
      return fail(std::string(texts::kDecryptionFailed));
    // In place, the piece lands at `done`, in front of the next ciphertext still to be read
    // (at `done` + 44 + the envelope's length, or further).
    if (in_place)
      std::memcpy(buf.data() + done, staging.data(), piece);
    else
      buf.append(reinterpret_cast<const char*>(staging.data()), piece);
    done += piece;
    const std::size_t end =
        done < n ? done - utf8_incomplete_tail(buf.data() + checked, done - checked) : done;
    utf8_ok = utf8_ok && is_valid_utf8(buf.data() + checked, end - checked);
    checked = end;
  }
  std::uint8_t none[16];  // GCM writes nothing at the end
  int tail = 0;
  // The tag is compared in constant time inside EVP_DecryptFinal_ex. A wrong tag wins over
  // bad UTF-8: damaged data is reported as damaged.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), none, &tail) != 1) {
    ERR_clear_error();
    return fail(std::string(texts::kDecryptionFailed));
  }
  if (!utf8_ok) return fail(std::string(texts::kInvalidUtf8));
  if (in_place) buf.resize(n);  // shrinks: the bytes behind stay owned and are wiped with it
  return true;
}

}  // namespace

Outcome<SecretString> derive_and_decrypt(std::span<const std::uint8_t> blob,
                                         std::string_view password) {
  SecretString opened;
  auto ok = open_blob(blob.data(), blob.size(), password, opened.unsafe_mutable(),
                      /*in_place=*/false);
  if (!ok) return Failure{ok.error()};
  return opened;  // the value itself: no further copy of the text exists
}

Outcome<SecretString> decrypt_vault_bytes(std::span<const std::uint8_t> data,
                                          std::string_view password) {
  // The engine's own copy of the password; it wipes itself on every way out.
  const SecretString password_copy(password);
  const TaggedPayload tagged = split_version_tag(data);
  if (!tagged.opens()) return fail(std::string(texts::kNewerVersion));
  return derive_and_decrypt(tagged.payload, password_copy.view());
}

Outcome<SecretString> open_vault_file(SecretString stored, std::string_view password) {
  // The engine's own copy of the password; it wipes itself on every way out.
  const SecretString password_copy(password);
  std::string& buf = stored.unsafe_mutable();
  const TaggedPayload tagged =
      split_version_tag(std::span(reinterpret_cast<const std::uint8_t*>(buf.data()), buf.size()));
  if (!tagged.opens()) return fail(std::string(texts::kNewerVersion));
  auto ok = open_blob(tagged.payload.data(), tagged.payload.size(), password_copy.view(), buf,
                      /*in_place=*/true);
  if (!ok) return Failure{ok.error()};
  return stored;
}

}  // namespace tolvasse
