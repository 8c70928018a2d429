#pragma once
// What the Codex store and the Claude Code store both do, so that a command for either tool is written
// once: the Inspection, the choice of another file, the connection update and the backup history
// (list, preview, restore, delete). Each store keeps the operations only it has as its own members.
//
// Every operation reads the files afresh. No operation locks: the application state keeps each store
// behind its own mutex, held around each group of calls.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "config/records.hpp"

namespace velkaris::config {

// A file and the revision of its content as a command saw them when it started.
struct Revision {
  std::filesystem::path file;
  std::string revision;
};

class ToolStore {
 public:
  virtual ~ToolStore() = default;

  // The Inspection of the current file as the page shows it, or a message.
  virtual Result<json::Json> inspection() const = 0;

  // Makes the picked file current; on failure nothing changes.
  virtual Status choose(const std::filesystem::path& picked) = 0;

  // The current file resolved against the default path, or a message.
  virtual Result<std::filesystem::path> resolved() const = 0;

  // Writes a new address and key for the stored gateway with a backup, refused unless `update` names the
  // current file and its revision; nothing is written when nothing changes.
  virtual Status update_connection(const ConnectionUpdate& update) = 0;

  // Every backup that loads as a BackupEntry, newest first, as a JSON array; fails only when the backup
  // folder cannot be listed.
  virtual Result<json::Json> backup_list() const = 0;

  // The BackupPreview of backup `id`, every secret hidden, or a message.
  virtual Result<json::Json> backup_preview(std::string_view id) const = 0;

  // Whether backup `id` loads and verifies; its message when not.
  virtual Status validate_backup(std::string_view id) const = 0;

  // Moves a backup that verifies to the Trash, or a message leaving it in place.
  virtual Status delete_backup(std::string_view id) const = 0;

  // The file backup `id` goes back to, and that file's revision now.
  virtual Result<Revision> restore_state(std::string_view id) const = 0;

  // Puts backup `id` back after a backup of the current file, provided the file still has the revision
  // `seen`; verifies it and prunes the backups. {"file", "backupId"[, "warning"]}, or a message.
  virtual Result<json::Json> restore(std::string_view id, std::string_view seen) = 0;
};

}  // namespace velkaris::config
