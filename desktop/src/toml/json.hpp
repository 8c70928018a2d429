#pragma once
// A document's data as JSON: one walk of the tree, with the form of its leaves chosen by the caller.

#include <functional>

#include "base/json.hpp"
#include "toml/document.hpp"

namespace velkaris::toml {

// Makes the JSON of one leaf: a value that is neither an array nor an inline table.
using Leaf = std::function<json::Json(const Value&)>;

// The table's data: every table (standard, implicit, dotted or inline) an object with its keys in
// document order, every array and array of tables an array, every other value what `leaf` makes of it.
json::Json to_json(const Table& table, const Leaf& leaf);

// The tagged form TOML conformance cases are written in: every leaf {"type": T, "value": V} with V its
// text. Types: "string", "integer", "float", "bool", "datetime", "datetime-local", "date-local",
// "time-local". Integers in decimal, floats as the shortest text that reads back the same (inf, -inf,
// nan), date-times with "T" and "Z" upper case.
json::Json tagged_json(const Table& table);

}  // namespace velkaris::toml
