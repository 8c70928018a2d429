// The configuration patch and the two ways of preparing a plan.

#include "codex/plans.hpp"
#include "base/messages.hpp"

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "codex/catalogs.hpp"
#include "codex/store.hpp"
#include "config/document.hpp"
#include "config/validators.hpp"
#include "templates/rules.hpp"

namespace velkaris::codex {

using namespace config;

namespace {

// Turns a connection and a template, or a plain switch of provider, into a plan that holds the
// configuration text before and after. prepare checks the input, finds the key and restores the
// user's catalog for the official channel, then passes the text to patch, which cleans old
// credentials and merges the values built by preset. A speed choice is applied to the result. Both
// ways of preparing end in keep_plan, which holds a single plan and returns its id; the
// configuration file is not written here.
constexpr std::string_view actor_header = "x-openai-actor-authorization";

// Folds only A to Z and leaves other bytes alone, so the result does not depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether a header name is a credential the gateway provider must not carry: "authorization" in any
// letter case, and the actor header in any case in the environment table, or in a case other than
// lower case in the literal table (the lower-case entry stays and the preset overwrites its value).
bool stale_header(std::string_view name, bool from_environment) {
  // HTTP header names ignore case, so "X-OpenAI-Actor-Authorization" left beside the lower-case
  // entry would name the same header twice. In the literal table that spelling is removed and the
  // lower-case one kept.
  const std::string folded = ascii_lower(name);
  if (folded == "authorization") return true;
  if (folded != actor_header) return false;
  return from_environment || name != actor_header;
}

// The gateway provider's table, none when the document has none (or `model_providers` is no table).
Result<toml::Table*> gateway_table(toml::Document& doc) {
  // There are three outcomes: a null pointer when there is nothing to clean, a message when the
  // entry exists but is no table, and otherwise a pointer into the document.
  toml::Item* providers = doc.root().get("model_providers");
  if (providers == nullptr || !providers->is_table_like()) return nullptr;
  toml::Item* custom = providers->get(gateway_provider);
  if (custom == nullptr) return nullptr;
  toml::Table* table = custom->as_table_like();
  if (table == nullptr) return fail("custom 必须是 TOML 表。");
  return table;
}

// Removes from `table` the entries `gone` picks.
void remove_entries(toml::Table& table, const std::function<bool(std::string_view)>& gone) {
  // Names are copied before anything is removed, since removing entries while walking the keys
  // would disturb the walk and the views into them.
  std::vector<std::string> picked;
  for (std::string_view entry : table.keys()) {
    if (gone(entry)) picked.emplace_back(entry);
  }
  for (const std::string& entry : picked) table.remove(entry);
}

Status clean_gateway_provider(toml::Document& doc) {
  auto table = gateway_table(doc);
  if (!table) return fail(std::move(table.error()));
  if (*table == nullptr) return {};
  // These keys go because preset writes the key as the provider's own bearer token.
  for (std::string_view key : {"env_key", "env_key_instructions", "auth"}) (*table)->remove(key);
  for (std::string_view name : {"http_headers", "env_http_headers"}) {
    toml::Item* headers = (*table)->get(name);
    if (headers == nullptr) continue;
    toml::Table* header_table = headers->as_table_like();
    if (header_table == nullptr) return fail("请求头必须是 TOML 表。");
    const bool from_environment = name == "env_http_headers";
    remove_entries(*header_table, [&](std::string_view header) { return stale_header(header, from_environment); });
  }
  return {};
}

bool has_profile(const toml::Document& doc) { return doc.root().get("profile") != nullptr; }

}  // namespace

// A missing address, or one without a recognisable origin on either side, counts as a change. In
// doubt patch therefore drops the old request entries instead of sending them to the new gateway.
bool origin_changes(const toml::Document& doc, std::string_view base_url) {
  const std::optional<std::string> held = providers::base(doc, gateway_provider);
  const std::optional<std::string> held_origin = held ? config::origin(*held) : std::nullopt;
  const std::optional<std::string> wanted = config::origin(base_url);
  return !held_origin || !wanted || *held_origin != *wanted;
}

// Compares the names in the request tables with the provider values about to be written. If the
// file holds "X-Team" and the actor header while the new values hold only the actor header,
// "X-Team" is removed.
Status drop_request_entries(toml::Document& doc, const json::Json& written) {
  auto table = gateway_table(doc);
  if (!table) return fail(std::move(table.error()));
  if (*table == nullptr) return {};
  for (std::string_view name : request_tables) {
    toml::Item* entries = (*table)->get(name);
    toml::Table* entry_table = entries != nullptr ? entries->as_table_like() : nullptr;
    if (entry_table == nullptr) continue;  // no entries to send (a header value that is no table is refused elsewhere)
    const auto set = written.is_object() ? written.find(name) : written.end();
    remove_entries(*entry_table, [&](std::string_view entry) {
      // A table the new values do not contain, or hold as something other than an object, keeps
      // none of its entries.
      return set == written.end() || !set->is_object() || !set->contains(entry);
    });
  }
  return {};
}

json::Json preset(const Connection& connection, bool keep_official_login, const json::Json& tmpl,
                  std::string_view provider_id, bool official) {
  // Starts from the template's values and lays the connection over them, so the model, address and
  // key of the connection win over the template's.
  json::Json set = json::Json::object();
  if (tmpl.is_object()) {
    if (auto found = tmpl.find("set"); found != tmpl.end() && found->is_object()) set = *found;
  }
  set["model"] = connection.model;

  json::Json& providers = set["model_providers"];
  if (!providers.is_object()) providers = json::Json::object();
  const std::string id(provider_id);
  // Taken as a copy, because the whole provider list is replaced below by one holding just this
  // entry.
  json::Json provider = providers.contains(id) && providers[id].is_object() ? providers[id] : json::Json::object();
  provider["base_url"] = connection.base_url;
  provider["experimental_bearer_token"] = connection.api_key;
  json::Json& headers = provider["http_headers"];
  if (!headers.is_object()) headers = json::Json::object();
  headers[std::string(actor_header)] = connection.base_url;
  provider["requires_openai_auth"] = keep_official_login;
  if (templates::native_catalog(tmpl) || official) {
    // The official channel drops the discovery address even if the template names one. Outside it,
    // the address is set only for a native template; any other template's own value stays.
    if (official) {
      provider.erase("model_catalog_url");
    } else {
      provider["model_catalog_url"] = connection.base_url + "/models";
    }
  }
  // Only the gateway provider is written; any other provider the template names is left out.
  json::Json only = json::Json::object();
  only[id] = std::move(provider);
  providers = std::move(only);

  // For the official channel the gateway's address and key are still written under its id, but
  // "openai" is the provider selected.
  set["model_provider"] = official ? std::string("openai") : id;
  if (official) {
    if (auto features = set.find("features"); features != set.end() && features->is_object()) {
      features->erase("api_key_model_discovery");
      // A "features" object that held nothing but the discovery flag is dropped, so no empty table
      // is merged into the file.
      if (features->empty()) set.erase("features");
    }
  }
  return set;
}

// The steps depend on their order: compare origins, remove old credentials, drop entries meant for
// another gateway, choose the provider id, then merge.
Result<std::string> patch(const Content& current, const Connection& connection, bool keep_official_login,
                          const json::Json& tmpl, bool official) {
  if (auto valid = templates::validate(tmpl); !valid) return fail(std::move(valid.error()));
  auto doc = document(current);
  if (!doc) return fail(std::move(doc.error()));
  if (has_profile(*doc)) return fail(messages::profile_refused);
  // Must come before the merge, which writes the new address over the one being compared.
  const bool foreign = origin_changes(*doc, connection.base_url);
  if (auto cleaned = clean_gateway_provider(*doc); !cleaned) return fail(cleaned.error());
  if (foreign) {
    // Of what the provider sends with each request only what this write sets goes to the new gateway.
    const json::Json written = preset(connection, keep_official_login, tmpl, gateway_provider, official);
    if (auto dropped = drop_request_entries(*doc, written["model_providers"][std::string(gateway_provider)]);
        !dropped) {
      return fail(dropped.error());
    }
  }

  // The id is chosen from the cleaned document, and preset then runs again because its values are
  // filed under that id.
  auto provider_id = providers::for_write(*doc, connection.base_url);
  if (!provider_id) return fail(std::move(provider_id.error()));
  json::Json values = preset(connection, keep_official_login, tmpl, *provider_id, official);
  // A websocket choice already in the file wins over the template's.
  const std::array<std::string_view, 3> websockets{"model_providers", gateway_provider, "supports_websockets"};
  // The condition tests whether a boolean is present, not whether it is true, so a stored false
  // also overrides the template.
  if (const toml::Item* found = item(doc->root(), websockets); found != nullptr && found->as_bool()) {
    values["model_providers"][*provider_id]["supports_websockets"] = *found->as_bool();
  }
  if (auto merged = merge(doc->root(), values); !merged) return fail(std::move(merged.error()));

  // Parse what was rendered, so a broken render can never reach the disk.
  return rendered(*doc);
}

// A speed other than fast sets only the service tier; it does not touch a "fast_mode" flag already
// in the document.
Status apply_speed(toml::Document& doc, Speed speed) {
  json::Json values = json::Json::object();
  if (speed == Speed::fast) {
    values["service_tier"] = "fast";
    values["features"]["fast_mode"] = true;
  } else {
    values["service_tier"] = "default";
  }
  return merge(doc.root(), values);
}

std::string keep_plan(Store& store, Plan plan) {
  std::string id = platform::uuid_v4(store.random);
  // Only the newest plan can be used: storing one discards the rest and ends pointers into them.
  store.plans.clear();
  plan.created = store.clock.uptime();
  store.plans.emplace(id, std::move(plan));
  return id;
}

Result<std::string> prepare(Store& store, const Connection& connection, bool keep_official_login,
                            const json::Json& tmpl, std::optional<ModelChannel> channel, std::optional<Speed> speed,
                            const Started* started) {
  // A start made for another file must not be planned against the current one.
  if (started && store.path != started->file) return fail(messages::file_changed);
  auto base_url = endpoint(connection.base_url);
  if (!base_url) return fail(std::move(base_url.error()));
  if (auto checked = model(connection.model); !checked) return fail(std::move(checked.error()));
  // With a start given, its snapshot is used instead of a new read, so the plan's earlier content
  // is exactly what that start saw.
  auto loaded = started ? Result<Store::Loaded>(Store::Loaded{started->resolved, started->content}) : store.load();
  if (!loaded) return fail(std::move(loaded.error()));
  auto doc = document(loaded->content);
  if (!doc) return fail(std::move(doc.error()));
  const bool official = configuration_channel(*doc, channel);

  std::string key_text = connection.api_key;
  // An empty key means reuse the stored one, allowed only if the saved provider has exactly the
  // requested address. A key saved for one gateway is thus not sent to another; after an address
  // change it has to be entered again.
  if (key_text.empty()) {
    const auto id = Store::saved_provider(*doc, *base_url);
    if (!id || providers::base(*doc, *id) != *base_url) {
      return fail("API 地址已更改或没有可复用密钥，请填写对应密钥。");
    }
    const std::array<std::string_view, 3> token{"model_providers", *id, "experimental_bearer_token"};
    const toml::Item* stored = item(doc->root(), token);
    if (stored != nullptr && stored->as_string() != nullptr) key_text = *stored->as_string();
  }
  auto api_key = key(key_text);
  if (!api_key) return fail(std::move(api_key.error()));

  if (official) {
    // Done before patching, so the patch starts from a text that already holds the user's own
    // catalog setting and no discovery keys of the record.
    if (auto restored = restore_official_catalog(store, *doc); !restored) return fail(std::move(restored.error()));
  }
  // patch receives the checked address and key, not the raw input; preset appends "/models"
  // directly to this address.
  const Connection normalised{*base_url, *api_key, connection.model};
  auto text = patch(doc->render(), normalised, keep_official_login, tmpl, official);
  if (!text) return fail(std::move(text.error()));
  auto patched = document(*text);
  if (!patched) return fail(std::move(patched.error()));
  // Without a speed the tier settings stay as the patch left them.
  if (speed) {
    if (auto applied = apply_speed(*patched, *speed); !applied) return fail(std::move(applied.error()));
    // The speed's edit is kept as the text it renders to, as every other step of the patch is.
    patched = document(patched->render());
    if (!patched) return fail(std::move(patched.error()));
  }

  Plan plan;
  plan.target = std::move(loaded->path);
  // The content as loaded, not the document edited above, so the restored catalog also shows up as
  // part of the change.
  plan.before = std::move(loaded->content);
  plan.after = std::move(*patched);
  plan.template_metadata = templates::metadata(tmpl);
  return keep_plan(store, std::move(plan));
}

// Changes just the selected provider and relies on an API provider already being configured;
// address, key and model stay as they are.
Result<std::string> prepare_api_switch(Store& store) {
  auto loaded = store.load();
  if (!loaded) return fail(std::move(loaded.error()));
  auto doc = document(loaded->content);
  if (!doc) return fail(std::move(doc.error()));
  if (has_profile(*doc)) return fail("请先选择对应的 profile 配置文件。");
  const auto id = Store::api_provider(*doc);
  if (!id) return fail(messages::no_api_configuration);
  // Replaced whole: the new value gets the editor's spacing and loses a trailing comment.
  doc->table().insert("model_provider", toml::Item(toml::text(*id)));

  Plan plan;
  plan.target = std::move(loaded->path);
  plan.before = std::move(loaded->content);
  plan.after = std::move(*doc);
  // No template takes part in a switch, so the plan carries null metadata.
  plan.template_metadata = nullptr;
  return keep_plan(store, std::move(plan));
}

}  // namespace velkaris::codex
