#pragma once
// The backup record of Claude Code's settings.json and its text forms. One backup is one folder below the
// backup root, named by its identifier, holding "metadata.json" (this record, compact JSON) and, when the
// file existed, "settings.json" (its bytes before the change). The folder work is in claude::Store.

#include <chrono>
#include <string>
#include <string_view>

#include "config/backups.hpp"
#include "config/files.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace velkaris::claude {

inline constexpr std::string_view metadata_name = config::backup_record_file;
inline constexpr std::string_view content_name = "settings.json";

struct Backup {
  std::string id;       // the canonical lowercase UUID, equal to the folder name
  std::string file;     // the settings path the change was made to
  std::string created;  // UTC, RFC 3339 with "+00:00" (see created_text)
  std::string kind;     // "configure" or "restore"
  bool existed = false; // whether the file existed, and so whether "settings.json" is in the folder
  std::string hash;     // the revision of the file before the change
  bool operator==(const Backup&) const = default;
};

// A verified backup: the record and the bytes of its "settings.json" (none when the file did not exist).
struct LoadedBackup {
  Backup record;
  config::Content content;
};

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00": the fewest of 3, 6 or 9 fraction digits that show
// every non-zero digit, no fraction at all on a whole second.
std::string created_text(std::chrono::system_clock::time_point when);

// The record as compact JSON, keys in the order "id", "file", "created", "kind", "existed", "hash".
// Fails with "备份失败。" when a text cannot be written as JSON (a path that is not UTF-8).
Result<std::string> record_text(const Backup& record);

// Reads a record: an object with all six keys of the right types (others ignored, none repeated), or an
// array of the six values in order. Fails with a short reason; callers answer "备份记录损坏。".
Result<Backup> parse_record(std::string_view text);

}  // namespace velkaris::claude
