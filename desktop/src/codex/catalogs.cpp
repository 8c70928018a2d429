// Model catalogs: the managed catalog beside the configuration file, native model discovery, and
// the user's own catalog setting put back for the official channel.

#include "codex/catalogs.hpp"
#include "base/messages.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "codex/store.hpp"
#include "config/document.hpp"
#include "config/validators.hpp"
#include "network/catalog.hpp"
#include "base/text.hpp"

namespace velkaris::codex {

using namespace config;

namespace {

// Edits configuration documents so that Codex takes its model list from a managed JSON file or
// from native discovery, and undoes either choice. The two attach functions work on a copy of a
// plan's text, then hand the new text and the contents of the side files to that plan; nothing
// here writes to disk. What the user had before is kept in those side files: a companion beside
// the managed catalog, and a record of the discovery keys. Undoing reads them back, discovery
// first, because that step can put back the catalog setting the next step examines.
constexpr std::string_view catalog_key = "model_catalog_json";
constexpr std::string_view catalog_url_key = "model_catalog_url";
constexpr std::string_view discovery_key = "api_key_model_discovery";
constexpr std::string_view bad_native_state = "原生模型目录恢复信息无效。";
constexpr std::string_view custom_catalog_blocks =
    "检测到自定义 model_catalog_json，请先移除该设置后使用原生模型发现。";
constexpr std::string_view plan_gone = "配置预览已过期。";

// Null stands for a missing key and for a value that is not a string. The pointer leads into the
// document, so copy the text before editing that key.
const std::string* top_text(const toml::Document& doc, std::string_view key) {
  const toml::Item* found = doc.root().get(key);
  return found != nullptr ? found->as_string() : nullptr;
}

const toml::Item* provider_key(const toml::Document& doc, std::string_view provider, std::string_view key) {
  const std::array<std::string_view, 3> path{"model_providers", provider, key};
  return item(doc.root(), path);
}

const toml::Item* discovery_flag(const toml::Document& doc) {
  const std::array<std::string_view, 2> path{"features", discovery_key};
  return item(doc.root(), path);
}

// Native discovery is in force when the recorded provider still points at the recorded address.
bool native_in_force(const toml::Document& doc, const NativeCatalogState& state) {
  // A user who has since changed or removed the address makes the record stale, and restore_native
  // then leaves the document alone.
  const toml::Item* url = provider_key(doc, state.provider, catalog_url_key);
  return url != nullptr && url->as_string() != nullptr && *url->as_string() == state.url;
}

// The same path with its extension replaced by "previous.json".
fs::path companion_of(fs::path catalog) { return catalog.replace_extension("previous.json"); }

// Matches the prefix, 64 hex digits and ".json": with "catalog-" that is 8 + 64 + 5 = 77
// characters, with an empty prefix 69. The length is compared first, so the substring below lies
// wholly between prefix and suffix.
bool hex_name(std::string_view name, std::string_view prefix) {
  constexpr std::string_view suffix = ".json";
  if (name.size() != prefix.size() + 64 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  for (char c : name.substr(prefix.size(), 64)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The member `key` of an object when it is there and not null.
const json::Json* present(const json::Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Whether Codex can read one entry of a catalog as a model.
bool readable_model(const json::Json& entry) {
  if (!entry.is_object()) return false;
  for (std::string_view key : {"slug", "visibility", "supported_in_api", "display_name", "shell_type", "priority",
                               "support_verbosity", "truncation_policy"}) {
    if (present(entry, key) == nullptr) return false;
  }
  for (std::string_view list : {"supported_reasoning_levels", "experimental_supported_tools"}) {
    // An empty list passes; only a missing, null or non-list value is refused.
    const json::Json* value = present(entry, list);
    if (value == nullptr || !value->is_array()) return false;
  }
  // Either source of instructions is enough, so the template inside "model_messages" is looked at
  // only when this key is missing or null.
  if (present(entry, "base_instructions") != nullptr) return true;
  const json::Json* messages = present(entry, "model_messages");
  return messages != nullptr && messages->is_object() && present(*messages, "instructions_template") != nullptr;
}

// The pointer leads into the map and dies with the entry. keep_plan clears the map whenever it
// stores a plan, so an id handed out before the latest plan ends in the "expired" message.
Result<const Plan*> find_plan(const std::map<std::string, Plan>& plans, const std::string& id) {
  const auto found = plans.find(id);
  if (found == plans.end()) return fail(plan_gone);
  return &found->second;
}

}  // namespace

std::string native_state_text(const NativeCatalogState& state) {
  json::Json out = json::Json::object();
  out["provider"] = state.provider;
  out["url"] = state.url;
  // An empty optional is written as null, which read_native_state reads back as empty, so a record
  // survives the round trip unchanged.
  out["previous_url"] = json::or_null(state.previous_url);
  out["previous_feature"] = json::or_null(state.previous_feature);
  out["previous_catalog"] = json::or_null(state.previous_catalog);
  return json::dump(out);
}

Result<std::optional<NativeCatalogState>> read_native_state(const Content& content) {
  if (!content) return std::optional<NativeCatalogState>();
  auto parsed = json::parse(*content);
  if (!parsed) return fail(bad_native_state);
  if (parsed->is_null()) return std::optional<NativeCatalogState>();
  if (!parsed->is_object()) return fail(bad_native_state);
  const json::Json& record = *parsed;
  const auto provider = record.find("provider");
  const auto url = record.find("url");
  // These two texts are what native_in_force compares with the document, so a record lacking
  // either cannot be used.
  if (provider == record.end() || !provider->is_string() || url == record.end() || !url->is_string()) {
    return fail(bad_native_state);
  }
  NativeCatalogState state{provider->get<std::string>(), url->get<std::string>(), {}, {}, {}};
  // A "previous_" key may be missing or null; any other value of the wrong type spoils the record.
  const auto previous = [&](std::string_view key, bool boolean) -> Result<const json::Json*> {
    const auto found = record.find(key);
    if (found == record.end() || found->is_null()) return nullptr;
    // The flag picks the expected type: true asks for a boolean, false for a string. The text
    // "true" in "previous_feature" is therefore refused.
    if (boolean ? !found->is_boolean() : !found->is_string()) return fail(bad_native_state);
    return &*found;
  };
  auto previous_url = previous("previous_url", false);
  auto previous_feature = previous("previous_feature", true);
  auto previous_catalog = previous("previous_catalog", false);
  // Checked together before any is dereferenced below; a null pointer inside a successful result
  // means there was no earlier value.
  if (!previous_url || !previous_feature || !previous_catalog) return fail(bad_native_state);
  if (*previous_url) state.previous_url = (*previous_url)->get<std::string>();
  if (*previous_feature) state.previous_feature = (*previous_feature)->get<bool>();
  if (*previous_catalog) state.previous_catalog = (*previous_catalog)->get<std::string>();
  return state;
}

Result<fs::path> catalog_path(const Store& store) {
  auto file = store.resolved();
  if (!file) return fail(std::move(file.error()));
  const fs::path dir = file->parent_path();
  if (dir.empty()) return fail(messages::invalid_path);
  return dir / "models_cache_qor.json";
}

Result<fs::path> native_state_path(const Store& store) {
  auto file = store.resolved();
  if (!file) return fail(std::move(file.error()));
  // For a current file named config.toml this gives config.native.previous.json, a different name
  // from the managed catalog's companion.
  return file->replace_extension("native.previous.json");
}

// Recognises three places: the managed file beside the configuration, a bare hash name under the
// store's "catalogs", and a "catalog-" hash name under the configuration's "catalogs". Paths are
// compared as written, so another spelling of the same file does not match and counts as the
// user's own.
bool managed_catalog(const Store& store, std::string_view value) {
  const fs::path candidate{std::string(value)};
  const fs::path name = candidate.filename();
  const fs::path dir = candidate.parent_path();
  // Without a resolvable current file only the two "catalogs" forms can match.
  auto managed = catalog_path(store);
  const fs::path config_dir = managed ? managed->parent_path() : store.path.parent_path();
  const bool known = (managed && candidate == *managed) ||
                     (dir == store.root / "catalogs" && hex_name(name.string(), "")) ||
                     (dir == config_dir / "catalogs" && hex_name(name.string(), "catalog-"));
  if (!known) return false;
  std::error_code ec;
  // The companion models_cache_qor.previous.json must stand beside models_cache_qor.json, since it
  // alone tells what the user had. The error_code overload turns a file system error into false
  // instead of an exception.
  return fs::is_regular_file(companion_of(candidate), ec);
}

Result<std::optional<std::string>> original_catalog(const Store& store, const toml::Document& doc) {
  const std::string* value = top_text(doc, catalog_key);
  if (value == nullptr) return std::optional<std::string>();
  if (!managed_catalog(store, *value)) return std::optional<std::string>(*value);
  auto companion = read(companion_of(fs::path(*value)));
  if (!companion) return fail(std::move(companion.error()));
  // managed_catalog has just seen the companion, so this is reached when the file disappears
  // between that check and the read. Failing keeps the managed path from being mistaken for the
  // user's setting.
  if (!*companion) return fail("模型目录恢复信息缺失，已保留配置。");
  auto parsed = json::parse(**companion);
  if (!parsed || !(parsed->is_string() || parsed->is_null())) return fail("模型目录恢复信息无效。");
  // A null companion records that the user had no catalog setting, which differs from a companion
  // that is missing.
  if (parsed->is_null()) return std::optional<std::string>();
  return std::optional<std::string>(parsed->get<std::string>());
}

Result<std::optional<NativeCatalogState>> native_state(const Store& store) {
  auto file = native_state_path(store);
  if (!file) return fail(std::move(file.error()));
  auto content = read(*file);
  if (!content) return fail(std::move(content.error()));
  return read_native_state(*content);
}

// Edits the document in place and can fail after the provider's address has already been changed,
// so a caller must drop the document on failure. The record file itself is left as it is.
Status restore_native(const Store& store, toml::Document& doc) {
  auto state = native_state(store);
  if (!state) return fail(std::move(state.error()));
  if (!*state || !native_in_force(doc, **state)) return {};
  const NativeCatalogState& record = **state;

  const std::array<std::string_view, 2> entry_path{"model_providers", record.provider};
  toml::Table* provider = nullptr;
  if (toml::Item* entry = item(doc.root(), entry_path)) provider = entry->as_table_like();
  if (provider == nullptr) return fail("模型提供商配置无效。");
  // Removed first, so that the key also goes when the record holds no earlier address.
  provider->remove(catalog_url_key);
  if (record.previous_url) provider->insert(catalog_url_key, toml::Item(toml::text(*record.previous_url)));

  // Only a flag that is still true is undone. One that was since set to false or deleted is taken
  // as a later choice and stays.
  if (const toml::Item* flag = discovery_flag(doc); flag != nullptr && flag->as_bool() == true) {
    toml::Item* features = doc.root().get("features");
    toml::Table* table = features != nullptr ? features->as_table_like() : nullptr;
    if (table == nullptr) return fail("功能配置无效。");
    table->remove(discovery_key);
    if (record.previous_feature) table->insert(discovery_key, toml::Item(toml::boolean(*record.previous_feature)));
  }

  // attach_native_catalog removes this key, so a value found here was set afterwards and takes
  // precedence over the recorded one.
  if (doc.root().get(catalog_key) == nullptr && record.previous_catalog) {
    doc.table().insert(catalog_key, toml::Item(toml::text(*record.previous_catalog)));
  }
  return {};
}

Status restore_official_catalog(const Store& store, toml::Document& doc) {
  if (auto restored = restore_native(store, doc); !restored) return restored;
  const std::string* value = top_text(doc, catalog_key);
  if (value == nullptr || !managed_catalog(store, *value)) return {};
  // Looked up before the removal below, because original_catalog finds the companion through the
  // value still in the document.
  auto own = original_catalog(store, doc);
  if (!own) return fail(std::move(own.error()));
  doc.table().remove(catalog_key);
  if (*own) doc.table().insert(catalog_key, toml::Item(toml::text(**own)));
  return {};
}

Status readable_catalog(const json::Json& catalog) {
  const json::Json* models = catalog.is_object() ? present(catalog, "models") : nullptr;
  // An empty list passes here, as all_of is true for no elements; attach_catalog refuses it
  // earlier through its list of names.
  if (models == nullptr || !models->is_array() || !std::all_of(models->begin(), models->end(), readable_model)) {
    return fail("模型目录缺少 Codex 所需的字段。");
  }
  return {};
}

// Everything that can be refused is settled on local copies first; the plan receives its text and
// files together at the end.
Status attach_catalog(Store& store, const std::string& plan_id, const json::Json& catalog) {
  auto names = network::model_list(catalog);
  if (!names) return fail(std::move(names.error()));
  if (names->empty()) return fail("没有可用模型。");
  // Codex refuses to start on a catalog file it cannot read, so such a catalog is never written.
  if (auto readable = readable_catalog(catalog); !readable) return readable;
  auto plan = find_plan(store.plans, plan_id);
  if (!plan) return fail(std::move(plan.error()));

  toml::Document doc = (*plan)->after;  // a copy: the plan changes only on success
  // Puts back a catalog setting that discovery had set aside, so the lookup below sees it and it
  // reaches the new companion.
  if (auto restored = restore_native(store, doc); !restored) return restored;
  // When the text already names a managed catalog, this yields the setting kept in the old
  // companion. Replacing one managed catalog by another thus carries the user's value forward
  // instead of recording the managed path as theirs.
  auto own = original_catalog(store, doc);
  if (!own) return fail(std::move(own.error()));
  std::string content = json::dump(catalog);
  std::string companion = json::dump(json::or_null(*own));

  auto file = catalog_path(store);
  if (!file) return fail(std::move(file.error()));
  const std::string file_text = file->string();
  // TOML text must be UTF-8, and a path may hold other bytes.
  if (!text::valid_utf8(file_text)) return fail(messages::invalid_catalog_path);
  doc.table().insert(catalog_key, toml::Item(toml::text(file_text)));

  Plan& target = store.plans.at(plan_id);
  target.after = std::move(doc);
  target.catalog = CatalogFiles{std::move(*file), std::move(content), std::move(companion)};
  return {};
}

// Works with two documents: the text before the plan, with earlier discovery undone, supplies the
// values to record, and the plan's new text receives the discovery keys.
Result<bool> attach_native_catalog(Store& store, const std::string& plan_id, std::string_view base_url) {
  auto plan = find_plan(store.plans, plan_id);
  if (!plan) return fail(std::move(plan.error()));

  auto before = document((*plan)->before);
  if (!before) return fail(std::move(before.error()));
  toml::Document undone = *before;
  // Without this step a second switch to discovery would record the address and flag of the first
  // one as the user's own values.
  if (auto restored = restore_native(store, undone); !restored) return fail(std::move(restored.error()));

  toml::Document doc = (*plan)->after;  // a copy: the plan changes only on success
  const std::string* provider = top_text(doc, "model_provider");
  if (provider == nullptr || *provider == "openai") return fail("当前未使用 API 通道。");
  // Copied because the pointer leads into the document that is edited further down.
  const std::string provider_id = *provider;

  auto state = native_state(store);
  if (!state) return fail(std::move(state.error()));
  // A catalog setting of the user's own blocks discovery, unless it is the one discovery set aside.
  const bool was_native = *state && native_in_force(*before, **state);
  if (const std::string* own = top_text(undone, catalog_key); own != nullptr && !managed_catalog(store, *own) && !was_native) {
    return fail(custom_catalog_blocks);
  }

  auto base = endpoint(base_url);
  if (!base) return fail(std::move(base.error()));
  NativeCatalogState record{provider_id, *base + "/models", {}, {}, {}};
  if (const toml::Item* url = provider_key(undone, provider_id, catalog_url_key); url && url->as_string()) {
    record.previous_url = *url->as_string();
  }
  // A flag that is present but not a boolean yields no value, so it is recorded as if there had
  // been none.
  if (const toml::Item* flag = discovery_flag(undone); flag != nullptr) record.previous_feature = flag->as_bool();
  // Resolves a managed path to the setting in its companion, so the record holds the user's value
  // and not a managed file.
  auto own = original_catalog(store, undone);
  if (!own) return fail(std::move(own.error()));
  record.previous_catalog = std::move(*own);

  // The earlier check covered the text before the plan. This one covers the plan's new text, where
  // a custom catalog blocks discovery even if the old text had none.
  if (const std::string* value = top_text(doc, catalog_key); value != nullptr && !managed_catalog(store, *value)) {
    return fail(custom_catalog_blocks);
  }
  doc.table().remove(catalog_key);
  json::Json values = json::Json::object();
  values["model_providers"][provider_id][std::string(catalog_url_key)] = record.url;
  values["features"][std::string(discovery_key)] = true;
  if (auto merged = merge(doc.root(), values); !merged) return fail(std::move(merged.error()));

  auto file = native_state_path(store);
  if (!file) return fail(std::move(file.error()));
  Plan& target = store.plans.at(plan_id);
  target.after = std::move(doc);
  target.native = NativeFile{std::move(*file), native_state_text(record)};
  // A plan without earlier content counts as a change. Otherwise the rendered text is compared, so
  // false means the configuration text stays the same; the record is attached in either case.
  return !target.before || *target.before != target.after.render();
}

Result<bool> catalog_matches(const Store& store, const json::Json& catalog) {
  auto doc = store.load_document();
  if (!doc) return fail(std::move(doc.error()));
  auto state = native_state(store);
  if (!state) return fail(std::move(state.error()));
  if (*state && native_in_force(*doc, **state)) return false;
  auto file = catalog_path(store);
  if (!file) return fail(std::move(file.error()));
  const std::string* value = top_text(*doc, catalog_key);
  // Compared as exact text, so another spelling of the same path counts as no match.
  if (value == nullptr || *value != file->string()) return false;
  auto content = read(*file);
  if (!content) return fail(std::move(content.error()));
  // A missing catalog file is an ordinary mismatch, while a failed read is reported as an error.
  if (!*content) return false;
  auto parsed = json::parse(**content, {.keep_number_text = true});  // as the fetched catalog was read
  // Content that does not parse also gives false, so a damaged file counts as different and not as
  // a failure.
  return parsed && json::equal(*parsed, catalog);
}

}  // namespace velkaris::codex
