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

// Only the prehashed form ("ED": the signature covers BLAKE2b-512 of the file) is read. The legacy form
// ("Ed", over the file itself) is refused: the two algorithm bytes are signed by neither signature, so a
// verifier taking both would accept a genuine prehashed signature relabelled "Ed" with the 64-byte digest
// served as the file.
struct Signature {
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over `signature` followed by the trusted comment
};

// Every base64 text read here (the whole file and the lines in it) must be standard base64 exactly: the
// alphabet "A-Za-z0-9+/" in groups of four, "=" padding the last group, the unused bits zero. Anything
// else is refused before it is decoded.

// A public key given as the base64 text of a whole minisign public-key file (comment line and key
// line), as the build setting holds it. "The update signature key is not a valid minisign public key."
// when it is anything else.
Result<PublicKey> read_public_key(std::string_view base64_file);

// A signature given as the base64 text of a whole signature file, as update feeds carry it.
// "The update's signature is in the legacy form, which this application does not accept." for an "Ed"
// signature; "The update's signature is not a minisign signature." when it is anything else.
Result<Signature> read_signature(std::string_view base64_file);

// Checks `data` against `signature` and `key`, in this order: the key id (a signature by another key is
// refused before anything is computed), the signature over the file's BLAKE2b-512 digest, the global
// signature over the trusted comment. Nothing on success, else one sentence saying which check failed.
Status verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

}  // namespace velkaris::updater::minisign
