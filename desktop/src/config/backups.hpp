#pragma once
// What every backup folder of the system shares: identifiers, folder checks, the newest-first order,
// the move to the Trash, the time stamp. The backups of each tool are in its own module
// (codex/backups.hpp, claude/backups.hpp).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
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

// The backups a backed-up write keeps: its own and the nine newest others.
inline constexpr std::size_t kept_backups = 10;

// The clean-up after a write that took backup `keep`: of `entries` (a backup list, newest first, each with
// an "id" text) `keep` and the nine newest others stay and every older one goes through `remove`, which
// stops at its first failure; that failure is the answer.
Status prune_backups(std::span<const json::Json> entries, std::string_view keep,
                     const std::function<Status(std::string_view)>& remove);

// Moves a backup folder with everything in it to the Trash; "无法移至废纸篓，备份已保留。" when it
// stays where it was.
Status trash_backup(const fs::path& folder);

// Whether the status of `file`'s parent directory cannot be read (it is missing, for example); a write
// to the default configuration path then makes that directory first.
bool parent_unreadable(const fs::path& file);

// The name of every backup's record file.
inline constexpr std::string_view backup_record_file = "metadata.json";

// A backup folder while it is written: ".velkaris-ID" in the backup root, owner-only, and renamed to "ID"
// only once complete. A backup folder under its final name is thus always whole; a process killed while
// writing leaves only a staging folder, which the next backup (or setup) sweeps away. One that is never
// committed removes itself, with what was written in it, when it goes.
class StagedBackup {
 public:
  // Makes the staging folder for backup `id` (a fresh identifier) in `root`, which must exist; the backup
  // is to hold `content_name` and the record. The messages of config::private_dir.
  static Result<StagedBackup> begin(const fs::path& root, std::string_view id, std::string_view content_name);

  StagedBackup(StagedBackup&& other) noexcept;
  StagedBackup& operator=(StagedBackup&&) = delete;
  ~StagedBackup();

  // Where the backup's files are written.
  const fs::path& dir() const { return staging_; }

  // Renames the staging folder to the backup's own name, never over an existing entry, and syncs the
  // root; "无法读写文件，请检查目录和权限。" when it cannot, and the staging folder is removed.
  Status commit();

 private:
  StagedBackup(fs::path staging, fs::path final, std::string content_name);

  fs::path staging_;
  fs::path final_;
  std::string content_name_;
  bool settled_ = false;
};

// Removes from the backup root `root` what killed backups of this application left: staging folders,
// backup folders without their record (left by versions that wrote in place), and temporaries of the
// atomic write inside backup folders. Only this application's own name forms are touched (folders
// ".velkaris-ID" and "ID" for a canonical identifier, and in them only regular files named
// `content_name`, "metadata.json" or as a temporary), only entries of this user, and only when nothing
// in the folder has changed for a minute; a folder holding anything else stays whole. Nothing is
// followed; failures leave things as they are.
void sweep_backups(const fs::path& root, std::string_view content_name);

// RFC 3339 UTC with exactly three fractional digits and "Z": "2026-12-16T01:23:45.678Z".
std::string utc_millis(std::chrono::system_clock::time_point when);

}  // namespace velkaris::config
