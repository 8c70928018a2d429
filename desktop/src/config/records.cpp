/*
 * Turns JSON values into typed records and enumerations, and enumerations back into their texts,
 * by way of constant tables. A record's decode passes its value and the table of its type to
 * decode_record, an enumeration's to decode_enum; plain strings and booleans are checked on the
 * spot. Nothing is changed between calls, and a refusal travels back as the error of the Result.
 */
#include "config/records.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>

namespace velkaris::config {

namespace {

using json::Json;

using json::invalid_type;

template <std::size_t N>
std::string expected_names(const std::array<std::string_view, N>& names) {
  return json::expected_names(names);
}

// Entry i of `keys` belongs to entry i of `members`, and that order is also the order of the array
// form. N is both the number of required keys and the exact array length.
template <class R, std::size_t N>
struct Shape {
  std::string_view name;
  std::array<std::string_view, N> keys;
  std::array<std::string R::*, N> members;
};

template <class R, std::size_t N>
Result<R> decode_record(const Json& value, const Shape<R, N>& shape) {
  R record{};
  // Both the array and the object form store through this, so a non-string is refused alike in
  // either.
  auto take = [&](std::size_t index, const Json& item) -> Status {
    if (!item.is_string()) return fail(invalid_type(item, "a string"));
    record.*shape.members[index] = item.get<std::string>();
    return {};
  };
  if (value.is_array()) {
    if (value.size() != N) {
      return fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), shape.name, N));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (auto taken = take(i, value[i]); !taken) return fail(taken.error());
    }
    return record;
  }
  if (!value.is_object()) return fail(invalid_type(value, fmt::format("struct {}", shape.name)));
  // Missing keys can be judged only after the whole object is read, so an unknown key or a
  // non-string value is reported ahead of a missing one.
  std::array<bool, N> seen{};
  for (const auto& [key, item] : value.items()) {
    std::size_t index = 0;
    while (index < N && shape.keys[index] != key) ++index;
    if (index == N) return fail(fmt::format("unknown field `{}`, expected {}", json::excerpt(key), expected_names(shape.keys)));
    if (auto taken = take(index, item); !taken) return fail(taken.error());
    seen[index] = true;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i]) return fail(fmt::format("missing field `{}`", shape.keys[i]));
  }
  return record;
}

// The position of the matching text is cast to E, so `texts` must follow the enumerator order,
// counted from 0: "official" stands at 1 and gives ModelChannel::official.
template <class E, std::size_t N>
Result<E> decode_enum(const Json& value, const std::array<std::string_view, N>& texts) {
  auto variant = [&](std::string_view text) -> Result<E> {
    for (std::size_t i = 0; i < N; ++i) {
      if (texts[i] == text) return static_cast<E>(i);
    }
    return fail(fmt::format("unknown variant `{}`, expected {}", json::excerpt(text), expected_names(texts)));
  };
  if (value.is_string()) return variant(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return fail("invalid value: map, expected map with a single key");
    // The key is judged before its value: {"slow": 1} is an unknown variant of Speed, while
    // {"fast": 1} is refused for the 1.
    auto found = variant(value.begin().key());
    if (found && !value.begin().value().is_null()) return fail(invalid_type(value.begin().value(), "unit variant"));
    return found;
  }
  return fail(invalid_type(value, "string or map"));
}

// These four arrays are indexed by enumerator value in both directions, so a new enumerator needs
// its text at the same position.
constexpr std::array<std::string_view, 2> speed_texts{"standard", "fast"};
constexpr std::array<std::string_view, 2> tool_texts{"codex", "claude"};
constexpr std::array<std::string_view, 2> channel_texts{"api", "official"};
constexpr std::array<std::string_view, 3> target_texts{"codex", "claude", "claude-desktop"};

// All members are std::string, so the compiler would accept keys and members in differing orders
// and values would land in the wrong fields.
const Shape<Connection, 3> connection_shape{
    "Connection", {"baseUrl", "apiKey", "model"}, {&Connection::base_url, &Connection::api_key, &Connection::model}};

const Shape<ConnectionUpdate, 4> update_shape{
    "ConnectionUpdate",
    {"file", "revision", "baseUrl", "apiKey"},
    {&ConnectionUpdate::file, &ConnectionUpdate::revision, &ConnectionUpdate::base_url, &ConnectionUpdate::api_key}};

}  // namespace

// The index is not range-checked, so the value must be a declared enumerator. The view refers to a
// string literal and stays valid.
std::string_view to_text(Speed value) { return speed_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(Tool value) { return tool_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(ModelChannel value) { return channel_texts[static_cast<std::size_t>(value)]; }
std::string_view to_text(SetupTarget value) { return target_texts[static_cast<std::size_t>(value)]; }

template <> Result<Connection> decode<Connection>(const Json& value) { return decode_record(value, connection_shape); }
template <> Result<ConnectionUpdate> decode<ConnectionUpdate>(const Json& value) {
  return decode_record(value, update_shape);
}
template <> Result<Speed> decode<Speed>(const Json& value) { return decode_enum<Speed>(value, speed_texts); }
template <> Result<Tool> decode<Tool>(const Json& value) { return decode_enum<Tool>(value, tool_texts); }
template <> Result<ModelChannel> decode<ModelChannel>(const Json& value) {
  return decode_enum<ModelChannel>(value, channel_texts);
}
template <> Result<SetupTarget> decode<SetupTarget>(const Json& value) {
  return decode_enum<SetupTarget>(value, target_texts);
}
template <> Result<std::string> decode<std::string>(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}
template <> Result<bool> decode<bool>(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

}  // namespace velkaris::config
