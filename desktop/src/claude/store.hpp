#pragma once
// The Claude Code settings store: the one owner of Claude Code's settings.json. It knows which file is
// current, reports its configuration (the Claude Code Inspection), resolves the connection a configuration
// writes, and owns the guarded write through which every change of the file passes (revision check, backup,
// atomic write, read-back, pruning). The reading side of the backups is in backups.cpp.
//
// Every operation is synchronous and reads the files afresh; nothing is cached. The store has no lock of
// its own: the application state keeps it behind one mutex, held around each group of calls.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "claude/backups.hpp"
#include "claude/settings.hpp"
#include "config/files.hpp"
#include "config/records.hpp"
#include "config/tool_store.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"
#include "base/result.hpp"

namespace velkaris::claude {

namespace fs = std::filesystem;

// The settings path a backup will be written back to, and the revision of what is there now.
using RestoreState = config::Revision;

struct Store : config::ToolStore {
  fs::path backup_root;   // "claude-backups" in the data directory, canonical
  fs::path path;          // the current settings.json; changed only by choose
  fs::path default_path;  // settings.json of the Claude configuration directory, as setup resolved it
  platform::Clock clock = platform::system_clock();
  platform::Random random = platform::system_random();
  // Moves a backup folder to the user's Trash; replaceable in tests.
  std::function<Status(const fs::path&)> trash = platform::move_to_trash;

  Store(fs::path backup_root, fs::path default_path);

  // The settings path the store may address for `candidate`: absolute, named "settings.json", in an
  // existing directory (canonicalised) unless it is the default path itself, and accepted by the bounded
  // read (absence is fine). The resolved path, or a user message.
  static Result<fs::path> target(const fs::path& default_path, const fs::path& candidate);

  // Makes the picked file current; on failure nothing changes.
  Status choose(const fs::path& picked) override;

  // The current path resolved against the default.
  Result<fs::path> resolved() const override;

  // {"file", "revision", "baseUrl", "apiKey", "hasKey", "model", "mapping", "keepOfficialLogin",
  // "modelChannel", "platform"} of the current file; an absent file inspects as {}.
  Result<json::Json> inspect() const;
  Result<json::Json> inspection() const override { return inspect(); }

  // The Claude form of `base_url` and the validated key, with an empty model. An exactly empty key
  // reuses the stored key, but only when the stored address is that same gateway.
  Result<config::Connection> credentials(std::string_view key, std::string_view base_url) const;

  // Writes the connection and the tier mapping into the current file through the guarded write.
  // {"file", "backupId"[, "warning"]}, or a message with nothing changed.
  Result<json::Json> configure(const config::Connection& connection, const Mapping& mapping) const;

  // A new address and key in the current file through the guarded write, refused with
  // "配置在操作期间已变化，请重新读取后重试。" unless `update` names the current file and its revision.
  Status update_connection(const config::ConnectionUpdate& update) override;

  // The guarded write: refuses when the file no longer holds `before`, backs it up, then writes `after`
  // (or removes the file when `after` is none), reads it back and prunes the backups. The settings file is
  // untouched unless the backup is complete on disk. {"file", "backupId"} with "warning":
  // "配置已保存，但旧备份清理失败。" when only the pruning failed; a message otherwise.
  Result<json::Json> write(const fs::path& file, const config::Content& before, const config::Content& after,
                           std::string_view kind) const;

  // --- Backups (backups.cpp) ---

  // The backup `id` verified: canonical identifier, real folders, intact record, content matching its hash.
  Result<LoadedBackup> load(std::string_view id) const;
  Status validate_backup(std::string_view id) const override;

  // {"id", "file", "created", "kind", "existed", "baseUrl", "model", "keepOfficialLogin", "content"}: the
  // backup reduced to its managed entries, the token hidden; "content" null when no file was backed up.
  Result<json::Json> backup_preview(std::string_view id) const override;

  // The previews of every valid backup without "content", newest first; invalid folders are skipped.
  // Fails with "无法读取备份。" when the backup root cannot be listed.
  Result<json::Json> backup_list() const override;

  // Keeps `keep` and the nine newest other valid backups and moves the rest to the Trash; the first
  // failure stops and is returned.
  Status prune(std::string_view keep) const;

  // Where the backup goes back to, and that file's revision now; "备份对应目录已改变，已停止还原。" when
  // its path no longer resolves to itself.
  Result<RestoreState> restore_state(std::string_view id) const override;

  // Puts the backup back through the guarded write (kind "restore"), provided the file still has the
  // revision the caller saw; a backup of no file removes the current file.
  Result<json::Json> restore(std::string_view id, std::string_view revision) override;

  // Moves a valid backup's folder to the Trash, or "无法移至废纸篓，备份已保留。" leaving it in place.
  Status delete_backup(std::string_view id) const override;
};

}  // namespace velkaris::claude
