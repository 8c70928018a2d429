// The quick switches of the Codex file (transport, login preference, speed), written in place without a
// backup, and the connection update of either tool, written with one.

#include "app/commands.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "claude/settings.hpp"
#include "config/catalogs.hpp"
#include "config/document.hpp"
#include "config/files.hpp"
#include "config/plans.hpp"
#include "config/store.hpp"
#include "config/validators.hpp"
#include "base/locked.hpp"
#include "app/pruning.hpp"
#include "platform/platform.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

constexpr std::string_view profile_refused = "检测到默认 profile，请选择对应的 .config.toml 文件。";
constexpr std::string_view no_api_configuration = "请先完成 API 密钥配置。";
constexpr std::string_view no_config_dir = "配置目录无效。";
constexpr std::string_view claude_changed = "配置在操作期间已变化，请重新读取后重试。";

// How one quick switch differs from the others.
struct Quick {
  std::string_view claude_refusal;
  std::string_view verify_failed;
  // Changes the document; false when the file already holds the setting and nothing is to be written.
  std::function<Result<bool>(toml::Document&)> edit;
  bool unchanged_text_is_no_change = false;  // an edit that renders the file's own bytes writes nothing
  bool makes_directory = false;              // the file's directory is created owner-only first
};

bool has_profile(const toml::Document& doc) { return doc.table().contains("profile"); }

Json switch_result(const fs::path& file, bool changed) { return Json{{"file", file.string()}, {"changed", changed}}; }

// The switch's boolean below the gateway provider: nothing to do when the file holds it as a boolean already,
// else merged in.
Result<bool> set_provider_flag(toml::Document& doc, std::string_view key, bool wanted) {
  const std::array<std::string_view, 3> path{"model_providers", config::gateway_provider, key};
  if (const toml::Item* held = config::item(doc.root(), path); held != nullptr && held->as_bool() == wanted) {
    return false;
  }
  Json patch = {{"model_providers", {{std::string(config::gateway_provider), {{std::string(key), wanted}}}}}};
  if (auto merged = config::merge(doc.root(), patch); !merged) return std::unexpected(merged.error());
  return true;
}

Result<Json> quick_switch(Context& context, const Args& args, const Quick& quick) {
  if (args.get<config::Tool>("tool") == config::Tool::claude) return config::err(quick.claude_refusal);
  auto store = lock(context.state.codex);
  if (!store) return std::unexpected(store.error());
  config::Store& codex = **store;

  auto path = config::Store::target(codex.default_path, codex.path);
  if (!path) return std::unexpected(path.error());
  auto content = config::read(*path);
  if (!content) return std::unexpected(content.error());
  auto doc = config::document(*content);
  if (!doc) return std::unexpected(doc.error());
  if (has_profile(*doc)) return config::err(profile_refused);

  auto needed = quick.edit(*doc);
  if (!needed) return std::unexpected(needed.error());
  if (!*needed) return switch_result(*path, false);

  const std::string text = doc->render();
  if (auto again = config::document(text); !again) return std::unexpected(again.error());
  if (quick.unchanged_text_is_no_change && *content && text == **content) return switch_result(*path, false);

  auto now = config::read(*path);
  if (!now) return std::unexpected(now.error());
  if (config::digest(*now) != config::digest(*content)) return config::err(config::changed_message);

  if (quick.makes_directory) {
    const fs::path dir = path->parent_path();
    if (dir.empty() || !path->has_filename()) return config::err(no_config_dir);
    if (auto made = config::private_dir(dir); !made) return std::unexpected(made.error());
  }
  if (auto written = config::atomic_write(*path, text, 0600); !written) return std::unexpected(written.error());
  // A file that cannot be read back is as unverified as one that reads back different.
  auto back = config::read(*path);
  if (!back || !*back || config::digest(**back) != config::digest(text)) return config::err(quick.verify_failed);

  codex.plans.clear();
  return switch_result(*path, true);
}

// The two catalog-related values and the native record that still follow the old address move with it.
Result<std::optional<config::NativeFile>> follow_address(const config::Store& store, toml::Document& doc,
                                                         const std::string& old_base, const std::string& new_base) {
  const std::string old_catalog = old_base + "/models";
  const std::string new_catalog = new_base + "/models";
  std::optional<config::NativeFile> native;

  const std::array<std::string_view, 2> provider_path{"model_providers", config::gateway_provider};
  toml::Item* provider = config::item(doc.root(), provider_path);
  toml::Table* table = provider != nullptr ? provider->as_table_like() : nullptr;
  if (table == nullptr) return native;

  const toml::Item* catalog = table->get("model_catalog_url");
  if (catalog != nullptr && catalog->as_string() != nullptr && *catalog->as_string() == old_catalog) {
    table->insert("model_catalog_url", toml::Item(toml::text(new_catalog)));
    auto record = store.native_state();
    if (!record) return std::unexpected(record.error());
    if (*record && (*record)->provider == config::gateway_provider && (*record)->url == old_catalog) {
      (*record)->url = new_catalog;
      auto record_path = store.native_state_path();
      if (!record_path) return std::unexpected(record_path.error());
      native = config::NativeFile{*record_path, config::native_state_text(**record)};
    }
  }

  toml::Item* headers = table->get("http_headers");
  toml::Table* header_table = headers != nullptr ? headers->as_table_like() : nullptr;
  if (header_table != nullptr) {
    constexpr std::string_view actor = "x-openai-actor-authorization";
    const toml::Item* header = header_table->get(actor);
    if (header != nullptr && header->as_string() != nullptr && *header->as_string() == old_base) {
      header_table->insert(actor, toml::Item(toml::text(new_base)));
    }
  }
  return native;
}

Status update_codex(config::Store& store, const config::ConnectionUpdate& update) {
  auto path = config::Store::target(store.default_path, store.path);
  if (!path) return std::unexpected(path.error());
  auto content = config::read(*path);
  if (!content) return std::unexpected(content.error());
  // Staleness is judged before the new values are: the caller must see the current file first.
  if (fs::path(update.file) != *path || config::digest(*content) != update.revision) {
    return config::err(config::changed_message);
  }
  auto base = config::endpoint(update.base_url);
  if (!base) return std::unexpected(base.error());
  auto key = config::key(update.api_key);
  if (!key) return std::unexpected(key.error());
  auto doc = config::document(*content);
  if (!doc) return std::unexpected(doc.error());
  if (has_profile(*doc)) return config::err(profile_refused);
  const auto provider = config::Store::api_provider(*doc);
  if (!provider) return config::err(no_api_configuration);
  const std::string stored = providers::base(*doc, *provider).value_or("");

  std::optional<config::NativeFile> native;
  if (*base != stored) {
    auto followed = follow_address(store, *doc, stored, *base);
    if (!followed) return std::unexpected(followed.error());
    native = std::move(*followed);
  }
  Json patch = {{"model_providers",
                 {{std::string(config::gateway_provider), {{"base_url", *base}, {"experimental_bearer_token", *key}}}}}};
  if (auto merged = config::merge(doc->root(), patch); !merged) return std::unexpected(merged.error());
  std::string text = doc->render();
  if (*content && text == **content) return {};

  store.plans.clear();
  const std::string id = platform::uuid_v4(store.random);
  store.plans.emplace(id, config::Plan{*path, *content, std::move(text), store.clock.uptime(), Json(nullptr),
                                       std::nullopt, std::move(native)});
  auto applied = store.apply_with_backup(id, true);
  if (!applied) return std::unexpected(applied.error());
  prune_result(store, std::move(*applied));
  return {};
}

Status update_claude(const claude::Store& store, const config::ConnectionUpdate& update) {
  auto path = claude::Store::target(store.default_path, store.path);
  if (!path) return std::unexpected(path.error());
  auto content = config::read(*path);
  if (!content) return std::unexpected(content.error());
  if (fs::path(update.file) != *path || config::digest(*content) != update.revision) {
    return config::err(claude_changed);
  }
  auto base = claude::endpoint(update.base_url);
  if (!base) return std::unexpected(base.error());
  auto key = config::key(update.api_key);
  if (!key) return std::unexpected(key.error());
  auto doc = claude::document(*content);
  if (!doc) return std::unexpected(doc.error());
  Json& env = (*doc)["env"];
  env[std::string(claude::base_url_key)] = *base;
  env[std::string(claude::token_key)] = *key;
  auto bytes = claude::encoded(*doc);
  if (!bytes) return std::unexpected(bytes.error());
  if (*content && *bytes == **content) return {};
  auto written = store.write(*path, *content, *bytes, "configure");
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace

Result<Json> switch_transport(Context& context, const Args& args) {
  const bool wanted = args.get<bool>("supportsWebsockets");
  return quick_switch(context, args,
                      {"Claude Code 不支持此传输协议切换。", "传输协议写入后校验失败，请重新读取配置后重试。",
                       [wanted](toml::Document& doc) -> Result<bool> {
                         if (!config::Store::api_provider(doc)) return config::err(no_api_configuration);
                         return set_provider_flag(doc, "supports_websockets", wanted);
                       }});
}

Result<Json> switch_login_preference(Context& context, const Args& args) {
  const bool wanted = args.get<bool>("enabled");
  return quick_switch(context, args,
                      {"Claude Code 不支持此登录设置。", "登录设置写入后校验失败，请重新读取配置后重试。",
                       [wanted](toml::Document& doc) { return set_provider_flag(doc, "requires_openai_auth", wanted); },
                       false, true});
}

Result<Json> switch_speed(Context& context, const Args& args) {
  const config::Speed speed = args.get<config::Speed>("speed");
  return quick_switch(context, args,
                      {"Claude Code 不支持此速度切换。", "速度写入后校验失败，请重新读取配置后重试。",
                       [speed](toml::Document& doc) -> Result<bool> {
                         if (auto applied = config::apply_speed(doc, speed); !applied) {
                           return std::unexpected(applied.error());
                         }
                         return true;
                       },
                       true});
}

Result<Json> update_connection(Context& context, const Args& args) {
  const auto& update = args.get<config::ConnectionUpdate>("update");
  {
    Status done;
    if (args.get<config::Tool>("tool") == config::Tool::claude) {
      auto store = lock(context.state.claude);
      if (!store) return std::unexpected(store.error());
      done = update_claude(**store, update);
    } else {
      auto store = lock(context.state.codex);
      if (!store) return std::unexpected(store.error());
      done = update_codex(**store, update);
    }
    if (!done) return std::unexpected(done.error());
  }
  return inspect(context, args);
}

}  // namespace velkaris::app::commands
