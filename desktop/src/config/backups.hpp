#pragma once
// Backups of configuration files. The first half is what every backup folder of the system shares
// (identifiers, folder checks, the newest-first order, the move to the Trash, the time stamp); the
// second half is the record of a Codex backup and the summary of a backed-up Codex file. The store
// operations that take, load, list, delete and restore Codex backups are members of config::Store.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/files.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace velkaris::config {

namespace fs = std::filesystem;

inline constexpr std::string_view invalid_backup_id = "备份编号无效。";
inline constexpr std::string_view invalid_backup_dir = "备份目录无效。";
inline constexpr std::string_view trash_failed = "无法移至废纸篓，备份已保留。";

// ---- Shared by every kind of backup -------------------------------------------------------------

// True exactly for a UUID in its canonical text: 36 characters, lowercase hex, hyphenated 8-4-4-4-12.
// Callers check this before they build any path from an identifier.
bool canonical_id(std::string_view id);

// The entry at `dir` itself (links not followed) must be a directory: a failed status call gives
// "无法读写文件，请检查目录和权限。", anything else (a link to a directory included) "备份目录无效。".
Status check_backup_dir(const fs::path& dir);

// Whether list element `a` goes before `b`: its "created" is text and `b`'s is not, or both are text and
// `a`'s is greater byte by byte (unsigned, a proper prefix smaller). Newest first for RFC 3339 texts.
bool backup_order(const json::Json& a, const json::Json& b);

// Stable sort by backup_order: equal "created" texts and entries without one keep their order.
void sort_backups(std::vector<json::Json>& entries);

// Moves a backup folder with everything in it to the Trash; "无法移至废纸篓，备份已保留。" when it
// stays where it was.
Status trash_backup(const fs::path& folder);

// Whether the status of `file`'s parent directory cannot be read (it is missing, for example); a write
// to the default configuration path then makes that directory first.
bool parent_unreadable(const fs::path& file);

// RFC 3339 UTC with exactly three fractional digits and "Z": "2026-12-16T01:23:45.678Z".
std::string utc_millis(std::chrono::system_clock::time_point when);

// ---- Codex backups ------------------------------------------------------------------------------

inline constexpr std::string_view backups_folder = "backups";  // in the data directory
inline constexpr std::string_view backup_content_name = "config.toml";
inline constexpr std::string_view backup_record_name = "metadata.json";

// The record of one Codex backup ("metadata.json"), fields in the order they are written.
struct Metadata {
  std::string id;
  std::string target;       // the configuration file backed up
  std::string kind;         // "configure" or "restore" when written; "switch", "switch-channel" also read
  std::string created;      // utc_millis
  bool existed = false;     // whether "config.toml" is in the folder
  std::string before_hash;  // revision of the file before the change
  std::string after_hash;   // revision of what the change was about to write
  std::uint32_t mode = 0600;  // permission bits of the file when backed up
  std::optional<json::Json> template_metadata;  // written only when given
};

// A loaded and verified backup: its record and the backed-up bytes (none when the file did not exist).
struct Backup {
  Metadata metadata;
  Content content;
};

// The record as compact JSON.
std::string metadata_json(const Metadata& record);

// Reads a record strictly (no repeated keys, every key but "template" present and of its type, extra
// keys ignored); none when it is damaged. The kind and the identifier are checked by the caller.
std::optional<Metadata> parse_metadata(std::string_view bytes);

// {"baseUrl", "model", "keepOfficialLogin"} of a backed-up Codex file (absent bytes included); never
// fails: an unreadable file gives nulls and false.
json::Json backup_summary(const Content& content);

}  // namespace velkaris::config
