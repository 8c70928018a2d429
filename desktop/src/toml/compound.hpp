#pragma once
// The inside of an array or an inline table, shared by the items, the parser and the renderer.

#include <string>
#include <vector>

#include "toml/document.hpp"

namespace velkaris::toml::detail {

struct Compound {
  std::vector<Value> elements;  // an array's elements
  Table table;                  // an inline table's keys
  std::string inner;            // array: text after the last comma (or inside `[]`); inline: inside `{}`
  bool trailing_comma = false;  // array written with a comma after its last element
};

}  // namespace velkaris::toml::detail
