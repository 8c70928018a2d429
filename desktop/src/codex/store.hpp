#pragma once
// The Codex configuration store: the one owner of Codex's config.toml. It knows which file is current
// and which plan is pending, resolves and checks that path before every use, computes revisions,
// reports the current settings (the Codex part of the Inspection) and resolves the gateway credentials
// a write will use. The operations on the file are grouped in their own headers: plans
// (codex/plans.hpp), model catalogs (codex/catalogs.hpp), plan application (codex/apply.hpp), backups
// (codex/backups.hpp) and the in-place switches (codex/switches.hpp).
//
// Every operation reads the file afresh; nothing is cached. The store has no lock of its own: the
// application state keeps it behind one mutex, held around each group of calls.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/files.hpp"
#include "codex/plans.hpp"
#include "config/records.hpp"
#include "config/tool_store.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"
#include "base/result.hpp"
#include "toml/document.hpp"

namespace velkaris::codex {

namespace fs = std::filesystem;
using config::Connection;
using config::Content;
using config::ModelChannel;

// A file's revision as a command saw it when it started: the store's current path, as stored, and the
// revision text of the resolved target's content.
using config::Revision;

struct Store : config::ToolStore {
  fs::path root;          // the system's data directory, canonical
  fs::path path;          // the current configuration file
  fs::path default_path;  // "config.toml" in the Codex home, existing directories resolved
  std::map<std::string, Plan> plans;
  platform::Clock clock = platform::system_clock();
  platform::Random random = platform::system_random();

  Store(fs::path root, fs::path default_path);

  // The configuration path that may be used for `candidate`: "config.toml" or NAME.config.toml, absolute,
  // in an existing directory (the default file's own directory may be missing). The resolved path, or a
  // user message. The file itself is not looked at: every read of it checks it.
  static Result<fs::path> target(const fs::path& default_path, const fs::path& candidate);

  // Makes the chosen file current and drops every pending plan, provided the bounded read accepts it
  // (absent is fine); on failure nothing changes.
  Status choose(const fs::path& chosen) override;

  // The current path resolved against the default.
  Result<fs::path> resolved() const override;

  // The revision of the current file's content (absent has the revision of absence).
  Result<Revision> revision() const;

  // Fails with "配置文件已发生变化，请重新操作。" when the file or its content differs from `seen`.
  Status check_revision(const Revision& seen) const;

  // The Codex part of the Inspection; an absent file inspects as an empty document.
  Result<json::Json> inspect() const;

  // The connection a write will use: the normalised base address and the key (an empty key reuses the
  // stored key, but only for exactly the stored gateway), with an empty model.
  Result<Connection> credentials(std::string_view key, std::string_view base_url) const;
  // The same with the stored key taken from `stored_document`, called only when the key is empty.
  static Result<Connection> credentials(std::string_view key, std::string_view base_url,
                                        const std::function<Result<toml::Document>()>& stored_document);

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

  // The shared store operations (config/tool_store.hpp). The Inspection adds "hasOfficialCredentials"
  // and the stored "apiKey" to inspect(); the rest are those of codex/backups.hpp and codex/switches.hpp,
  // a restore pruned as every backed-up write is.
  Result<json::Json> inspection() const override;
  Status update_connection(const config::ConnectionUpdate& update) override;
  Result<json::Json> backup_list() const override;
  Result<json::Json> backup_preview(std::string_view id) const override;
  Status validate_backup(std::string_view id) const override;
  Status delete_backup(std::string_view id) const override;
  Result<Revision> restore_state(std::string_view id) const override;
  Result<json::Json> restore(std::string_view id, std::string_view seen) override;
};

// True when the official channel is in force: `channel` decides when given; otherwise the file must have
// a valid gateway provider with a valid key and select "openai" as its `model_provider`.
bool configuration_channel(const toml::Document& doc, std::optional<ModelChannel> channel);

}  // namespace velkaris::codex

namespace velkaris::providers {

// The normalised `base_url` of the provider table `id` below `model_providers`, or none (missing, not a
// table, not a text, or not a valid address).
std::optional<std::string> base(const toml::Document& doc, std::string_view id);

// The provider identifier a write uses ("custom"), after checking the address and that `model_providers`,
// when present, is a table.
Result<std::string> for_write(const toml::Document& doc, std::string_view base_url);

}  // namespace velkaris::providers

