#pragma once
// The data of a document in tagged JSON, the form TOML conformance cases are written in: a table is
// an object, an array an array, and every other value {"type": T, "value": V} with V its text.

#include "base/json.hpp"
#include "toml/document.hpp"

namespace velkaris::toml {

// The table's data, keys in document order. Types: "string", "integer", "float", "bool",
// "datetime", "datetime-local", "date-local", "time-local". Integers in decimal, floats as the
// shortest text that reads back the same (inf, -inf, nan), date-times with "T" and "Z" upper case.
json::Json tagged_json(const Table& table);

}  // namespace velkaris::toml
