#pragma once
// How new keys, strings and floats are written, shared by the renderer and the items.

#include <cstddef>
#include <string>
#include <string_view>

namespace velkaris::toml::detail {

// A key as a new line writes it: bare when it is made of ASCII letters, digits, "_" and "-" only,
// else as a basic string.
std::string key_repr(std::string_view key);

// Appends `content` as a basic string: quotes around it, `"` and `\` escaped, the control
// characters as \b \t \n \f \r or \uXXXX.
void append_basic_string(std::string& out, std::string_view content);

// A float as TOML writes it: the shortest text that reads back to the same number, with a
// fraction or exponent, or inf, -inf, nan.
std::string format_float(double number);

}  // namespace velkaris::toml::detail
