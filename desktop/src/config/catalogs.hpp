#pragma once
// Model catalogs: the managed catalog file beside the configuration, and the record of what native
// model discovery replaced. The store operations are declared in config/store.hpp.

#include <optional>
#include <string>

#include "config/files.hpp"
#include "base/result.hpp"

namespace velkaris::config {

// What the system set for native model discovery and what those keys held before.
struct NativeCatalogState {
  std::string provider;                          // the provider whose `model_catalog_url` was set
  std::string url;                               // the value set: base address + "/models"
  std::optional<std::string> previous_url;       // that provider's `model_catalog_url` before
  std::optional<bool> previous_feature;          // `features.api_key_model_discovery` before
  std::optional<std::string> previous_catalog;   // the user's own `model_catalog_json` before
  bool operator==(const NativeCatalogState&) const = default;
};

// The record as compact JSON, keys in the order provider, url, previous_url, previous_feature,
// previous_catalog (none written as null).
std::string native_state_text(const NativeCatalogState& state);

// Reads a record file's content: none for an absent file or the JSON null; the record when it is an
// object with "provider" and "url" texts and "previous_" keys of their types, null or missing (other
// keys ignored); otherwise "原生模型目录恢复信息无效。".
Result<std::optional<NativeCatalogState>> read_native_state(const Content& content);

}  // namespace velkaris::config
