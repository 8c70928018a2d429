#pragma once
// Codex backups, in the folder "backups" of the data directory: one folder per backup holding the file
// as it was ("config.toml", when it existed) and its record ("metadata.json"). Taking, loading,
// listing, previewing, pruning, deleting and restoring them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "config/backups.hpp"
#include "config/files.hpp"
#include "config/tool_store.hpp"

namespace velkaris::codex {

struct Store;


inline constexpr std::string_view backups_folder = "backups";  // in the data directory
inline constexpr std::string_view backup_content_name = "config.toml";
inline constexpr std::string_view backup_record_name = config::backup_record_file;

inline constexpr std::string_view prune_warning = "配置已完成，但旧备份清理失败，请到历史备份中检查。";

// The record of one Codex backup ("metadata.json"), fields in the order they are written.
struct Metadata {
  std::string id;
  std::string target;       // the configuration file backed up
  std::string kind;         // "configure" or "restore" when written; "switch", "switch-channel" also read
  std::string created;      // config::utc_millis
  bool existed = false;     // whether "config.toml" is in the folder
  std::string before_hash;  // revision of the file before the change
  std::string after_hash;   // revision of what the change was about to write
  std::uint32_t mode = 0600;  // permission bits of the file when backed up
  std::optional<json::Json> template_metadata;  // written only when given
};

// A loaded and verified backup: its record and the backed-up bytes (none when the file did not exist).
struct Backup {
  Metadata metadata;
  config::Content content;
};

// The record as compact JSON.
std::string metadata_json(const Metadata& record);

// Reads a record strictly (no repeated keys, every key but "template" present and of its type, extra
// keys ignored); none when it is damaged. The kind and the identifier are checked by the caller.
std::optional<Metadata> parse_metadata(std::string_view bytes);

// {"baseUrl", "model", "keepOfficialLogin"} of a backed-up Codex file (absent bytes included); never
// fails: an unreadable file gives nulls and false.
json::Json backup_summary(const config::Content& content);

// Takes one backup of `target`: "config.toml" with `before` (when present), then "metadata.json".
// The written record, or a message; a failure may leave an incomplete folder, which load_backup refuses.
Result<Metadata> snapshot(const Store& store, const std::filesystem::path& target, const config::Content& before,
                          const config::Content& after, std::string_view kind,
                          std::optional<json::Json> template_metadata);

// Loads backup `id` of the data directory `data_dir` and verifies its record and content.
Result<Backup> load_backup(const std::filesystem::path& data_dir, std::string_view id);

// Every backup that loads, as BackupEntry objects, newest first; fails only when the folder cannot be
// listed. Makes nothing.
Result<std::vector<json::Json>> list_backups(const Store& store);

// The BackupPreview of backup `id`: its summary and the backed-up file with every secret hidden
// (its redaction's failure is the preview's failure).
Result<json::Json> backup_preview(const Store& store, std::string_view id);

// Loads backup `id` (so a tampered one stays) and moves its folder to the Trash.
Status delete_backup(const std::filesystem::path& data_dir, std::string_view id);

// The file backup `id` would be restored to, with that file's current revision.
Result<config::Revision> restore_state(const Store& store, std::string_view id);

// Restores backup `id` after a safety backup of the current file, provided the file still has the
// revision `seen` (from restore_state); verifies the result and drops every pending plan.
// {"file", "backupId": the safety backup}, or a message.
Result<json::Json> restore(Store& store, std::string_view id, std::string_view seen);

// The clean-up that ends every write that took a backup. Without a "backupId" text in `result` nothing
// happens. Otherwise keeps that backup and the nine newest others (whatever their kind) and moves every
// older one that loads to the Trash; when the list or a deletion fails, the walk stops there and
// "warning" is added. Answers `result`, possibly with "warning". A failing clean-up never fails the write.
json::Json prune(const Store& store, json::Json result);

}  // namespace velkaris::codex
