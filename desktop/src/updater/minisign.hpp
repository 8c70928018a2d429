#pragma once
// Minisign public keys and signatures, and the check of a file against them (Ed25519 and BLAKE2b from
// libsodium). Pure functions; any thread may call them.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velkaris::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file; "Ed" (legacy): the file itself
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over `signature` followed by the trusted comment
};

// A public key given as the base64 text of a whole minisign public-key file (comment line and key
// line), as the build setting holds it. "The update signature key is not a valid minisign public key."
// when it is anything else.
Result<PublicKey> read_public_key(std::string_view base64_file);

// A signature given as the base64 text of a whole signature file, as update feeds carry it.
// "The update's signature is not a minisign signature." when it is anything else.
Result<Signature> read_signature(std::string_view base64_file);

// Checks `data` against `signature` and `key`, in this order: the key id (a signature by another key is
// refused before anything is computed), the signature over the file, the global signature over the
// trusted comment. Nothing on success, else one sentence saying which check failed.
Status verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

}  // namespace velkaris::updater::minisign
