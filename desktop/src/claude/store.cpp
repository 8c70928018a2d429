#include "claude/store.hpp"
#include "base/messages.hpp"

#include <system_error>
#include <utility>

#include "config/backups.hpp"
#include "config/validators.hpp"
#include "config/write_lock.hpp"

namespace velkaris::claude {

namespace {

using json::Json;

constexpr std::string_view settings_name = "settings.json";

// The value of env[key], or null when there is no such key (or no env object).
Json env_value(const Json& doc, std::string_view key) {
  const auto env = doc.find("env");
  if (env == doc.end() || !env->is_object()) return nullptr;
  const auto found = env->find(std::string(key));
  return found != env->end() ? *found : Json(nullptr);
}

// The revision of the file at `file` now.
Result<std::string> current_revision(const fs::path& file) {
  auto content = config::read(file);
  if (!content) return fail(std::move(content.error()));
  return config::digest(*content);
}

// The current settings file resolved, its bytes and its document.
struct Current {
  fs::path file;
  config::Content content;
  Json doc;
};

Result<Current> read_current(const Store& store) {
  auto file = Store::target(store.default_path, store.path);
  if (!file) return fail(std::move(file.error()));
  auto content = config::read(*file);
  if (!content) return fail(std::move(content.error()));
  auto doc = document(*content);
  if (!doc) return fail(std::move(doc.error()));
  return Current{std::move(*file), std::move(*content), std::move(*doc)};
}

}  // namespace

Store::Store(fs::path root, fs::path default_file)
    : backup_root(std::move(root)), path(default_file), default_path(std::move(default_file)) {}

Result<fs::path> Store::target(const fs::path& default_path, const fs::path& candidate) {
  if (!candidate.native().starts_with('/') || candidate.filename() != settings_name) {
    return fail("请选择 settings.json 文件。");
  }
  const fs::path parent = candidate.parent_path();
  if (parent.empty()) return fail(messages::invalid_path);

  fs::path resolved = candidate;
  if (config::parent_unreadable(candidate)) {
    // Claude Code has never run: its own configuration directory may still be missing.
    if (candidate != default_path) return fail("配置目录不存在。");
  } else {
    std::error_code ec;
    const fs::path dir = fs::canonical(parent, ec);
    if (ec) return fail(messages::invalid_path);
    resolved = dir / settings_name;
  }
  // Only a check: a link, a hard link, a large or an unreadable file is refused; absence is fine.
  if (auto checked = config::read(resolved); !checked) return fail(std::move(checked.error()));
  return resolved;
}

Status Store::choose(const fs::path& picked) {
  auto resolved = target(default_path, picked);
  if (!resolved) return fail(std::move(resolved.error()));
  path = std::move(*resolved);
  return {};
}

Result<fs::path> Store::resolved() const { return target(default_path, path); }

Status Store::update_connection(const config::ConnectionUpdate& update) {
  auto file = resolved();
  if (!file) return fail(std::move(file.error()));
  auto content = config::read(*file);
  if (!content) return fail(std::move(content.error()));
  if (fs::path(update.file) != *file || config::digest(*content) != update.revision) {
    return fail("配置在操作期间已变化，请重新读取后重试。");
  }
  auto base = endpoint(update.base_url);
  if (!base) return fail(std::move(base.error()));
  auto key = config::key(update.api_key);
  if (!key) return fail(std::move(key.error()));
  auto doc = document(*content);
  if (!doc) return fail(std::move(doc.error()));
  drop_foreign_credentials(*doc, *base);
  Json& env = (*doc)["env"];
  env[std::string(base_url_key)] = *base;
  env[std::string(token_key)] = *key;
  auto bytes = encoded(*doc);
  if (!bytes) return fail(std::move(bytes.error()));
  if (*content && *bytes == **content) return {};
  auto written = write(*file, *content, *bytes, "configure");
  if (!written) return fail(std::move(written.error()));
  return {};
}

Result<Json> Store::inspect() const {
  auto current = read_current(*this);
  if (!current) return fail(std::move(current.error()));
  const Json& doc = current->doc;

  // Values that are not texts, or not valid, read as absent.
  Json base_url = nullptr;
  if (const Json base = env_value(doc, base_url_key); base.is_string()) {
    if (auto claude_form = endpoint(base.get_ref<const std::string&>())) base_url = std::move(*claude_form);
  }
  std::string api_key;
  if (const Json token = env_value(doc, token_key); token.is_string()) {
    if (auto key = config::key(token.get_ref<const std::string&>())) api_key = std::move(*key);
  }

  Json out = Json::object();
  out["file"] = current->file.string();
  out["revision"] = config::digest(current->content);
  out["baseUrl"] = std::move(base_url);
  out["apiKey"] = api_key;
  out["hasKey"] = !api_key.empty();
  out["model"] = env_value(doc, model_key);
  out["mapping"] = Json::object();
  out["mapping"]["opus"] = env_value(doc, opus_key);
  out["mapping"]["sonnet"] = env_value(doc, sonnet_key);
  out["mapping"]["haiku"] = env_value(doc, haiku_key);
  out["keepOfficialLogin"] = false;
  out["modelChannel"] = "api";
  out["platform"] = std::string(platform::name);
  return out;
}

Result<config::Connection> Store::credentials(std::string_view key, std::string_view base_url) const {
  auto base = endpoint(base_url);
  if (!base) return fail(std::move(base.error()));
  auto inspection = inspect();
  if (!inspection) return fail(std::move(inspection.error()));

  std::string typed(key);
  if (typed.empty()) {
    if (!same_gateway((*inspection)["baseUrl"], *base)) return fail(messages::key_for_address);
    typed = (*inspection)["apiKey"].get<std::string>();
  }
  auto checked = config::key(typed);
  if (!checked) return fail(std::move(checked.error()));
  return config::Connection{std::move(*base), std::move(*checked), {}};
}

Result<Json> Store::configure(const config::Connection& connection, const Mapping& mapping) const {
  auto credential = credentials(connection.api_key, connection.base_url);
  if (!credential) return fail(std::move(credential.error()));
  auto main_model = config::model(connection.model);
  if (!main_model) return fail(std::move(main_model.error()));
  credential->model = std::move(*main_model);

  auto current = read_current(*this);
  if (!current) return fail(std::move(current.error()));
  // The patch takes the Claude form of the address as sent; the credentials already hold that form,
  // and taking it of them again would drop a real "/v1" segment (".../gw/v1/v1" must stay ".../gw/v1").
  credential->base_url = connection.base_url;
  auto patched = patch(std::move(current->doc), *credential, mapping);
  if (!patched) return fail(std::move(patched.error()));
  auto text = encoded(*patched);
  if (!text) return fail(std::move(text.error()));
  return write(current->file, current->content, *text, "configure");
}

Result<Json> Store::write(const fs::path& file, const config::Content& before, const config::Content& after,
                          std::string_view kind) const {
  // Another of this application's processes writing the same file waits here, and then sees the change.
  auto held = config::lock_for_write(config::lock_folder(backup_root.parent_path()), file);
  if (!held) return fail(std::move(held.error()));
  const std::string expected = config::digest(before);
  if (auto same = config::check_unchanged(file, expected); !same) return fail(std::move(same.error()));

  if (config::parent_unreadable(file)) {
    if (auto made = config::private_dir(file.parent_path()); !made) return fail(std::move(made.error()));
  }
  auto resolved = target(default_path, file);
  if (!resolved) return fail(std::move(resolved.error()));
  if (*resolved != file) return fail("配置目录已改变。");

  // The backup is complete on disk, under its own name, before the settings file is touched.
  const Backup record{platform::uuid_v4(random), file.string(), created_text(clock.now()), std::string(kind),
                      before.has_value(), expected};
  auto staged = config::StagedBackup::begin(backup_root, record.id, content_name);
  if (!staged) return fail(std::move(staged.error()));
  if (before) {
    if (auto saved = config::atomic_write(staged->dir() / content_name, *before, 0600); !saved) {
      return fail(std::move(saved.error()));
    }
  }
  auto text = record_text(record);
  if (!text) return fail(std::move(text.error()));
  if (auto saved = config::atomic_write(staged->dir() / metadata_name, *text, 0600); !saved) {
    return fail(std::move(saved.error()));
  }
  if (auto committed = staged->commit(); !committed) return fail(std::move(committed.error()));

  // Another program may have changed the file while the backup was written; the backup stays. The last
  // look comes just before the rename, once the new content is complete and synced.
  if (auto same = config::check_unchanged(file, expected); !same) return fail(std::move(same.error()));
  if (after) {
    const auto still = [&] { return config::check_unchanged(file, expected); };
    if (auto saved = config::atomic_write(file, *after, 0600, still); !saved) return fail(std::move(saved.error()));
  } else if (before) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return fail("无法还原配置文件。");
  }

  auto now = current_revision(file);
  if (!now) return fail(std::move(now.error()));
  if (*now != config::digest(after)) return fail("写入后校验失败，请检查备份。");

  Json result = Json::object();
  result["file"] = file.string();
  result["backupId"] = record.id;
  if (!prune(record.id)) result["warning"] = "配置已保存，但旧备份清理失败。";
  return result;
}

}  // namespace velkaris::claude
