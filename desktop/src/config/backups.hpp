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
#include "config/write_lock.hpp"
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
//
// Staging folders are made only while the backup root's lock (a lock file of the data folder's "locks",
// across processes) is held, and the lock goes with the staging folder. So whoever holds that lock knows
// every staging folder it finds was left by a writer that is gone, however young it is.
class StagedBackup {
 public:
  // Takes the lock of the backup root `root` (a folder of the data folder, made owner-only when missing), sweeps the
  // root as sweep_backups does (staging folders whatever their age, as the lock is held) and makes the
  // staging folder for backup `id` (a fresh identifier), which is to hold `content_name` and the record.
  // The messages of config::lock_for_write and config::private_dir.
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
  StagedBackup(WriteLock lock, fs::path staging, fs::path final, std::string content_name);

  WriteLock lock_;
  fs::path staging_;
  fs::path final_;
  std::string content_name_;
  bool settled_ = false;
};

// Removes from the backup root `root` (a folder of the data folder) what killed backups of this
// application left: staging folders, backup folders without their record (left by versions that wrote
// in place), and temporaries of the atomic write inside backup folders. Only this application's own name
// forms are touched (folders ".velkaris-ID" and "ID" for a canonical identifier, and in them only regular
// files named `content_name`, "metadata.json" or as a temporary), only entries of this user, and never a
// folder holding anything else. Staging folders go whatever their age when the backup root's lock can be
// had at once (no backup is being written), else once nothing in them has changed for a minute; the rest
// goes once unchanged for a minute. Nothing is followed; failures leave things as they are.
void sweep_backups(const fs::path& root, std::string_view content_name);

// RFC 3339 UTC with exactly three fractional digits and "Z": "2026-12-16T01:23:45.678Z".
std::string utc_millis(std::chrono::system_clock::time_point when);

}  // namespace velkaris::config
