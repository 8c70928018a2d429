/*
 * Turns backup records into JSON and back, and reads, lists, restores and deletes the folders that
 * hold them. Store::load is the common gate: preview, list, restore and delete go through it, so a
 * folder whose record, saved bytes and digest do not agree is refused by all of them. A restore
 * takes two calls: restore_state gives the revision of the target file, and restore wants that
 * revision back before it hands the saved bytes to write. That write makes a backup of its own and
 * then prunes, which comes back here through backup_list and delete_backup.
 */
#include "claude/backups.hpp"
#include "base/messages.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "claude/store.hpp"
#include "config/backups.hpp"
#include "base/text.hpp"

namespace velkaris::claude {

namespace {

using json::Json;

constexpr std::string_view missing_message = "备份不存在。";

// The six record keys in the order written; the text members by key, "existed" being the boolean.
constexpr std::array<std::string_view, 6> record_keys{"id", "file", "created", "kind", "existed", "hash"};
// Runs parallel to record_keys, so a change of order must touch both arrays. The null at index 4
// is what take_field and record_text test to treat "existed" as the boolean.
constexpr std::array<std::string Backup::*, 6> record_texts{&Backup::id,   &Backup::file, &Backup::created,
                                                            &Backup::kind, nullptr,       &Backup::hash};

// Stores one value under the type rule of its index. Both record forms come through here, so a
// null or a number in place of a text fails in the object and in the array alike.
Status take_field(Backup& record, std::size_t index, const Json& value) {
  if (record_texts[index] == nullptr) {
    if (!value.is_boolean()) return fail("\"existed\" is not a boolean");
    record.existed = value.get<bool>();
    return {};
  }
  if (!value.is_string()) return fail(fmt::format("\"{}\" is not a text", record_keys[index]));
  record.*record_texts[index] = value.get<std::string>();
  return {};
}

// preview_document leaves out entries that are missing or not valid, so null here covers both
// cases.
Json value_or_null(const Json& env, std::string_view key) {
  const auto found = env.find(std::string(key));
  return found != env.end() ? *found : Json(nullptr);
}

}  // namespace

std::string created_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Rounding down keeps the remainder from 0 up to just under a second even before 1970: a quarter
  // second before the epoch gives second -1 and a fraction of .750.
  const auto second = floor<seconds>(when);
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{second - day};
  const auto nanos = duration_cast<nanoseconds>(when - second).count();
  std::string fraction;
  // The coarsest unit is tried first, so the shortest exact form wins: 500,000,000 ns gives
  // ".500", 250,000 ns gives ".000250" and 1,500 ns gives ".000001500".
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    fraction = fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    fraction = fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    fraction = fmt::format(".{:09}", nanos);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), fraction);
}

// The texts are checked before anything is built, so a path with bytes that are not UTF-8 comes
// back as a failed result and does not reach the JSON writer.
Result<std::string> record_text(const Backup& record) {
  for (const std::string* value : {&record.id, &record.file, &record.created, &record.kind, &record.hash}) {
    if (!text::valid_utf8(*value)) return fail("备份失败。");
  }
  Json out = Json::object();
  for (std::size_t i = 0; i < record_keys.size(); ++i) {
    const std::string key(record_keys[i]);
    out[key] = record_texts[i] == nullptr ? Json(record.existed) : Json(record.*record_texts[i]);
  }
  return json::dump(out);
}

// Checks shape and types only. Whether the id fits the folder, the kind is known and the hash
// matches is left to Store::load.
Result<Backup> parse_record(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(std::move(value.error()));
  Backup record;
  if (value->is_array()) {
    // Position is the only thing that names a value in the array form, so a shorter or longer
    // array is refused whole.
    if (value->size() != record_keys.size()) return fail("a record array holds six values");
    for (std::size_t i = 0; i < record_keys.size(); ++i) {
      if (auto taken = take_field(record, i, (*value)[i]); !taken) return fail(taken.error());
    }
    return record;
  }
  if (!value->is_object()) return fail("a record is an object");
  for (std::size_t i = 0; i < record_keys.size(); ++i) {
    const auto found = value->find(std::string(record_keys[i]));
    if (found == value->end()) return fail(fmt::format("\"{}\" is missing", record_keys[i]));
    if (auto taken = take_field(record, i, *found); !taken) return fail(taken.error());
  }
  return record;
}

Result<LoadedBackup> Store::load(std::string_view id) const {
  // Checked before the id becomes part of a path, so only a canonical identifier can select a
  // folder below the root.
  if (!config::canonical_id(id)) return fail(config::invalid_backup_id);
  const fs::path folder = backup_root / id;
  for (const fs::path& dir : {backup_root, folder}) {
    // The shared check answers a failed status call with the general file message; here that means
    // the backup is not there.
    if (auto checked = config::check_backup_dir(dir); !checked) {
      return fail(checked.error() == messages::io_error ? missing_message : checked.error());
    }
  }

  auto metadata = config::read(folder / metadata_name);
  if (!metadata) return fail(std::move(metadata.error()));
  // Two levels of failure: a failed read was answered above, while a read that succeeds with no
  // content means the file is absent.
  if (!*metadata) return fail(missing_message);
  auto record = parse_record(**metadata);
  // The id inside must equal the folder name, so a backup folder copied or renamed to another
  // identifier is refused. The parser's own reason is dropped for the one general message.
  if (!record || record->id != id || (record->kind != "configure" && record->kind != "restore")) {
    return fail(messages::damaged_record);
  }

  // Stays absent when the record says no file existed; a "settings.json" lying in such a folder is
  // not read.
  config::Content content;
  if (record->existed) {
    auto saved = config::read(folder / content_name);
    if (!saved) return fail(std::move(saved.error()));
    if (!*saved) return fail(messages::content_lost);
    content = std::move(*saved);
  }
  // Runs for absent content too: a record with existed false must carry the digest of "no file",
  // which is what write stores for it.
  if (config::digest(content) != record->hash) return fail("备份校验失败。");
  return LoadedBackup{std::move(*record), std::move(content)};
}

Status Store::validate_backup(std::string_view id) const {
  auto loaded = load(id);
  if (!loaded) return fail(std::move(loaded.error()));
  return {};
}

// Asks more than load: the saved bytes must also parse as a settings document. A backup of a
// malformed file therefore fails here and is missing from the list, while restore and
// delete_backup still accept its id.
Result<Json> Store::backup_preview(std::string_view id) const {
  auto loaded = load(id);
  if (!loaded) return fail(std::move(loaded.error()));
  auto doc = document(loaded->content);
  if (!doc) return fail(std::move(doc.error()));
  const Json preview = preview_document(*doc);
  const Json& env = preview["env"];

  Json out = Json::object();
  out["id"] = std::string(id);
  out["file"] = loaded->record.file;
  out["created"] = loaded->record.created;
  out["kind"] = loaded->record.kind;
  out["existed"] = loaded->record.existed;
  out["baseUrl"] = value_or_null(env, base_url_key);
  out["model"] = value_or_null(env, model_key);
  out["keepOfficialLogin"] = false;
  // Remains null when there was no file, which tells that case apart from a saved file whose
  // preview is an empty env.
  out["content"] = nullptr;
  if (loaded->content) {
    auto text = encoded(preview);
    if (!text) return fail(std::move(text.error()));
    if (!text::valid_utf8(*text)) return fail(messages::invalid_preview);
    out["content"] = std::move(*text);
  }
  return out;
}

Result<Json> Store::backup_list() const {
  const auto unreadable = [] { return fail("无法读取备份。"); };
  std::error_code ec;
  fs::directory_iterator entries(backup_root, ec);
  // A backup root that does not exist also ends here, as a failure and not as an empty list.
  if (ec) return unreadable();
  std::vector<Json> found;
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    const std::string name = entries->path().filename().string();
    if (!text::valid_utf8(name)) continue;
    // Foreign files and folders, damaged or tampered backups are left out without a message.
    auto preview = backup_preview(name);
    if (!preview) continue;
    // The list carries summaries only; the text is fetched per backup through backup_preview.
    preview->erase("content");
    found.push_back(std::move(*preview));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished.
  // Without this test a partly read folder would pass for the full list.
  if (ec) return unreadable();
  config::sort_backups(found);
  Json out = Json::array();
  for (Json& entry : found) out.push_back(std::move(entry));
  return out;
}

// Works from backup_list, so folders left out there are not candidates for deletion. write passes
// the id of the backup it has just made as `keep`.
Status Store::prune(std::string_view keep) const {
  auto entries = backup_list();
  if (!entries) return fail(std::move(entries.error()));
  return config::prune_backups(entries->get_ref<const Json::array_t&>(), keep,
                               [&](std::string_view id) { return delete_backup(id); });
}

Result<RestoreState> Store::restore_state(std::string_view id) const {
  auto loaded = load(id);
  if (!loaded) return fail(std::move(loaded.error()));
  const fs::path recorded = loaded->record.file;
  auto resolved = target(default_path, recorded);
  if (!resolved) return fail(std::move(resolved.error()));
  // target resolves links in the parent directory. If the recorded folder has since become a link
  // to another place, the resolved path differs from the recorded one, and the restore must not
  // write there.
  if (*resolved != recorded) return fail(messages::target_moved);
  auto content = config::read(*resolved);
  if (!content) return fail(std::move(content.error()));
  return RestoreState{std::move(*resolved), config::digest(*content)};
}

// `revision` is the one restore_state gave earlier; a file edited, created or removed since then
// has another digest and stops the restore.
Result<Json> Store::restore(std::string_view id, std::string_view revision) {
  auto loaded = load(id);
  if (!loaded) return fail(std::move(loaded.error()));
  auto state = restore_state(id);
  if (!state) return fail(std::move(state.error()));
  if (state->revision != revision) return fail(messages::file_changed);
  auto current = config::read(state->file);
  if (!current) return fail(std::move(current.error()));
  // The current bytes go along as `before` and are backed up first, so a restore can itself be
  // undone. Absent saved content makes write remove the settings file, bringing back the state
  // without one.
  return write(state->file, *current, loaded->content, "restore");
}

Status Store::delete_backup(std::string_view id) const {
  // A backup that does not verify is left where it is and its failure returned, so only a folder
  // that load accepts reaches `trash`.
  if (auto valid = validate_backup(id); !valid) return valid;
  // An unset `trash` counts as a failure; there is no fallback to deleting the folder directly.
  if (!trash || !trash(backup_root / id)) return fail(config::trash_failed);
  return {};
}

}  // namespace velkaris::claude
