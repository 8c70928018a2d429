#include "config/backups.hpp"
#include "base/messages.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "platform/platform.hpp"

namespace velkaris::config {

namespace {

bool hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

constexpr std::string_view staging_prefix = ".velkaris-";

// The names a backup folder of this application holds: its content, its record, and the temporaries of
// the atomic write that made them.
bool backup_file_name(std::string_view name, std::string_view content_name) {
  return name == content_name || name == backup_record_file || temporary_name(name);
}

struct Entry {
  std::string name;
  struct stat st;
};

// The entries of an open folder (without "." and ".."), each with its own status (links not followed);
// none when the folder cannot be listed.
std::optional<std::vector<Entry>> entries_of(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<Entry> found;
  bool complete = true;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    Entry item{std::string(name), {}};
    if (::fstatat(dir, item.name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) complete = false;
    found.push_back(std::move(item));
    errno = 0;
  }
  if (errno != 0) complete = false;
  ::closedir(listing);
  if (!complete) return std::nullopt;
  return found;
}

// Opens the folder `name` of `parent` without following a link.
UniqueFd open_folder(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Removes the backup files in the open folder `dir` (only regular files of a backup's names), then the
// folder `name` of `parent` itself; it stays when anything else is left in it.
void remove_backup_folder(int parent, const std::string& name, int dir, const std::vector<Entry>& entries,
                          std::string_view content_name) {
  for (const Entry& entry : entries) {
    if (S_ISREG(entry.st.st_mode) && backup_file_name(entry.name, content_name)) {
      ::unlinkat(dir, entry.name.c_str(), 0);
    }
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// One folder of the backup root, looked at by the sweep: a staging folder, or a backup folder under its
// final name. `writers_gone`: the backup root's lock is held, so no staging folder has a writer.
void sweep_folder(int root, const std::string& name, bool staging, std::string_view content_name,
                  const timespec& now, bool writers_gone) {
  const UniqueFd dir = open_folder(root, name.c_str());
  if (!dir.ok()) return;
  struct stat folder {};
  if (::fstat(dir.get(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid()) return;
  const auto entries = entries_of(dir.get());
  if (!entries) return;

  const uid_t self = ::geteuid();
  const bool any_age = staging && writers_gone;
  bool has_record = false;
  bool abandoned = any_age || stale(folder, now);
  for (const Entry& entry : *entries) {
    if (entry.name == backup_record_file) has_record = true;
    if (!S_ISREG(entry.st.st_mode) || entry.st.st_uid != self || !backup_file_name(entry.name, content_name) ||
        !(any_age || stale(entry.st, now))) {
      abandoned = false;
    }
  }
  // A staging folder is never a backup; a final one without its record never becomes one.
  if ((staging || !has_record) && abandoned) {
    remove_backup_folder(root, name, dir.get(), *entries, content_name);
    return;
  }
  if (!staging) remove_stale_temporaries(dir.get());
}

// Removes a staging folder this process made, with the backup files written in it.
void discard_staging(const fs::path& staging, std::string_view content_name) {
  const UniqueFd parent(::open(staging.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.ok()) return;
  const std::string name = staging.filename().string();
  const UniqueFd dir = open_folder(parent.get(), name.c_str());
  if (!dir.ok()) return;
  const auto entries = entries_of(dir.get());
  remove_backup_folder(parent.get(), name, dir.get(), entries.value_or(std::vector<Entry>{}), content_name);
}

void sweep_root(const fs::path& root, std::string_view content_name, bool writers_gone) {
  const UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return;
  const auto entries = entries_of(dir.get());
  if (!entries) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  for (const Entry& entry : *entries) {
    if (!S_ISDIR(entry.st.st_mode)) continue;
    const std::string_view name = entry.name;
    if (canonical_id(name)) {
      sweep_folder(dir.get(), entry.name, false, content_name, now, writers_gone);
    } else if (name.starts_with(staging_prefix) && canonical_id(name.substr(staging_prefix.size()))) {
      sweep_folder(dir.get(), entry.name, true, content_name, now, writers_gone);
    }
  }
  remove_stale_temporaries(dir.get());
}

// The lock every staging folder of `root` is made and kept under.
Result<WriteLock> lock_root(const fs::path& root, std::chrono::milliseconds patience) {
  return lock_for_write(lock_folder(root.parent_path()), root, patience);
}

}  // namespace

StagedBackup::StagedBackup(WriteLock lock, fs::path staging, fs::path final, std::string content_name)
    : lock_(std::move(lock)),
      staging_(std::move(staging)),
      final_(std::move(final)),
      content_name_(std::move(content_name)) {}

StagedBackup::StagedBackup(StagedBackup&& other) noexcept
    : lock_(std::move(other.lock_)),
      staging_(std::move(other.staging_)),
      final_(std::move(other.final_)),
      content_name_(std::move(other.content_name_)),
      settled_(std::exchange(other.settled_, true)) {}

StagedBackup::~StagedBackup() {
  if (!settled_) discard_staging(staging_, content_name_);
}

Result<StagedBackup> StagedBackup::begin(const fs::path& root, std::string_view id, std::string_view content_name) {
  if (auto made = private_dir(root); !made) return fail(std::move(made.error()));
  auto held = lock_root(root, write_lock_patience);
  if (!held) return fail(std::move(held.error()));
  sweep_root(root, content_name, true);
  fs::path staging = root / (std::string(staging_prefix) + std::string(id));
  if (auto made = private_dir(staging); !made) return fail(std::move(made.error()));
  return StagedBackup(std::move(*held), std::move(staging), root / id, std::string(content_name));
}

Status StagedBackup::commit() {
  settled_ = true;
  // Never over an entry of the same name: a fresh identifier has none, and nothing else may be replaced.
  int renamed = ::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    struct stat st {};
    renamed = ::lstat(final_.c_str(), &st) == 0 ? -1 : ::rename(staging_.c_str(), final_.c_str());
  }
  if (renamed != 0) {
    discard_staging(staging_, content_name_);
    return fail(messages::io_error);
  }
  // The backup is whole under its name once renamed; the sync only makes the rename durable sooner.
  const UniqueFd root(::open(final_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.ok()) ::fsync(root.get());
  return {};
}

void sweep_backups(const fs::path& root, std::string_view content_name) {
  // Held at once, no backup is being written; held by another, only what has been still for a minute goes.
  const auto held = lock_root(root, std::chrono::milliseconds(0));
  sweep_root(root, content_name, held.has_value());
}

bool parent_unreadable(const fs::path& file) {
  struct stat st {};
  return ::stat(file.parent_path().c_str(), &st) != 0;
}

bool canonical_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? id[i] != '-' : !hex_lower(id[i])) return false;
  }
  return true;
}

Status check_backup_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(messages::io_error);
  if (!S_ISDIR(st.st_mode)) return fail(invalid_backup_dir);
  return {};
}

bool backup_order(const json::Json& a, const json::Json& b) {
  const auto created = [](const json::Json& entry) -> const std::string* {
    if (!entry.is_object()) return nullptr;
    const auto found = entry.find("created");
    return found != entry.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* left = created(a);
  if (left == nullptr) return false;
  const std::string* right = created(b);
  // std::string compares as unsigned bytes (char_traits<char>::lt is defined that way).
  return right == nullptr || *left > *right;
}

void sort_backups(std::vector<json::Json>& entries) { std::stable_sort(entries.begin(), entries.end(), backup_order); }

Status prune_backups(std::span<const json::Json> entries, std::string_view keep,
                     const std::function<Status(std::string_view)>& remove) {
  std::size_t others = 0;
  for (const json::Json& entry : entries) {
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) continue;
    const std::string& name = id->get_ref<const std::string&>();
    if (name == keep) continue;
    if (++others < kept_backups) continue;
    if (auto gone = remove(name); !gone) return gone;
  }
  return {};
}

Status trash_backup(const fs::path& folder) {
  if (!platform::move_to_trash(folder)) return fail(trash_failed);
  return {};
}

std::string utc_millis(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(when);
  const auto seconds = floor<std::chrono::seconds>(millis);
  const std::time_t whole = system_clock::to_time_t(seconds);
  std::tm parts{};
  ::gmtime_r(&whole, &parts);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", parts, (millis - seconds).count());
}

}  // namespace velkaris::config
