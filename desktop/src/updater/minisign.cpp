#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velkaris::updater::minisign {
namespace {

constexpr std::string_view bad_key = "The update signature key is not a valid minisign public key.";
constexpr std::string_view bad_signature = "The update's signature is not a minisign signature.";
constexpr std::string_view legacy_signature =
    "The update's signature is in the legacy form, which this application does not accept.";

bool ready() {
  // sodium_init is safe to call from any thread, any number of times; it fails only without a
  // usable random source, which the checks here do not need but the library insists on.
  return sodium_init() >= 0;
}

// The value of a character of the standard base64 alphabet, or -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Whether `text` is standard base64 written in its one form: groups of four characters of the
// alphabet, the last group padded with one or two "=" when the bytes end early, and the bits of its
// last character that carry no byte all zero. The decoder's own checks are not relied upon: it reads
// some bytes outside the alphabet (0x80 and above) as letters of it.
bool canonical_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  const std::string_view digits = text.substr(0, text.size() - padding);
  for (char c : digits) {
    if (base64_value(c) < 0) return false;
  }
  // One "=" leaves 2 bits of the last character unused, two leave 4.
  const int unused_mask = padding == 0 ? 0 : (padding == 1 ? 0x03 : 0x0f);
  return (base64_value(digits.back()) & unused_mask) == 0;
}

// The bytes of standard base64 text (with padding, nothing else in it), or nothing.
std::optional<std::vector<std::uint8_t>> decode64(std::string_view text) {
  if (!canonical_base64(text) || !ready()) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a decoded file: split at "\n", a "\r" before it dropped, one final line break allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& from, std::size_t offset) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view base64_file) {
  const auto file = decode64(base64_file);
  if (!file) return fail(std::string(bad_key));
  const auto lines = lines_of(as_text(*file));
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment: ")) return fail(std::string(bad_key));
  const auto raw = decode64(lines[1]);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return fail(std::string(bad_key));
  PublicKey key;
  copy_to(key.key_id, *raw, 2);
  copy_to(key.key, *raw, 10);
  return key;
}

Result<Signature> read_signature(std::string_view base64_file) {
  const auto file = decode64(base64_file);
  if (!file) return fail(std::string(bad_signature));
  const auto lines = lines_of(as_text(*file));
  constexpr std::string_view trusted = "trusted comment: ";
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with(trusted)) {
    return fail(std::string(bad_signature));
  }
  const auto raw = decode64(lines[1]);
  const auto global = decode64(lines[3]);
  if (!raw || raw->size() != 74 || !global || global->size() != 64 || (*raw)[0] != 'E') {
    return fail(std::string(bad_signature));
  }
  if ((*raw)[1] == 'd') return fail(std::string(legacy_signature));
  if ((*raw)[1] != 'D') return fail(std::string(bad_signature));
  Signature signature;
  copy_to(signature.key_id, *raw, 2);
  copy_to(signature.signature, *raw, 10);
  signature.trusted_comment = std::string(lines[2].substr(trusted.size()));
  copy_to(signature.global_signature, *global, 0);
  return signature;
}

Status verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  if (!ready()) return fail("The update's signature could not be checked.");
  if (signature.key_id != key.key_id) {
    return fail("The update was signed with another key than the one this application trusts.");
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
    return fail("The downloaded update does not match its signature.");
  }
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return fail("The trusted comment of the update's signature has been altered.");
  }
  return {};
}

}  // namespace velkaris::updater::minisign
