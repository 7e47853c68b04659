/*
 * Seals a secret text with a pass phrase into a versioned Base64 text and opens such a text again;
 * opening checks the version tag, then strictly decodes the Base64 body, then lets the sealing
 * engine derive the key and decrypt.
 */
#include "commands/veskel_commands.hpp"

#include "commands/command_texts.hpp"
#include "sealing/base64.hpp"
#include "sealing/engine.hpp"
#include "sealing/envelope.hpp"
#include "sealing/failure_texts.hpp"

namespace tolvasse {

Outcome<std::string> encrypt_secret(SecretString plaintext, SecretString key) {
  auto blob = derive_and_encrypt(plaintext.view(), key.view());
  // Both secrets are wiped as soon as sealing is done, before any failure is passed on.
  plaintext.wipe();
  key.wipe();
  if (!blob) return Failure{blob.error()};
  return make_sealed_text(blob.value());
}

Outcome<SecretString> decrypt_secret(std::string ciphertext, SecretString key) {
  // The command's own copy of the pass phrase; both wipe themselves on every way out.
  const SecretString key_copy(key.view());
  const TaggedPayload tagged = split_version_tag(ciphertext);
  // A tag that cannot be opened fails here, before any decoding.
  if (!tagged.opens()) return fail(std::string(texts::kNewerVersion));
  const std::string_view payload(reinterpret_cast<const char*>(tagged.payload.data()),
                                 tagged.payload.size());
  auto blob = base64_decode_strict(payload);
  if (!blob) return Failure{texts::invalid_base64_format(blob.error())};
  return derive_and_decrypt(blob.value(), key_copy.view());
}

}  // namespace tolvasse
