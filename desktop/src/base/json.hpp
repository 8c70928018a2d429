#pragma once
// The strict JSON layer: every reader of outside JSON (files, peers, links, the page) goes through here.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace velkaris::json {

using Json = nlohmann::ordered_json;

// Deepest nesting accepted: arrays and objects inside each other, the outermost counting as 1.
inline constexpr std::size_t max_depth = 128;

struct ParseOptions {
  // Objects with a repeated key are refused unless this is set (a record is never read that way).
  bool allow_duplicate_keys = false;
  // A number that a double would not write back as it was written (an integer beyond 64 bits, more
  // digits than a double holds, an exponent form) is kept as its own text (see number_text), so a
  // document that is rewritten keeps every number it does not change. Set for documents that are
  // written back; readers of such a document see those numbers as kept texts, not as numbers.
  bool keep_number_text = false;
};

// Parses exactly one JSON value; white space may surround it, nothing else may follow it.
// Fails on a syntax error, invalid UTF-8, nesting deeper than max_depth, a leading byte-order mark,
// or (unless allowed) a repeated key. The error text is a short technical reason for tests; callers
// answer the user with the message their own operation defines, never with this text.
Result<Json> parse(std::string_view text, ParseOptions options = {});

// A number held as its own JSON text (which must be a valid JSON number); dump and dump_pretty write
// the text as it is. Only the parser (keep_number_text) and tests make these.
Json number_text(std::string_view text);

// The text of a number kept by number_text, or none for any other value.
std::optional<std::string_view> kept_number(const Json& value);

// Compact text (no spaces), as the system's own records are written.
std::string dump(const Json& value);

// The value, or null when there is none.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Pretty text with a two-space indent and a final newline, as the tools' own JSON files are written.
std::string dump_pretty(const Json& value);

// Structural equality that ignores object key order; integers and floats never compare equal
// to each other (1 and 1.0 differ), and signed and unsigned integers compare by value.
bool equal(const Json& a, const Json& b);

// How a decoder's complaint names a value it did not expect: "null", "boolean `true`", "integer `1`",
// "floating point `1.5`", "string \"x\"", "sequence", "map". A text is quoted as its excerpt.
std::string describe(const Json& value);

// Most characters of an outside text that a complaint quotes.
inline constexpr std::size_t excerpt_length = 32;

// `text` as a complaint may quote it: whole when it has at most excerpt_length characters, else its
// first excerpt_length characters (cut between UTF-8 sequences) followed by "…". So a complaint never
// echoes a long paste, nor more than a prefix of a key pasted into the wrong field.
std::string excerpt(std::string_view text);

// "invalid type: DESCRIPTION, expected EXPECTED".
std::string invalid_type(const Json& value, std::string_view expected);

// The alternatives a complaint lists: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

}  // namespace velkaris::json
