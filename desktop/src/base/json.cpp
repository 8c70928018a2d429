#include "base/json.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velkaris::json {

namespace {

using Object = Json::object_t;

// Builds the value from the parser's events so that the limits are enforced while reading: a deep or
// repetitive input is stopped at the offending token instead of being built first. The parser itself
// keeps its nesting on a heap stack, so no input can exhaust the call stack here.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Builder(ParseOptions options) : options_(options) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t& text) {
    // Integers beyond 64 bits arrive here too. A double that does not write back as the same text
    // may hold another value (more digits than it keeps), so with keep_number_text the text stays.
    if (options_.keep_number_text && Json(value).dump() != text) return put(number_text(text));
    return put(Json(value));
  }
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    Frame& frame = frames_.back();
    if (!frame.keys.insert(key).second && !options_.allow_duplicate_keys) {
      error_ = "repeated key \"" + key + "\"";
      return false;
    }
    frame.key = std::move(key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const std::exception& reason) {
    error_ = reason.what();
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json* node;
    std::unordered_set<std::string> keys;  // an ordered object looks keys up linearly; this keeps reading linear
    std::string key;                       // the key whose value comes next
  };

  // Places a finished or freshly opened value where it belongs and returns its address.
  Json* place(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (frame.node->is_array()) {
      auto& items = frame.node->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    auto& members = frame.node->get_ref<Object&>();
    if (frame.keys.size() > members.size()) {  // a new key: append without the map's linear search
      auto& list = static_cast<Object::Container&>(members);
      list.emplace_back(std::move(frame.key), std::move(value));
      return &list.back().second;
    }
    Json& existing = members.find(frame.key)->second;  // a repeated key, allowed: the last value wins
    existing = std::move(value);
    return &existing;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (frames_.size() >= max_depth) {
      error_ = "nesting deeper than " + std::to_string(max_depth);
      return false;
    }
    Json* node = place(std::move(container));
    frames_.push_back(Frame{node, {}, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  ParseOptions options_;
  Json root_;
  std::vector<Frame> frames_;  // the open containers; each points into its parent, which does not change meanwhile
  std::string error_;
};

bool is_integer(const Json& value) { return value.is_number_integer(); }

// The binary subtype that marks a kept number; JSON text never yields binary values of its own.
constexpr std::uint8_t number_text_subtype = 0x4e;

bool holds_kept_number(const Json& value) {
  if (kept_number(value)) return true;
  if (value.is_structured()) {
    for (const Json& item : value) {
      if (holds_kept_number(item)) return true;
    }
  }
  return false;
}

// The library's own writer does not know kept numbers; this one writes containers the way it does
// (same separators, indentation and empty forms) and hands every scalar to it.
void write(const Json& value, int indent, int level, std::string& out) {
  const auto scalar = [](const Json& item) { return item.dump(-1, ' ', false, Json::error_handler_t::replace); };
  if (const auto text = kept_number(value)) {
    out += *text;
    return;
  }
  if (!value.is_structured() || value.empty()) {
    out += scalar(value);
    return;
  }
  const bool object = value.is_object();
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ',';
    first = false;
    if (indent >= 0) {
      out += '\n';
      out.append(static_cast<std::size_t>((level + 1) * indent), ' ');
    }
    if (object) {
      out += scalar(Json(it.key()));
      out += indent >= 0 ? ": " : ":";
    }
    write(*it, indent, level + 1, out);
  }
  if (indent >= 0) {
    out += '\n';
    out.append(static_cast<std::size_t>(level * indent), ' ');
  }
  out += object ? '}' : ']';
}

std::string dump_with(const Json& value, int indent) {
  if (!holds_kept_number(value)) return value.dump(indent, ' ', false, Json::error_handler_t::replace);
  std::string out;
  write(value, indent, 0, out);
  return out;
}

bool integers_equal(const Json& a, const Json& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned()) {
    return a.get<Json::number_unsigned_t>() == b.get<Json::number_unsigned_t>();
  }
  if (!a.is_number_unsigned() && !b.is_number_unsigned()) {
    return a.get<Json::number_integer_t>() == b.get<Json::number_integer_t>();
  }
  const Json& sign = a.is_number_unsigned() ? b : a;
  const Json& unsign = a.is_number_unsigned() ? a : b;
  const auto value = sign.get<Json::number_integer_t>();
  return value >= 0 && static_cast<Json::number_unsigned_t>(value) == unsign.get<Json::number_unsigned_t>();
}

}  // namespace

Result<Json> parse(std::string_view text, ParseOptions options) {
  // The reader would skip a byte-order mark silently; a value read from a file or a peer must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the value");
  // The reader also takes a NUL byte for the end of the input, which would let "{}\0anything" through.
  // A raw NUL is never valid JSON (inside a string it must be escaped), so it is refused wherever it is.
  if (text.find('\0') != std::string_view::npos) return fail("NUL byte in the text");
  Builder builder(options);
  try {
    if (!Json::sax_parse(text, &builder, Json::input_format_t::json, true, false)) {
      return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return builder.take();
}

Json number_text(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), number_text_subtype);
}

std::optional<std::string_view> kept_number(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const Json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != number_text_subtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string dump(const Json& value) { return dump_with(value, -1); }

std::string dump_pretty(const Json& value) { return dump_with(value, 2) + "\n"; }

bool equal(const Json& a, const Json& b) {
  if (is_integer(a) && is_integer(b)) return integers_equal(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto other = b.find(key);
      if (other == b.end() || !equal(value, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

std::string describe(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
  if (value.is_number_unsigned()) return fmt::format("integer `{}`", value.get<std::uint64_t>());
  if (value.is_number_integer()) return fmt::format("integer `{}`", value.get<std::int64_t>());
  if (const auto text = kept_number(value)) return fmt::format("floating point `{}`", excerpt(*text));
  if (value.is_number_float()) {
    // Shortest round-trip digits, exponent without "+" or leading zeros ("1e100", "1.5e-7").
    std::string text = value.dump();
    if (const auto e = text.find('e'); e != std::string::npos) {
      std::string exponent = text.substr(e + 1);
      const bool negative = !exponent.empty() && exponent[0] == '-';
      if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
      exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
      text = text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
    }
    return fmt::format("floating point `{}`", text);
  }
  if (value.is_string()) {
    std::string out = "string \"";
    for (unsigned char c : excerpt(value.get_ref<const std::string&>())) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  }
  if (value.is_array()) return "sequence";
  return "map";
}

std::string excerpt(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t characters = 0; end < text.size(); ++characters) {
    if (characters == excerpt_length) return std::string(text.substr(0, end)) + "\u2026";
    // A lead byte and its continuation bytes make one character; a stray byte counts alone.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text);
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string expected_names(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) text += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  return text;
}

}  // namespace velkaris::json
