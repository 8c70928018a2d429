// A document's data as JSON.

#include "toml/json.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace velkaris::toml {

namespace {

json::Json tag(std::string_view type, std::string text) {
  json::Json out = json::Json::object();
  out["type"] = type;
  out["value"] = std::move(text);
  return out;
}

// NaN and the infinities are written by name first, and NaN drops its sign. to_chars without a
// precision gives the shortest digits that read back as the same double, well within 64 bytes, and
// writes no closing null, so result.ptr marks the end.
std::string float_text(double number) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, result.ptr);
}

// A date-time with the separator written "T" and the zone "Z", as the conformance cases show it.
std::string datetime_text(std::string text) {
  // The length test comes first because it guards the reads at 4 and 10. A dash at 4 marks a text
  // that opens with a date: "1979-05-27 07:32:00z" leaves here as "1979-05-27T07:32:00Z".
  if (text.size() > 10 && text[4] == '-' && (text[10] == ' ' || text[10] == 't')) text[10] = 'T';
  if (!text.empty() && text.back() == 'z') text.back() = 'Z';
  return text;
}

json::Json leaf_of(const Value& value, const Leaf& leaf);

json::Json item_json(const Item& item, const Leaf& leaf) {
  if (const Value* value = item.as_value()) return leaf_of(*value, leaf);
  if (const Table* table = item.as_table()) return toml::to_json(*table, leaf);
  // An item of no kind would give an empty array, but to_json passes over none items before it
  // calls here.
  json::Json out = json::Json::array();
  if (const ArrayOfTables* tables = item.as_array_of_tables()) {
    for (const Table& table : tables->tables) out.push_back(toml::to_json(table, leaf));
  }
  return out;
}

json::Json leaf_of(const Value& value, const Leaf& leaf) {
  if (const auto* elements = value.as_array()) {
    json::Json out = json::Json::array();
    for (const Value& element : *elements) out.push_back(leaf_of(element, leaf));
    return out;
  }
  if (const Table* table = value.as_table()) return toml::to_json(*table, leaf);
  return leaf(value);
}

json::Json tagged(const Value& value) {
  switch (value.type()) {
    case Type::string:
      return tag("string", *value.as_string());
    case Type::integer:
      return tag("integer", std::to_string(*value.as_integer()));
    case Type::floating:
      return tag("float", float_text(*value.as_float()));
    case Type::boolean:
      return tag("bool", *value.as_bool() ? "true" : "false");
    case Type::offset_datetime:
      return tag("datetime", datetime_text(*value.as_datetime()));
    case Type::local_datetime:
      return tag("datetime-local", datetime_text(*value.as_datetime()));
    case Type::local_date:
      return tag("date-local", *value.as_datetime());
    case Type::local_time:
      return tag("time-local", *value.as_datetime());
    // leaf_of opens arrays and inline tables itself and hands on the rest, so through to_json
    // these two do not arrive; the null below answers a direct call.
    case Type::array:
    case Type::inline_table:
      break;
  }
  return nullptr;
}

}  // namespace

json::Json to_json(const Table& table, const Leaf& leaf) {
  json::Json out = json::Json::object();
  for (const Entry& entry : table.entries()) {
    // A none item leaves its key out altogether instead of writing null.
    if (!entry.item().is_none()) out[entry.key()] = item_json(entry.item(), leaf);
  }
  return out;
}

json::Json tagged_json(const Table& table) { return toml::to_json(table, tagged); }

}  // namespace velkaris::toml
