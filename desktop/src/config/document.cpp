// Codex's configuration as an editable TOML document, and the merge of templates and presets.

#include "config/document.hpp"

#include <cstdint>
#include <limits>

namespace velkaris::config {

namespace {

// A JSON scalar as a TOML value; objects are handled by merge itself.
Result<toml::Value> scalar(const json::Json& value) {
  switch (value.type()) {
    case json::Json::value_t::boolean:
      return toml::boolean(value.get<bool>());
    case json::Json::value_t::number_integer:
      return toml::integer(value.get<std::int64_t>());
    // Values up to 9223372036854775807 fit TOML's signed integer; 9223372036854775808 is refused,
    // since the cast would not preserve it.
    case json::Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(bad_template_number);
      }
      return toml::integer(static_cast<std::int64_t>(number));
    }
    case json::Json::value_t::number_float:
      // Refused even when the value is whole, so 1.0 is an error while 1 is accepted.
      return fail(bad_template_number);
    case json::Json::value_t::string:
      return toml::text(value.get_ref<const std::string&>());
    default:  // null, arrays, binary
      return fail(bad_template_field);
  }
}

}  // namespace

// An absent file becomes an empty document, so callers can edit it like an existing one. Encoding
// is checked before parsing to give it its own message.
Result<toml::Document> document(const std::optional<std::string>& bytes) {
  if (!bytes) return toml::Document();
  if (!toml::valid_utf8(*bytes)) return fail(not_utf8_toml);
  auto parsed = toml::Document::parse(*bytes);
  if (!parsed) return fail(not_toml);
  return std::move(*parsed);
}

// Parses its own output again, so text the parser would reject is returned as an error and not as
// a result.
Result<std::string> rendered(const toml::Document& doc) {
  std::string text = doc.render();
  if (auto again = document(text); !again) return fail(std::move(again.error()));
  return text;
}

const toml::Item* item(const toml::Item& start, std::span<const std::string_view> path) { return start.find(path); }

toml::Item* item(toml::Item& start, std::span<const std::string_view> path) { return start.find(path); }

// Walks `value` recursively: objects descend into tables, anything else replaces the item, and
// keys absent from `value` stay. Edits are made as it goes, so after a failure earlier members
// remain merged and the caller should discard the document.
Status merge(toml::Item& item, const json::Json& value) {
  if (!value.is_object()) {
    auto converted = scalar(value);
    if (!converted) return fail(std::move(converted.error()));
    item.assign(std::move(*converted));
    return {};
  }
  if (item.is_none()) item = toml::table();
  toml::Table* table = item.as_table_like();
  // An object cannot go over a plain value: merging {"x": {"a": 1}} where x = 5 fails here.
  if (table == nullptr) return fail(field_kind_conflict);
  const bool in_inline = item.is_inline_table();
  for (const auto& [key, member] : value.items()) {
    toml::Item* slot = table->get(key);
    if (slot == nullptr) {
      // The placeholder only fixes the kind of the new entry; the recursive call below fills it.
      // For {"a": {"b": {"c": 1}}} on an empty document, a and b start as implicit tables, and c
      // starts as empty text before becoming 1.
      toml::Item placeholder;
      if (!member.is_object()) {
        placeholder = toml::text("");
      } else if (in_inline || key == "http_headers") {
        // Inside an inline table a nested table must be inline too.
        placeholder = toml::inline_table();
      } else {
        placeholder = toml::implicit_table();
      }
      slot = &table->insert(key, std::move(placeholder));
    }
    if (auto merged = merge(*slot, member); !merged) return merged;
  }
  return {};
}

}  // namespace velkaris::config
