// The live preview beside the configuration form: the text a configuration with the form's values
// would write, with the key masked. Nothing is written, no plan is made, nothing is fetched.
//
// For Codex the preview is a fresh document of the managed keys only: the preset is rendered, read back
// as data, given the few current values of the user's file, and rendered again with the editor's
// default layout.

#include <initializer_list>
#include "base/messages.hpp"
#include <optional>
#include <span>
#include <string>

#include "claude/settings.hpp"
#include "claude/store.hpp"
#include "config/document.hpp"
#include "toml/json.hpp"
#include "codex/catalogs.hpp"
#include "codex/plans.hpp"
#include "codex/store.hpp"
#include "config/validators.hpp"
#include "app/commands.hpp"
#include "base/locked.hpp"
#include "matching/service.hpp"
#include "redact/redact.hpp"
#include "templates/rules.hpp"
#include "toml/document.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

// Answered when the rendered preset cannot be parsed back as TOML.
constexpr std::string_view invalid_codex_preview = "配置预览无效。";

// The table's data as plain JSON, keys in document order; a date-time is its text.
Json data(const toml::Table& table) {
  return toml::to_json(table, [](const toml::Value& value) -> Json {
    switch (value.type()) {
      case toml::Type::integer: return *value.as_integer();
      case toml::Type::floating: return *value.as_float();
      case toml::Type::boolean: return *value.as_bool();
      case toml::Type::string: return *value.as_string();
      // The default stands for date-times, so the cases above must name every other type this
      // callback can receive.
      default: return *value.as_datetime();
    }
  });
}

// Null when the path is absent. The pointer refers into `doc`, which must outlive it.
const toml::Item* at(const toml::Document& doc, std::initializer_list<std::string_view> path) {
  return config::item(doc.root(), std::span(path.begin(), path.size()));
}

// Runs the user's settings through the patch in memory and returns the encoded result. The store
// lock is held until the return, so the path and the bytes read from it belong to the same store
// state.
Result<Json> preview_claude(AppState& state, const Args& args) {
  auto store = lock(state.claude);
  if (!store) return fail(store.error());
  auto file = claude::Store::target((*store)->default_path, (*store)->path);
  if (!file) return fail(file.error());
  auto bytes = config::read(*file);
  if (!bytes) return fail(bytes.error());
  auto doc = claude::document(*bytes);
  if (!doc) return fail(doc.error());
  // The mask takes the key's place before patching, so no stored key is looked up for this
  // connection.
  const config::Connection connection{args.get<std::string>("baseUrl"), std::string(redact::mask),
                                      args.get<std::string>("model")};
  // A form without a mapping is patched with an empty one.
  auto patched =
      claude::patch(std::move(*doc), connection, args.optional<claude::Mapping>("mapping").value_or(claude::Mapping{}));
  if (!patched) return fail(patched.error());
  auto text = claude::encoded(claude::preview_document(*patched));
  if (!text) return fail(text.error());
  // The patched document starts from the user's own bytes, so the encoded text is checked before
  // it becomes a JSON string.
  if (!toml::valid_utf8(*text)) return fail(messages::invalid_preview);
  return Json(std::move(*text));
}

// Works in two passes. The first renders the preset into an empty document and reads it back as
// JSON; the second merges that JSON, adjusted with values from the current file, into another
// empty document. `current` is only read, so other settings in the user's file do not appear in
// the preview.
Result<Json> preview_codex(AppState& state, const Args& args) {
  // Only the template is read under the template-service lock; it is released before the store's.
  Result<Json> tmpl = [&]() -> Result<Json> {
    auto matching = lock(state.matching);
    if (!matching) return fail(matching.error());
    // The declared return type makes the lambda hand out its own Json, which stays usable after
    // the lock ends with the lambda.
    return (*matching)->current();
  }();
  if (!tmpl) return tmpl;

  auto store = lock(state.codex);
  if (!store) return fail(store.error());
  const codex::Store& codex = **store;
  auto current = codex.load_document();
  if (!current) return fail(current.error());
  const bool official = codex::configuration_channel(*current, args.optional<config::ModelChannel>("modelChannel"));

  auto address = config::endpoint(args.get<std::string>("baseUrl"));
  if (!address) return fail(address.error());
  // The provider name is chosen against the user's current file; it is the name the preview
  // finally shows.
  auto provider = providers::for_write(*current, *address);
  if (!provider) return fail(provider.error());
  address = config::endpoint(*address);
  if (!address) return fail(address.error());
  auto model = config::model(args.get<std::string>("model"));
  if (!model) return fail(model.error());

  const config::Connection connection{*address, std::string(redact::mask), *model};
  // A second name is chosen against an empty document, because the preset is first rendered as if
  // no file existed. The two names can differ, and the entry is moved to the first one below.
  auto fresh_provider = providers::for_write(toml::Document(), *address);
  if (!fresh_provider) return fail(fresh_provider.error());
  const Json preset =
      codex::preset(connection, args.get<bool>("keepOfficialLogin"), *tmpl, *fresh_provider, official);
  toml::Document rendered;
  if (auto merged = config::merge(rendered.root(), preset); !merged) return fail(merged.error());
  // Rendering and parsing again gives plain table data, whatever form the merge left the items in.
  auto reread = toml::Document::parse(rendered.render());
  if (!reread) return fail(invalid_codex_preview);
  Json value = data(reread->table());

  // Stays an empty object when the rendered preset has no table for the gateway provider.
  Json entry = Json::object();
  if (value.contains("model_providers") && value["model_providers"].is_object() &&
      value["model_providers"].contains(codex::gateway_provider)) {
    entry = value["model_providers"][std::string(codex::gateway_provider)];
  }
  // The file's own transport flag wins over the preset's, but only when it is a boolean; another
  // type leaves the preset's value.
  if (const auto* transport = at(*current, {"model_providers", *provider, "supports_websockets"})) {
    if (auto flag = transport->as_bool()) entry["supports_websockets"] = *flag;
  }
  // Replaces the whole provider table, so exactly one entry is left. If the current file yields
  // the name "custom", the gateway entry appears under model_providers.custom and its former key
  // is gone.
  value["model_providers"] = Json{{*provider, std::move(entry)}};
  // With the official channel neither the provider selection nor a catalog path is set here;
  // whatever the preset rendered for them stays.
  if (!official) {
    value["model_provider"] = *provider;
    if (!templates::native_catalog(*tmpl)) {
      auto path = codex::catalog_path(codex);
      if (!path) return fail(path.error());
      // A native path is a plain byte string and may hold bytes that are not UTF-8, which neither
      // JSON nor TOML text can carry.
      if (!toml::valid_utf8(path->native())) return fail(messages::invalid_catalog_path);
      value["model_catalog_json"] = path->native();
    }
  }
  // A tier that is missing or not a string is skipped, leaving the preset's value if it has one.
  if (const auto* tier = at(*current, {"service_tier"}); tier != nullptr && tier->as_string() != nullptr) {
    value["service_tier"] = *tier->as_string();
  }
  if (const auto* fast = at(*current, {"features", "fast_mode"})) {
    // Indexing creates the features object when the preset rendered none.
    if (auto flag = fast->as_bool()) value["features"]["fast_mode"] = *flag;
  }

  toml::Document shown;
  if (auto merged = config::merge(shown.root(), value); !merged) return fail(merged.error());
  // Applied to the finished document, after the tier and fast mode were carried over. Without a
  // speed in the form, those two stay as merged.
  if (auto speed = args.optional<config::Speed>("speed")) {
    if (auto applied = codex::apply_speed(shown, *speed); !applied) return fail(applied.error());
  }
  return Json(shown.render());
}

}  // namespace

Result<Json> preview(Context& context, const Args& args) {
  // Any tool other than Claude takes the Codex path.
  if (args.get<config::Tool>("tool") == config::Tool::claude) return preview_claude(context.state, args);
  return preview_codex(context.state, args);
}

}  // namespace velkaris::app::commands
