#include <unistd.h>
#include "base/messages.hpp"

#include <cerrno>
#include <chrono>
#include <vector>

#include "codex/apply.hpp"
#include "codex/backups.hpp"
#include "codex/store.hpp"
#include "config/backups.hpp"
#include "config/document.hpp"
#include "config/write_lock.hpp"

namespace velkaris::codex {

using namespace config;

namespace {

constexpr std::string_view expired = "配置预览已过期，请重新操作。";
constexpr std::string_view unverified = "写入后校验失败，请从备份还原。";
constexpr auto max_plan_age = std::chrono::seconds(600);

// One file written with the plan besides the configuration file, with what it held before.
struct SideFile {
  fs::path path;
  std::string bytes;
  Content old;
};

// The side files in the order they are written: the catalog's companion, the catalog, the native record.
std::vector<SideFile> side_files(const Plan& plan) {
  std::vector<SideFile> files;
  if (plan.catalog) {
    files.push_back({fs::path(plan.catalog->path).replace_extension("previous.json"), plan.catalog->companion, {}});
    files.push_back({plan.catalog->path, plan.catalog->content, {}});
  }
  if (plan.native) files.push_back({plan.native->path, plan.native->content, {}});
  return files;
}

// Gives every written side file its old state back: old content rewritten, a file that did not exist
// removed. Every one is tried even when an earlier one fails, so none is left in its new state while it
// could still be put back; the first failure is the one reported.
Status put_back(const std::vector<SideFile>& written) {
  Status first;
  for (const SideFile& file : written) {
    Status done;
    if (file.old) {
      done = atomic_write(file.path, *file.old, 0600);
    } else if (::unlink(file.path.c_str()) != 0 && errno != ENOENT) {
      done = fail(messages::io_error);
    }
    if (!done && first) first = std::move(done);
  }
  return first;
}

// Writes the side files in order and then the target, making `check` just before the target's rename; on a
// failure puts back the side files written.
Status write_all(const fs::path& target, const std::string& text, std::vector<SideFile> files,
                 const RenameCheck& check) {
  for (SideFile& file : files) {
    auto old = read(file.path);
    if (!old) return fail(std::move(old.error()));
    file.old = std::move(*old);
  }
  std::vector<SideFile> written;
  Status outcome;
  for (SideFile& file : files) {
    outcome = atomic_write(file.path, file.bytes, 0600);
    if (!outcome) break;
    written.push_back(std::move(file));
  }
  // The target is last: its atomic write either happened whole or not at all, so it needs no putting back.
  if (outcome) outcome = atomic_write(target, text, 0600, check);
  if (outcome) return {};
  if (auto undone = put_back(written); !undone) return undone;
  return outcome;
}

}  // namespace

Result<json::Json> apply(Store& store, std::string_view plan_id, bool backup) {
  const auto found = store.plans.find(std::string(plan_id));
  if (found == store.plans.end()) return fail(expired);
  // Out of the map before any check: a refused plan can never be applied later.
  const Plan plan = std::move(found->second);
  store.plans.erase(found);

  // Whole seconds: an age of 600.9 seconds still passes.
  if (std::chrono::duration_cast<std::chrono::seconds>(store.clock.uptime() - plan.created) > max_plan_age) {
    return fail(messages::file_changed);
  }
  auto resolved = Store::target(store.default_path, plan.target);
  if (!resolved) return fail(std::move(resolved.error()));
  if (*resolved != plan.target) {
    // A file the bounded read refuses is refused as such, also where the path now leads elsewhere.
    if (auto elsewhere = read(*resolved); !elsewhere) return fail(std::move(elsewhere.error()));
    return fail(messages::file_changed);
  }
  // Another of this application's processes writing the same file waits here, and then sees the change.
  auto held = lock_for_write(lock_folder(store.root), plan.target);
  if (!held) return fail(std::move(held.error()));
  const std::string before = digest(plan.before);
  const auto unchanged = [&] { return check_unchanged(plan.target, before); };
  if (auto same = unchanged(); !same) return fail(std::move(same.error()));

  // The plan's document may have been edited since it was read back (a catalog attached, a connection
  // followed); what it renders to must still be a document before a folder, a backup or a file is made.
  auto verified = rendered(plan.after);
  if (!verified) return fail(std::move(verified.error()));
  const std::string& after = *verified;

  if (parent_unreadable(store.path) && store.path == store.default_path) {
    if (auto made = private_dir(store.path.parent_path()); !made) return fail(std::move(made.error()));
  }

  json::Json result = {{"file", plan.target.string()}};
  if (backup) {
    auto record = snapshot(store, plan.target, plan.before, after, "configure", plan.template_metadata);
    if (!record) return fail(std::move(record.error()));
    result["backupId"] = record->id;
  }
  // Another program may have written while the backup was taken; the backup stays either way. The last
  // look comes just before the rename, once the new content is complete and synced.
  if (auto same = unchanged(); !same) return fail(std::move(same.error()));

  if (auto written = write_all(plan.target, after, side_files(plan), unchanged); !written) {
    return fail(std::move(written.error()));
  }

  auto back = read(plan.target);
  if (!back) return fail(std::move(back.error()));
  if (digest(*back) != digest(after)) return fail(unverified);
  return result;
}

}  // namespace velkaris::codex
