#include "support/secret.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>

#include <cstdint>

namespace tolvasse {

void prefer_huge_pages(void* p, std::size_t n) noexcept {
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (p == nullptr || n < 4 * kHuge) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void secure_wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

void wipe_string(std::string& s) noexcept {
  // Growing to the capacity never reallocates, and it brings every byte of the buffer (the
  // in-object one of a short string included) inside size(), so the wipe reaches bytes that
  // an earlier, longer value left behind the current end.
  s.resize(s.capacity());
  secure_wipe(s.data(), s.size());
  s.clear();
}

SecretString::SecretString(std::string&& s) noexcept : value_(std::move(s)) {
  wipe_string(s);
}

SecretString::SecretString(std::string_view s) : value_(s) {}

SecretString::SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) {
  wipe_string(other.value_);
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe_string(value_);
    value_ = std::move(other.value_);
    wipe_string(other.value_);
  }
  return *this;
}

SecretString::~SecretString() {
  wipe_string(value_);
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : value_(std::move(other.value_)) {
  other.wipe();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    value_ = std::move(other.value_);
    other.wipe();
  }
  return *this;
}

SecretBytes::~SecretBytes() {
  wipe();
}

void SecretBytes::shrink_to(std::size_t n) noexcept {
  if (n < value_.size()) value_.resize(n);
}

void SecretBytes::wipe() noexcept {
  value_.resize(value_.capacity());
  secure_wipe(value_.data(), value_.size());
  value_.clear();
}

}  // namespace tolvasse
