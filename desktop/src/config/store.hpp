#pragma once
// The Codex configuration store: the one owner of Codex's config.toml. It knows which file is current,
// resolves and checks that path before every use, computes revisions, reports the current settings
// (the Codex part of the Inspection) and resolves the gateway credentials a write will use.
//
// Every operation reads the file afresh; nothing is cached. The store has no lock of its own: the
// application state keeps it behind one mutex, held around each group of calls.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/backups.hpp"
#include "config/files.hpp"
#include "config/records.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"
#include "base/result.hpp"
#include "toml/document.hpp"

namespace velkaris::config {

namespace fs = std::filesystem;

inline constexpr std::string_view changed_message = "配置文件已发生变化，请重新操作。";
inline constexpr std::string_view invalid_path_message = "配置路径无效。";

// A file's revision as a command saw it when it started.
struct Revision {
  fs::path file;         // the store's current path, as stored
  std::string revision;  // the revision text of the resolved target's content
};

// The managed model catalog written together with a plan: its file, its content and the content of
// its companion (the user's own earlier catalog setting).
struct CatalogFiles {
  fs::path path;
  std::string content;
  std::string companion;
};

// The native-discovery record written together with a plan.
struct NativeFile {
  fs::path path;
  std::string content;
};

// A pending configuration plan; at most one exists at a time.
struct Plan {
  fs::path target;               // the resolved configuration file
  Content before;                // its content when the plan was made; none when absent
  std::string after;             // the complete new text
  std::chrono::nanoseconds created{};  // on the uptime clock
  json::Json template_metadata;  // {"id", "version", "digest"} of the template used, or null
  std::optional<CatalogFiles> catalog;
  std::optional<NativeFile> native;
};

struct NativeCatalogState;  // config/catalogs.hpp

struct Store {
  fs::path root;          // the system's data directory, canonical
  fs::path path;          // the current configuration file
  fs::path default_path;  // "config.toml" in the Codex home, existing directories resolved
  std::map<std::string, Plan> plans;
  platform::Clock clock = platform::system_clock();
  platform::Random random = platform::system_random();

  Store(fs::path root, fs::path default_path);

  // The configuration path that may be used for `candidate`: "config.toml" or NAME.config.toml, absolute,
  // in an existing directory (the default file's own directory may be missing), and readable by the
  // bounded read (absent is fine). The resolved path, or a user message.
  static Result<fs::path> target(const fs::path& default_path, const fs::path& candidate);

  // Makes the chosen file current and drops every pending plan; on failure nothing changes.
  Status choose(const fs::path& chosen);

  // The current path resolved against the default.
  Result<fs::path> resolved() const;

  // The revision of the current file's content (absent has the revision of absence).
  Result<Revision> revision() const;

  // Fails with "配置文件已发生变化，请重新操作。" when the file or its content differs from `seen`.
  Status check_revision(const Revision& seen) const;

  // The Codex part of the Inspection; an absent file inspects as an empty document.
  Result<json::Json> inspect() const;

  // The connection a write will use: the normalised base address and the key (an empty key reuses the
  // stored key, but only for exactly the stored gateway), with an empty model.
  Result<Connection> credentials(std::string_view key, std::string_view base_url) const;

  // The stored gateway connection (empty model), or "请先完成 API 密钥配置。".
  Result<Connection> api_connection() const;

  // True for the official channel, false for the API channel: `channel` decides when given, else the file.
  Result<bool> configuration_channel(std::optional<ModelChannel> channel) const;

  // "custom" when the document has a gateway provider, else none.
  static std::optional<std::string> api_provider(const toml::Document& doc);

  // "custom" when the gateway provider's normalised base address equals `base_url` exactly, else none.
  static std::optional<std::string> saved_provider(const toml::Document& doc, std::string_view base_url);

  // The current file resolved and read.
  struct Loaded {
    fs::path path;
    Content content;
  };
  Result<Loaded> load() const;

  // The current file resolved, read and parsed.
  Result<toml::Document> load_document() const;

  // ---- Plan application (apply.cpp) ----

  // Takes the plan out of the map (whatever happens next), checks that it is fresh and that its file is
  // unchanged, backs the file up when asked, writes the side files and then the file atomically (putting
  // the side files back when a write fails) and reads the file back. {"file", "backupId"} ("backupId" only
  // with a backup), or one message.
  Result<json::Json> apply_with_backup(std::string_view plan_id, bool backup);

  // ---- Backups (backups.cpp), in the folder "backups" of the data directory `root` ----

  // Takes one backup of `target`: "config.toml" with `before` (when present), then "metadata.json".
  // The written record, or a message; a failure may leave an incomplete folder, which load refuses.
  Result<Metadata> snapshot(const fs::path& target, const Content& before, const Content& after,
                            std::string_view kind, std::optional<json::Json> template_metadata) const;

  // Loads backup `id` of the data directory `data_dir` and verifies its record and content.
  static Result<Backup> load(const fs::path& data_dir, std::string_view id);

  // Every backup that loads, as BackupEntry objects, newest first; fails only when the folder cannot be
  // listed. Makes nothing.
  Result<std::vector<json::Json>> list() const;

  // Loads backup `id` (so a tampered one stays) and moves its folder to the Trash.
  static Status delete_backup(const fs::path& data_dir, std::string_view id);

  // The file backup `id` would be restored to, with that file's current revision.
  Result<Revision> restore_state(std::string_view id) const;

  // Restores backup `id` after a safety backup of the current file, provided the file still has the
  // revision `seen` (from restore_state); verifies the result and drops every pending plan.
  // {"file", "backupId": the safety backup}, or a message.
  Result<json::Json> restore(std::string_view id, std::string_view seen);

  // --- Plans and model catalogs (plans.cpp, catalogs.cpp) ---

  // Prepares the configuration of `connection` (as the page sent it; an empty key reuses the stored key
  // of exactly this gateway) with `tmpl` on the chosen or the file's channel, with an optional speed.
  // Drops every pending plan and keeps the new one; answers its identifier. A failure changes nothing.
  Result<std::string> prepare_with_speed(const Connection& connection, bool keep_official_login,
                                         const json::Json& tmpl, std::optional<ModelChannel> channel,
                                         std::optional<Speed> speed);

  // Prepares the switch of `model_provider` back to the gateway, touching nothing else; answers the
  // new plan's identifier, or "请先选择对应的 profile 配置文件。" / "请先完成 API 密钥配置。".
  Result<std::string> prepare_api_switch();

  // "models_cache_qor.json" beside the current file, or the resolving failure / "配置路径无效。".
  Result<fs::path> catalog_path() const;

  // The current file with its last extension replaced by "native.previous.json".
  Result<fs::path> native_state_path() const;

  // Whether a `model_catalog_json` text names a catalog the system wrote and whose ".previous.json"
  // companion exists as a file.
  bool managed_catalog(std::string_view value) const;

  // The user's own `model_catalog_json`: the document's value when the system does not manage it, the
  // companion's string when it does (none for null or no value), or a message.
  Result<std::optional<std::string>> original_catalog(const toml::Document& doc) const;

  // The native-discovery record: none for an absent file or a JSON null, else the record or
  // "原生模型目录恢复信息无效。".
  Result<std::optional<NativeCatalogState>> native_state() const;

  // Undoes native discovery in `doc` as the record describes it, when it is in force; else no change.
  Status restore_native(toml::Document& doc) const;

  // Undoes native discovery and puts the user's own `model_catalog_json` back in place of a managed one.
  Status restore_official_catalog(toml::Document& doc) const;

  // Points the plan's text at the managed catalog holding `catalog` and attaches the catalog and its
  // companion to the plan. The plan is changed only on success.
  Status attach_catalog(const std::string& plan_id, const json::Json& catalog);

  // Switches the plan's text to native discovery from `base_url` and attaches the record; answers
  // whether the plan now changes the file. The plan is changed only on success.
  Result<bool> attach_native_catalog(const std::string& plan_id, std::string_view base_url);

  // Whether the current file already uses the managed catalog and that file holds exactly `catalog`
  // (key order aside); false while native discovery is in force.
  Result<bool> catalog_matches(const json::Json& catalog) const;

  // --- Backups and plan application (backups.cpp, apply.cpp) ---
};

// True when the official channel is in force: `channel` decides when given; otherwise the file must have
// a valid gateway provider with a valid key and select "openai" as its `model_provider`.
bool configuration_channel(const toml::Document& doc, std::optional<ModelChannel> channel);

}  // namespace velkaris::config

namespace velkaris::providers {

// The normalised `base_url` of the provider table `id` below `model_providers`, or none (missing, not a
// table, not a text, or not a valid address).
std::optional<std::string> base(const toml::Document& doc, std::string_view id);

// The provider identifier a write uses ("custom"), after checking the address and that `model_providers`,
// when present, is a table.
Result<std::string> for_write(const toml::Document& doc, std::string_view base_url);

}  // namespace velkaris::providers

namespace velkaris::config {

inline constexpr std::string_view invalid_channel = "模型通道无效。";
inline constexpr std::string_view channel_verify_failed = "通道写入后校验失败，请重新读取配置后重试。";

// Points the current file's top-level `model_provider` at the gateway provider (`channel` "api") or at
// "openai" ("official", which also undoes native discovery and the managed catalog), touching nothing
// else. Re-checks the file before writing, writes it atomically (0600, no backup), reads it back and
// drops every pending plan. {"file": the resolved path, "changed"}; a switch that changes nothing writes
// nothing. Call with the store's mutex held; on failure the file is as before (or as written when only
// the read-back differs).
Result<json::Json> switch_channel(Store& store, std::string_view channel);

}  // namespace velkaris::config
