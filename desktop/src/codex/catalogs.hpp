#pragma once
// Model catalogs: the managed catalog file beside the configuration, the record of what native model
// discovery replaced, and the user's own catalog setting put back for the official channel.

#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "config/files.hpp"
#include "toml/document.hpp"

namespace velkaris::codex {

struct Store;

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
Result<std::optional<NativeCatalogState>> read_native_state(const config::Content& content);

// "models_cache_qor.json" beside the current file, or the resolving failure / "配置路径无效。".
Result<std::filesystem::path> catalog_path(const Store& store);

// The current file with its last extension replaced by "native.previous.json".
Result<std::filesystem::path> native_state_path(const Store& store);

// Whether a `model_catalog_json` text names a catalog the system wrote and whose ".previous.json"
// companion exists as a file.
bool managed_catalog(const Store& store, std::string_view value);

// The user's own `model_catalog_json`: the document's value when the system does not manage it, the
// companion's string when it does (none for null or no value), or a message.
Result<std::optional<std::string>> original_catalog(const Store& store, const toml::Document& doc);

// The native-discovery record: none for an absent file or a JSON null, else the record or
// "原生模型目录恢复信息无效。".
Result<std::optional<NativeCatalogState>> native_state(const Store& store);

// Undoes native discovery in `doc` as the record describes it, when it is in force; else no change.
Status restore_native(const Store& store, toml::Document& doc);

// Undoes native discovery and puts the user's own `model_catalog_json` back in place of a managed one.
Status restore_official_catalog(const Store& store, toml::Document& doc);

// Whether Codex can read `catalog` as its model catalog file. Codex reads every entry of "models", so
// each must be an object carrying every key Codex requires of a model (null counts as absent):
// "slug", "visibility", "supported_in_api", "display_name", "supported_reasoning_levels" (a list),
// "shell_type", "priority", "support_verbosity", "truncation_policy", "experimental_supported_tools"
// (a list), and "base_instructions" or "model_messages"."instructions_template". Otherwise
// "模型目录缺少 Codex 所需的字段。". Pure.
Status readable_catalog(const json::Json& catalog);

// Points the plan's text at the managed catalog holding `catalog` and attaches the catalog and its
// companion to the plan; a catalog without a usable model, or one Codex cannot read, is refused. The
// plan is changed only on success.
Status attach_catalog(Store& store, const std::string& plan_id, const json::Json& catalog);

// Switches the plan's text to native discovery from `base_url` and attaches the record; answers
// whether the plan now changes the file. The plan is changed only on success.
Result<bool> attach_native_catalog(Store& store, const std::string& plan_id, std::string_view base_url);

// Whether the current file already uses the managed catalog and that file holds exactly `catalog`
// (key order aside); false while native discovery is in force.
Result<bool> catalog_matches(const Store& store, const json::Json& catalog);

}  // namespace velkaris::codex
