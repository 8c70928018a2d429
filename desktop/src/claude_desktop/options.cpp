// The record reader of the options the page sends, worded as the dispatcher words its own records.

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "claude_desktop/store.hpp"

namespace velkaris::claude_desktop {

namespace {

using json::Json;

// The order matters: a field's position here is the index take switches on and its place in the
// array form.
constexpr std::array<std::string_view, 4> fields{"modelDiscovery", "context1m", "allowAllWebsites", "models"};
constexpr std::size_t optional_field = 2;

// Positions 0 to 2 go through the member pointers in the same order as the names; position 3 is
// the model list. A field added before "models" needs both the bound and the pointer table
// changed.
Status take(Options& options, std::size_t index, const Json& item) {
  if (index < 3) {
    if (!item.is_boolean()) return fail(json::invalid_type(item, "a boolean"));
    bool Options::*flags[] = {&Options::model_discovery, &Options::context1m, &Options::allow_all_websites};
    options.*flags[index] = item.get<bool>();
    return {};
  }
  if (!item.is_array()) return fail(json::invalid_type(item, "a sequence"));
  options.models.clear();
  for (const Json& name : item) {
    if (!name.is_string()) return fail(json::invalid_type(name, "a string"));
    options.models.push_back(name.get<std::string>());
  }
  return {};
}

}  // namespace

// Accepts an object or a positional array. The array must hold all four values, so
// allowAllWebsites can be left out only in the object form, where it stays false. Model names are
// checked only for being strings; model_spec judges them when a change is applied.
Result<Options> decode_options(const Json& value) {
  Options options{.allow_all_websites = false};
  if (value.is_array()) {
    if (value.size() != fields.size()) {
      return fail(fmt::format("invalid length {}, expected struct Options with {} elements", value.size(),
                              fields.size()));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (auto taken = take(options, i, value[i]); !taken) return fail(taken.error());
    }
    return options;
  }
  if (!value.is_object()) return fail(json::invalid_type(value, "struct Options"));
  // A repeated key never reaches here: the strict parser refuses the whole message.
  std::array<bool, fields.size()> seen{};
  for (const auto& [key, item] : value.items()) {
    std::size_t index = 0;
    while (index < fields.size() && fields[index] != key) ++index;
    if (index == fields.size()) {
      return fail(fmt::format("unknown field `{}`, expected {}", json::excerpt(key), json::expected_names(fields)));
    }
    if (auto taken = take(options, index, item); !taken) return fail(taken.error());
    seen[index] = true;
  }
  // Runs after every given field was decoded, so a wrong type or an unknown name is reported
  // before a missing field, and of several missing ones the first in table order.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && i != optional_field) return fail(fmt::format("missing field `{}`", fields[i]));
  }
  return options;
}

}  // namespace velkaris::claude_desktop
