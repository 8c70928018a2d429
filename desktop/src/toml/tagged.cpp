// The tagged JSON form of a document's data.

#include "toml/tagged.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace velkaris::toml {

namespace {

// Declared ahead because the Item overload calls it before its definition.
json::Json tagged(const Value& value);

json::Json tag(std::string_view type, std::string text) {
  json::Json out = json::Json::object();
  out["type"] = type;
  out["value"] = std::move(text);
  return out;
}

// Without a precision, to_chars gives the shortest text that reads back the same, so 1.0 comes out
// as "1", without the ".0" that format_float adds.
std::string float_text(double number) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, result.ptr);
}

// A date-time with the separator written "T" and the zone "Z", as the conformance cases show it.
std::string datetime_text(std::string text) {
  // Position 10 is the separator only when the text starts with a date, which the '-' at 4 tells:
  // "1979-05-27 07:32:00z" becomes "1979-05-27T07:32:00Z". The size test comes first so that both
  // positions exist.
  if (text.size() > 10 && text[4] == '-' && (text[10] == ' ' || text[10] == 't')) text[10] = 'T';
  if (!text.empty() && text.back() == 'z') text.back() = 'Z';
  return text;
}

json::Json tagged(const Item& item) {
  if (const Value* value = item.as_value()) return tagged(*value);
  if (const Table* table = item.as_table()) return tagged_json(*table);
  // An array of tables that holds no tables still comes out as an empty array.
  json::Json out = json::Json::array();
  if (const ArrayOfTables* tables = item.as_array_of_tables()) {
    for (const Table& table : tables->tables) out.push_back(tagged_json(table));
  }
  return out;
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
      // A local date or time has neither separator nor zone, so its text goes out unchanged.
      return tag("date-local", *value.as_datetime());
    case Type::local_time:
      return tag("time-local", *value.as_datetime());
    case Type::array: {
      json::Json out = json::Json::array();
      for (const Value& element : *value.as_array()) out.push_back(tagged(element));
      return out;
    }
    case Type::inline_table:
      return tagged_json(*value.as_table());
  }
  // Reached only by a type without a case above, which becomes JSON null.
  return nullptr;
}

}  // namespace

json::Json tagged_json(const Table& table) {
  // Starting from an object keeps an empty table as {} instead of null.
  json::Json out = json::Json::object();
  for (const Entry& entry : table.entries()) out[entry.key()] = tagged(entry.item());
  return out;
}

}  // namespace velkaris::toml
