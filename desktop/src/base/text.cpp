/*
 * Checks, repairs, decodes and writes UTF-8, and turns bytes into hexadecimal digits, SHA-256
 * digests or text with its control characters spelled out. `sequence_at` is the one judge of
 * well-formedness: `valid_utf8`, `lossy_utf8` and `decode_utf8` all step through their input with
 * it, so they agree on where an ill-formed run ends. `append_utf8` goes the other way, from a code
 * point to bytes. No state is kept between calls.
 */
#include "base/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <array>

#include <openssl/evp.h>

namespace velkaris::text {

namespace {

// Length of the sequence the byte at `i` starts (0 when it cannot start one), and how many of its
// bytes are present and well-formed: the maximal subpart that one U+FFFD replaces when short.
struct Sequence {
  std::size_t need = 0;
  std::size_t good = 0;
};

// Needs `i` below `s.size()`. The lead byte fixes the length, and for four leads it also narrows
// the second byte: E0 and F0 would otherwise allow overlong forms, ED surrogates, and F4 values
// above U+10FFFF. C0 and C1 could only start overlong forms, so they count as no lead at all.
Sequence sequence_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  Sequence q;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b < 0x80) return {1, 1};
  if (b >= 0xC2 && b <= 0xDF) {
    q.need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    q.need = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    q.need = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return {0, 0};
  }
  q.good = 1;
  while (q.good < q.need && i + q.good < s.size()) {
    const auto c = static_cast<unsigned char>(s[i + q.good]);
    const unsigned char lo = q.good == 1 ? low : 0x80;
    const unsigned char hi = q.good == 1 ? high : 0xBF;
    // The offending byte is not counted, so the caller looks at it again as a possible lead.
    if (c < lo || c > hi) break;
    ++q.good;
  }
  return q;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto q = sequence_at(bytes, i);
    if (q.need != 0 && q.good == q.need) {
      out.append(bytes.substr(i, q.need));
      i += q.need;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips only the bytes that one U+FFFD stands for. E2 82 41 gives `need` 3 and `good` 2, so
      // two bytes are replaced and the 41 survives as "A". The minimum step of 1 keeps the loop
      // moving.
      i += q.good == 0 ? 1 : q.good;
    }
  }
  return out;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Continuation bytes have the form 10xxxxxx; counting the others counts one lead per code
    // point.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

std::string sha256_hex(std::string_view first, std::string_view second) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Both parts feed one digest, so the result depends only on their concatenation, not on where it
  // is split.
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, first.data(), first.size()) == 1 &&
                  EVP_DigestUpdate(ctx, second.data(), second.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest.data(), &size) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) std::abort();  // only an allocation failure inside the library can get here
  return hex(std::span<const unsigned char>(digest.data(), size));
}


bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto q = sequence_at(bytes, i);
    if (q.need == 0 || q.good != q.need) return false;
    i += q.need;
  }
  return true;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto q = sequence_at(bytes, i);
    if (q.need != 0 && q.good == q.need) {
      // Indexed by sequence length: the bits of the lead byte that carry payload. E2 82 AC starts
      // as 2, then becomes 0x82 and finally 0x20AC.
      constexpr std::array<unsigned char, 5> lead_bits = {0, 0x7F, 0x1F, 0x0F, 0x07};
      char32_t cp = static_cast<unsigned char>(bytes[i]) & lead_bits[q.need];
      for (std::size_t k = 1; k < q.need; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
      out += cp;
      i += q.need;
    } else {
      out += U'\uFFFD';
      i += q.good == 0 ? 1 : q.good;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string visible_controls(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes of multi-byte sequences are 0x80 or more and pass through unchanged, as does a
    // backslash already in the text.
    if (b < 0x20 || b == 0x7f) {
      out += "\\u00";
      out += hex[b >> 4];
      out += hex[b & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace velkaris::text
