// Writing new keys, strings and floats.

#include "toml/write.hpp"

#include <charconv>
#include <cmath>

#include "base/text.hpp"
#include "toml/document.hpp"

namespace velkaris::toml {

namespace detail {

namespace {

bool bare_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string key_repr(std::string_view key) {
  // An empty key starts as not bare, so it is written as "". One character outside the set is
  // enough to quote the whole key: a.b unquoted would read as two keys.
  bool bare = !key.empty();
  for (char c : key) bare = bare && bare_char(c);
  if (bare) return std::string(key);
  std::string out;
  append_basic_string(out, key);
  return out;
}

void append_basic_string(std::string& out, std::string_view content) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out.reserve(out.size() + content.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < content.size(); ++i) {
    // Unsigned, because bytes from 0x80 up would be negative in a signed char and count as control
    // characters; this way UTF-8 sequences are copied as they are.
    const auto c = static_cast<unsigned char>(content[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F) continue;
    // Copies the plain run before the escaped byte: for a"b it appends a, then the escape, and b
    // follows after the loop.
    out.append(content.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(content.substr(run));
  out += '"';
}

std::string format_float(double number) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  std::string out(buffer, result.ptr);
  // A bare "1" would read back as an integer, so it becomes "1.0"; "1e+30" is already a float.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace detail

bool valid_utf8(std::string_view bytes) { return velkaris::text::valid_utf8(bytes); }

}  // namespace velkaris::toml
