/*
 * Keeps copies of the Codex configuration file and brings them back. A snapshot is built in a
 * staging folder and committed under its identifier; listing, previewing, deleting and restoring
 * then all go through load_backup, which checks the identifier, the folders, the record and the
 * content's digest before anything is used. A restore compares the file with the revision the
 * caller saw, takes a safety snapshot, replaces or removes the file, reads it back and drops the
 * pending plans. The Store methods at the end forward to the free functions, and Store::restore
 * adds the pruning of older backups.
 */
#include "codex/backups.hpp"
#include "base/messages.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <type_traits>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "codex/store.hpp"
#include "config/backups.hpp"
#include "config/document.hpp"
#include "config/validators.hpp"
#include "config/write_lock.hpp"
#include "platform/platform.hpp"
#include "redact/redact.hpp"
#include "base/text.hpp"

namespace velkaris::codex {

using namespace config;

namespace {

constexpr std::string_view no_record = "备份记录不存在。";
constexpr std::string_view verification_failed = "备份校验失败，已停止操作。";
constexpr std::string_view restore_unverified = "还原后校验失败，请检查备份。";

// load_backup refuses a record of another kind as damaged, so a new kind passed to snapshot must
// be added here too, or its backups could be neither listed, restored nor pruned.
constexpr std::array<std::string_view, 4> readable_kinds = {"configure", "restore", "switch", "switch-channel"};

// Whether the member exists with the JSON type `want`; a record missing any required key is damaged.
template <class T>
bool take(const json::Json& object, const char* key, T& out) {
  const auto found = object.find(key);
  if (found == object.end()) return false;
  if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return false;
  } else {
    if (!found->is_string()) return false;
  }
  // Reached only when the type matches, as get would throw on a mismatch. On a false answer the
  // output keeps its earlier value.
  out = found->template get<T>();
  return true;
}

fs::path backup_root(const fs::path& data_dir) { return data_dir / backups_folder; }

// The BackupEntry of a loaded backup: its record and the summary of what it holds.
json::Json backup_entry(const Metadata& record, const json::Json& summary) {
  json::Json entry = json::Json::object();
  entry["id"] = record.id;
  entry["file"] = record.target;
  entry["created"] = record.created;
  entry["kind"] = record.kind;
  entry["existed"] = record.existed;
  // Both lookups rely on backup_summary putting its three keys in place before it parses anything.
  // The model is left out here; only the preview adds it.
  entry["baseUrl"] = summary.at("baseUrl");
  entry["keepOfficialLogin"] = summary.at("keepOfficialLogin");
  return entry;
}

}  // namespace

std::string metadata_json(const Metadata& record) {
  json::Json out = json::Json::object();
  out["id"] = record.id;
  out["target"] = record.target;
  out["kind"] = record.kind;
  out["created"] = record.created;
  out["existed"] = record.existed;
  out["beforeHash"] = record.before_hash;
  out["afterHash"] = record.after_hash;
  out["mode"] = record.mode;
  // Without a template the key is absent rather than null, which parse_metadata reads back as no
  // template.
  if (record.template_metadata) out["template"] = *record.template_metadata;
  return json::dump(out);
}

std::optional<Metadata> parse_metadata(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json& object = *parsed;
  Metadata record;
  if (!take(object, "id", record.id) || !take(object, "target", record.target) ||
      !take(object, "kind", record.kind) || !take(object, "created", record.created) ||
      !take(object, "existed", record.existed) || !take(object, "beforeHash", record.before_hash) ||
      !take(object, "afterHash", record.after_hash)) {
    return std::nullopt;
  }
  const auto mode = object.find("mode");
  if (mode == object.end() || !mode->is_number_integer()) return std::nullopt;
  // The mode is stored as a plain decimal number, so 0644 appears as 420. Unsigned and signed
  // numbers are read apart so that neither is converted before its range is known: 4294967296 is
  // refused in the first branch and -1 in the second.
  if (mode->is_number_unsigned()) {
    const auto value = mode->get<std::uint64_t>();
    if (value > 0xffff'ffffu) return std::nullopt;
    record.mode = static_cast<std::uint32_t>(value);
  } else {
    const auto value = mode->get<std::int64_t>();
    if (value < 0 || value > 0xffff'ffff) return std::nullopt;
    record.mode = static_cast<std::uint32_t>(value);
  }
  if (const auto found = object.find("template"); found != object.end()) record.template_metadata = *found;
  return record;
}

json::Json backup_summary(const Content& content) {
  // These defaults are the answer for an absent or unparsable file. Each later step replaces one
  // of them only when the value has the right type and, for the address and the model, passes its
  // validator.
  json::Json out = {{"baseUrl", nullptr}, {"model", nullptr}, {"keepOfficialLogin", false}};
  auto doc = document(content);
  if (!doc) return out;

  const toml::Item* chosen = doc->root().get("model_provider");
  // A missing or non-text "model_provider" falls back to "custom", so the address is then looked
  // up at model_providers.custom.base_url.
  const std::string provider = chosen != nullptr && chosen->as_string() != nullptr ? *chosen->as_string() : "custom";
  const auto provider_key = [&](std::string_view key) {
    const std::array<std::string_view, 3> path{"model_providers", provider, key};
    return item(doc->root(), path);
  };
  if (const toml::Item* base = provider_key("base_url"); base != nullptr && base->as_string() != nullptr) {
    if (auto normalised = endpoint(*base->as_string())) out["baseUrl"] = *normalised;
  }
  if (const toml::Item* name = doc->root().get("model"); name != nullptr && name->as_string() != nullptr) {
    if (model(*name->as_string())) out["model"] = *name->as_string();
  }
  // The condition asks only whether the item is a boolean; its value is taken in the line below,
  // so an explicit false stays false.
  if (const toml::Item* keep = provider_key("requires_openai_auth"); keep != nullptr && keep->as_bool()) {
    out["keepOfficialLogin"] = *keep->as_bool();
  }
  return out;
}

Result<Metadata> snapshot(const Store& store, const fs::path& target, const Content& before, const Content& after,
                          std::string_view kind, std::optional<json::Json> template_metadata) {
  // The record holds the path as text; a path that is not UTF-8 could not be listed or restored.
  if (!text::valid_utf8(target.native())) return fail(messages::invalid_path);
  const fs::path root_dir = backup_root(store.root);
  Metadata record;
  record.id = platform::uuid_v4(store.random);
  auto staged = StagedBackup::begin(root_dir, record.id, backup_content_name);
  if (!staged) return fail(std::move(staged.error()));
  const fs::path& folder = staged->dir();

  struct stat st {};
  // The mask keeps the permission bits alone: 0100644 becomes 0644. When stat fails, for instance
  // because there is no file yet, the record gets 0600.
  record.mode = ::stat(target.c_str(), &st) == 0 ? static_cast<std::uint32_t>(st.st_mode & 0777) : 0600;
  record.target = target.string();
  record.kind = std::string(kind);
  record.created = utc_millis(store.clock.now());
  record.existed = before.has_value();
  // The digest is taken of an absent file as well, which lets load_backup and restore compare "no
  // file" in the same way as real content.
  record.before_hash = digest(before);
  record.after_hash = digest(after);
  record.template_metadata = std::move(template_metadata);

  // Written in the staging folder, which takes the backup's name only once both files are in it.
  if (before) {
    // The copy itself is private whatever the original's permissions were; those live in the
    // record's mode and come back with a restore.
    if (auto written = atomic_write(folder / backup_content_name, *before, 0600); !written) {
      return fail(std::move(written.error()));
    }
  }
  if (auto written = atomic_write(folder / backup_record_name, metadata_json(record), 0600); !written) {
    return fail(std::move(written.error()));
  }
  if (auto committed = staged->commit(); !committed) return fail(std::move(committed.error()));
  return record;
}

Result<Backup> load_backup(const fs::path& data_dir, std::string_view id) {
  // Comes first because the identifier is about to become a folder name below the backup root.
  if (!canonical_id(id)) return fail(invalid_backup_id);
  const fs::path root_dir = backup_root(data_dir);
  const fs::path folder = root_dir / id;
  for (const fs::path& dir : {root_dir, folder}) {
    if (auto checked = check_backup_dir(dir); !checked) return fail(std::move(checked.error()));
  }

  auto bytes = read(folder / backup_record_name);
  if (!bytes) return fail(std::move(bytes.error()));
  if (!*bytes) return fail(no_record);
  auto record = parse_metadata(**bytes);
  // The record must name the folder it lies in, so a backup folder copied or renamed to another
  // identifier is refused as damaged.
  if (!record || record->id != id ||
      std::find(readable_kinds.begin(), readable_kinds.end(), record->kind) == readable_kinds.end()) {
    return fail(messages::damaged_record);
  }

  Content content;
  // For a file that did not exist, no content file is looked for and the content stays empty. A
  // missing content file is an error only when the record says there was one.
  if (record->existed) {
    auto stored = read(folder / backup_content_name);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return fail(messages::content_lost);
    content = std::move(*stored);
  }
  // Checked for both cases, so callers may take the content, or its absence, to be the state that
  // was recorded.
  if (digest(content) != record->before_hash) return fail(verification_failed);
  return Backup{std::move(*record), std::move(content)};
}

Result<std::vector<json::Json>> list_backups(const Store& store) {
  std::error_code ec;
  fs::directory_iterator entries(backup_root(store.root), ec);
  if (ec) return fail(messages::io_error);
  std::vector<json::Json> out;
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return fail(messages::io_error);
    const std::string name = entries->path().filename().string();
    if (!text::valid_utf8(name)) continue;
    auto backup = load_backup(store.root, name);
    if (!backup) continue;  // stray files, other names and damaged backups are not in the history
    out.push_back(backup_entry(backup->metadata, backup_summary(backup->content)));
  }
  // A failing increment turns the iterator into the end iterator, which simply stops the loop.
  // Without this test a listing broken off halfway would pass for a complete one.
  if (ec) return fail(messages::io_error);
  sort_backups(out);
  return out;
}

Status delete_backup(const fs::path& data_dir, std::string_view id) {
  if (auto backup = load_backup(data_dir, id); !backup) return fail(std::move(backup.error()));
  return trash_backup(backup_root(data_dir) / id);
}

// Gives the caller the revision to hand back to restore as the one seen. The recorded path has to
// resolve to itself; if it now leads to another file, the restore is refused rather than sent
// there.
Result<Revision> restore_state(const Store& store, std::string_view id) {
  auto backup = load_backup(store.root, id);
  if (!backup) return fail(std::move(backup.error()));
  const fs::path recorded(backup->metadata.target);
  auto resolved = Store::target(store.default_path, recorded);
  if (!resolved) return fail(std::move(resolved.error()));
  if (*resolved != recorded) {
    // A file the bounded read refuses is refused as such, also where the path now leads elsewhere.
    if (auto elsewhere = read(*resolved); !elsewhere) return fail(std::move(elsewhere.error()));
    return fail(messages::target_moved);
  }
  auto content = read(*resolved);
  if (!content) return fail(std::move(content.error()));
  return Revision{std::move(*resolved), digest(*content)};
}

Result<json::Json> restore(Store& store, std::string_view id, std::string_view seen) {
  auto backup = load_backup(store.root, id);
  if (!backup) return fail(std::move(backup.error()));
  auto state = restore_state(store, id);
  if (!state) return fail(std::move(state.error()));
  // Compared here before waiting for the lock, and again once it is held, because another process
  // may have written the file during the wait.
  if (state->revision != seen) return fail(messages::file_changed);
  const fs::path& file = state->file;
  // Another of this application's processes writing the same file waits here, and then sees the change.
  auto held = lock_for_write(lock_folder(store.root), file);
  if (!held) return fail(std::move(held.error()));
  auto current = read(file);
  if (!current) return fail(std::move(current.error()));
  if (digest(*current) != seen) return fail(messages::file_changed);
  if (parent_unreadable(file) && file == store.default_path) {
    if (auto made = private_dir(file.parent_path()); !made) return fail(std::move(made.error()));
  }
  // Holds the current file as its "before" and the content about to be restored as its "after", so
  // the restore can itself be undone. It must succeed before the file is touched.
  auto safety = snapshot(store, file, *current, backup->content, "restore", std::nullopt);
  if (!safety) return fail(std::move(safety.error()));

  // The last look at the file comes just before the rename, once the restored content is synced.
  const auto unchanged = [&] { return check_unchanged(file, state->revision); };
  // For the removal below this is the last look, since unlink takes no check; atomic_write gets
  // the same check once more for its rename.
  if (auto same = unchanged(); !same) return fail(std::move(same.error()));

  // A backup without content stands for "there was no file", so restoring it means removing the
  // present one. A file already gone (ENOENT) counts as done.
  if (backup->content) {
    const auto mode = static_cast<mode_t>(backup->metadata.mode);
    if (auto written = atomic_write(file, *backup->content, mode, unchanged); !written) {
      return fail(std::move(written.error()));
    }
  } else if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return fail(messages::io_error);
  }

  auto restored = read(file);
  if (!restored) return fail(std::move(restored.error()));
  // load_backup has already matched the content to this hash, so a difference here means that the
  // file on disk is not what was to be restored. A removed file is compared by the digest of
  // absent content.
  if (digest(*restored) != backup->metadata.before_hash) return fail(restore_unverified);

  // Pending plans were prepared from the file as it stood before. They are dropped only after the
  // check above, so a restore that fails earlier leaves them in place.
  store.plans.clear();
  return json::Json{{"file", file.string()}, {"backupId", safety->id}};
}

Result<json::Json> backup_preview(const Store& store, std::string_view id) {
  auto backup = load_backup(store.root, id);
  if (!backup) return fail(std::move(backup.error()));
  const Metadata& record = backup->metadata;
  json::Json summary = backup_summary(backup->content);
  // Stays null for a backup of a file that did not exist, which keeps it distinct from an empty
  // file's text.
  json::Json content = nullptr;
  if (backup->content) {
    // No preview without redaction: its failure is the command's failure.
    auto redacted = redact::toml(*backup->content);
    if (!redacted) return fail(std::move(redacted.error()));
    content = std::move(*redacted);
  }
  json::Json preview = backup_entry(record, summary);
  preview["model"] = summary["model"];
  preview["content"] = std::move(content);
  return preview;
}

json::Json prune(const Store& store, json::Json result) {
  if (!result.is_object()) return result;
  const auto found = result.find("backupId");
  if (found == result.end() || !found->is_string()) return result;
  // Newest first; backups that do not load are absent, so never pruned. The backups after a failing
  // deletion stay; the user checks the history.
  const auto entries = list_backups(store);
  // The list is tested first, so it is read only when it was obtained. Both kinds of failure end
  // in the same warning on a result that still reports success.
  if (!entries || !prune_backups(*entries, found->get_ref<const std::string&>(),
                                 [&](std::string_view id) { return codex::delete_backup(store.root, id); })) {
    result["warning"] = prune_warning;
  }
  return result;
}

}  // namespace velkaris::codex

namespace velkaris::codex {

Result<json::Json> Store::backup_list() const {
  auto entries = list_backups(*this);
  if (!entries) return fail(std::move(entries.error()));
  // Started as an array so that an empty history comes out as [] and not as null.
  json::Json list = json::Json::array();
  for (json::Json& entry : *entries) list.push_back(std::move(entry));
  return list;
}

// The namespace is spelled out because inside the class the member of the same name hides the free
// function; this holds for the other forwarding methods too.
Result<json::Json> Store::backup_preview(std::string_view id) const { return codex::backup_preview(*this, id); }

Status Store::validate_backup(std::string_view id) const {
  // The loaded backup is dropped: a deletion loads it once more.
  if (auto loaded = load_backup(root, id); !loaded) return fail(std::move(loaded.error()));
  return {};
}

Status Store::delete_backup(std::string_view id) const { return codex::delete_backup(root, id); }

Result<Revision> Store::restore_state(std::string_view id) const { return codex::restore_state(*this, id); }

Result<json::Json> Store::restore(std::string_view id, std::string_view seen) {
  auto restored = codex::restore(*this, id, seen);
  if (!restored) return restored;
  // Reached only after a verified restore. The result's "backupId" is the safety backup, which
  // prune therefore keeps.
  return prune(*this, std::move(*restored));
}

}  // namespace velkaris::codex
