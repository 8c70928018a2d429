#pragma once
// Small byte and text routines shared by the modules. Pure functions.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace velkaris::text {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The code points of `bytes`, each maximal ill-formed subsequence decoded as one U+FFFD (as the
// Encoding standard decodes UTF-8).
std::u32string decode_utf8(std::string_view bytes);

// The number of code points of a well-formed UTF-8 text.
std::size_t code_points(std::string_view text);

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// `text` with every control character (U+0000 to U+001F and U+007F) written as a JSON escape
// ("\u0000"), so that a name quoted in a message is shown whole: nothing in it can end the message
// early or start a new line.
std::string visible_controls(std::string_view text);

// `bytes` as lowercase hexadecimal digits, two for each byte.
std::string hex(std::span<const unsigned char> bytes);

// The 64 lowercase hexadecimal digits of the SHA-256 of `first` followed by `second`.
std::string sha256_hex(std::string_view first, std::string_view second = {});

}  // namespace velkaris::text
