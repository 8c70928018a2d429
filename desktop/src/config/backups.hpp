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

// RFC 3339 UTC with exactly three fractional digits and "Z": "2026-12-16T01:23:45.678Z".
std::string utc_millis(std::chrono::system_clock::time_point when);

}  // namespace velkaris::config
