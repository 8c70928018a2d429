#include "config/files.hpp"
#include "base/messages.hpp"

#include "base/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/text.hpp"

namespace velkaris::config {

namespace {

constexpr std::string_view not_regular = "配置必须是普通文件，不支持符号链接。";
constexpr std::string_view hard_linked = "不支持硬链接配置文件。";
constexpr std::string_view too_large = "配置文件超过 2 MB，请手动检查。";
constexpr std::string_view not_directory = "数据目录必须是普通目录。";
constexpr std::string_view no_temp = "无法创建临时配置文件。";
constexpr std::string_view rename_failed = "无法原子写入配置文件，已保留原文件。";

constexpr std::string_view temp_prefix = ".velkaris-";
constexpr int temp_attempts = 65'536;
constexpr int reseed_before = 3;  // the fourth attempt draws from the system's source
constexpr time_t stale_after_seconds = 60;

std::atomic<WriteHook> write_hook{nullptr};

bool step(std::string_view name) {
  WriteHook hook = write_hook.load();
  return hook == nullptr || hook(name);
}

using Fd = UniqueFd;

// The bounded read's refusals, in the order they are reported.
std::optional<std::string_view> refusal(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return not_regular;
  if (st.st_nlink >= 2) return hard_linked;
  if (static_cast<std::uintmax_t>(st.st_size) > max_file_size) return too_large;
  return std::nullopt;
}

// Reads to the end, but never more than one byte past `limit`: a file that grows after the size
// check cannot make us hold more than that.
Result<std::string> read_bounded(int fd, std::size_t expected, std::size_t limit = max_file_size) {
  std::string data(std::min(expected, limit) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    if (got == data.size()) {
      if (data.size() > limit) break;
      data.resize(std::min(data.size() * 2, limit + 1));
    }
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(messages::io_error);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return fail(too_large);
  data.resize(got);
  return data;
}

// ".velkaris-" and six characters of [A-Za-z0-9]. The 64 random bits give six base-62 digits with a
// bias far below anything that matters for a name that only has to be hard to guess.
std::string temp_name(const platform::Random& names) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::byte, 8> bytes{};
  names.fill(bytes);
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data(), bytes.size());
  std::string name(temp_prefix);
  for (int i = 0; i < 6; ++i) {
    name += alphabet[value % 62];
    value /= 62;
  }
  return name;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

fs::path without_trailing_separators(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// The temporary file of one write: its descriptor and, once it has one, its name in the directory.
struct Temporary {
  int dir;
  Fd file;
  std::string name;  // empty while the file has no name

  Status abandon(std::string_view message) {
    file.reset();
    if (!name.empty()) ::unlinkat(dir, name.c_str(), 0);
    name.clear();
    return fail(message);
  }
};

// The errors of a file system (or a kernel) that cannot make a file without a name.
bool unnamed_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Draws names until `take` succeeds with one, which becomes the temporary's name: 0, or the error of the
// first failure for another reason than a taken name, or EEXIST when every name tried was taken.
template <class Take>
int take_fresh_name(Temporary& temp, platform::Random& source, Take take) {
  for (int attempt = 0; attempt < temp_attempts; ++attempt) {
    if (attempt == reseed_before) source = platform::system_random();
    std::string name = temp_name(source);
    if (take(name)) {
      temp.name = std::move(name);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// The named form: an exclusive creation under a fresh name.
Status create_named(Temporary& temp, platform::Random& source) {
  const int error = take_fresh_name(temp, source, [&](const std::string& name) {
    temp.file = Fd(::openat(temp.dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return temp.file.ok();
  });
  if (error != 0) return fail(no_temp);
  return {};
}

// Gives the unnamed file a fresh name beside the target: 0, or the error of the link. The link goes
// through the descriptor's entry in /proc, which needs no privilege; without /proc the bare descriptor is
// linked, which only a process with CAP_DAC_READ_SEARCH may do.
int link_unnamed(Temporary& temp, platform::Random& source) {
  const std::string self = "/proc/self/fd/" + std::to_string(temp.file.get());
  return take_fresh_name(temp, source, [&](const std::string& name) {
    if (::linkat(AT_FDCWD, self.c_str(), temp.dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    return errno == ENOENT && ::linkat(temp.file.get(), "", temp.dir, name.c_str(), AT_EMPTY_PATH) == 0;
  });
}

// The errors of a link that cannot be made here at all (no /proc and no privilege), as opposed to a
// directory that takes no new name.
bool unlinkable(int error) { return error == ENOENT || error == EPERM; }

// Restricts, fills and syncs the temporary file.
Status fill(Temporary& temp, std::string_view bytes, mode_t mode) {
  if (!step("chmod") || ::fchmod(temp.file.get(), mode & 0777) != 0) return temp.abandon(messages::io_error);
  if (!step("write") || !write_all(temp.file.get(), bytes)) return temp.abandon(messages::io_error);
  if (!step("sync") || !sync(temp.file.get())) return temp.abandon(messages::io_error);
  return {};
}

}  // namespace

void remove_stale_temporaries(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (temporary_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  if (names.empty()) return;

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const uid_t self = ::geteuid();
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == self && stale(st, now)) ::unlinkat(dir, name.c_str(), 0);
  }
}


Result<Content> read(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Content{};
    return fail(messages::io_error);
  }
  if (auto refused = refusal(st)) return fail(*refused);

  // The entry may be swapped between the check and the open: the open follows no link and does not wait
  // for a writer on a FIFO, and the checks are repeated on what was actually opened.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return Content{};
    if (errno == ELOOP) return fail(not_regular);
    return fail(messages::io_error);
  }
  if (::fstat(fd.get(), &st) != 0) return fail(messages::io_error);
  if (auto refused = refusal(st)) return fail(*refused);

  auto data = read_bounded(fd.get(), static_cast<std::size_t>(st.st_size));
  if (!data) return fail(std::move(data.error()));
  return Content(std::move(*data));
}

Result<Content> read_followed(const fs::path& path, std::optional<std::size_t> limit) {
  // Judged before the open: opening a device can have effects of its own, and a FIFO has no end.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Content{};
    return fail(messages::io_error);
  }
  if (!S_ISREG(st.st_mode)) return fail(messages::io_error);
  // The entry may be swapped after the check: the open does not wait, and the check is repeated on
  // what was opened.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return Content{};
    return fail(messages::io_error);
  }
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(messages::io_error);
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (limit && size > *limit) return fail(too_large);
  try {
    auto data = read_bounded(fd.get(), size, limit.value_or(std::numeric_limits<std::size_t>::max() - 1));
    if (!data) return fail(std::move(data.error()));
    return Content(std::move(*data));
  } catch (const std::bad_alloc&) {
    return fail(messages::io_error);  // without a limit, a file larger than memory
  } catch (const std::length_error&) {
    return fail(messages::io_error);
  }
}

std::string digest(const Content& content) {
  return content ? text::sha256_hex("file:", *content) : text::sha256_hex("missing");
}

std::string digest(std::string_view bytes) { return text::sha256_hex("file:", bytes); }

Status private_dir(const fs::path& dir) {
  // "data/" would make lstat follow a link named "data"; the check below must see the entry itself.
  const fs::path path = without_trailing_separators(dir);
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(messages::io_error);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(messages::io_error);
  if (!S_ISDIR(st.st_mode)) return fail(not_directory);
  if (::chmod(path.c_str(), 0700) != 0) return fail(messages::io_error);
  return {};
}

namespace {

Status write_atomically(const fs::path& target, std::string_view bytes, mode_t mode, const platform::Random& names,
                        const RenameCheck& check) {
  if (!target.has_relative_path() || !target.has_filename()) return fail(messages::invalid_path);
  fs::path parent = target.parent_path();
  if (!parent.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail(no_temp);
    parent = cwd / parent;
  }
  // Every later step goes through this descriptor, so the temporary file and the rename stay in the
  // same directory even if the path changes meanwhile. O_PATH needs no read permission on the directory.
  Fd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return fail(no_temp);
  remove_stale_temporaries(dir.get());
  if (!step("create")) return fail(no_temp);

  // The new content goes to a file without a name, which vanishes with the process if it dies; it gets
  // a name only just before the rename. Where unnamed files cannot be made or linked, the named form.
  platform::Random source = names;
  Temporary temp{dir.get()};
  bool unnamed = false;
  if (step("unnamed")) {
    temp.file = Fd(::openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!temp.file.ok() && !unnamed_unsupported(errno)) return fail(no_temp);
    unnamed = temp.file.ok();
  }
  if (!unnamed) {
    if (auto created = create_named(temp, source); !created) return created;
  }
  if (auto filled = fill(temp, bytes, mode); !filled) return filled;
  if (unnamed) {
    if (!step("link")) return temp.abandon(no_temp);
    if (const int error = link_unnamed(temp, source); error != 0) {
      if (!unlinkable(error)) return temp.abandon(no_temp);
      temp.file.reset();
      if (auto created = create_named(temp, source); !created) return created;
      if (auto filled = fill(temp, bytes, mode); !filled) return filled;
    }
  }
  // The last look at the target: everything slow (the content, the sync) is done, only the rename is left.
  if (check) {
    if (auto still = check(); !still) return temp.abandon(still.error());
  }
  if (!step("rename") ||
      ::renameat(dir.get(), temp.name.c_str(), dir.get(), target.filename().c_str()) != 0) {
    return temp.abandon(rename_failed);
  }
  temp.file.reset();

  // The new content is in place once the rename succeeded; syncing the directory only makes the rename
  // itself durable sooner. A failure here must not be reported as a failed write: the caller would take
  // the target for untouched while it already holds the new bytes.
  if (step("sync-dir")) {
    Fd listing(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.ok()) sync(listing.get());
  }
  return {};
}

}  // namespace

Status atomic_write(const fs::path& target, std::string_view bytes, mode_t mode, const RenameCheck& check) {
  return write_atomically(target, bytes, mode, platform::system_random(), check);
}

Status atomic_write(const fs::path& target, std::string_view bytes, mode_t mode, const platform::Random& names) {
  return write_atomically(target, bytes, mode, names, nullptr);
}

Status check_unchanged(const fs::path& file, std::string_view revision) {
  auto now = read(file);
  if (!now) return fail(std::move(now.error()));
  if (digest(*now) != revision) return fail(messages::file_changed);
  return {};
}

bool temporary_name(std::string_view name) {
  if (name.size() != temp_prefix.size() + 6 || !name.starts_with(temp_prefix)) return false;
  return std::all_of(name.begin() + temp_prefix.size(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

void remove_stale_temporaries(const fs::path& dir) {
  Fd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.ok()) remove_stale_temporaries(folder.get());
}

bool stale(const struct stat& st, const struct timespec& now) {
  return st.st_mtim.tv_sec + stale_after_seconds < now.tv_sec ||
         (st.st_mtim.tv_sec + stale_after_seconds == now.tv_sec && st.st_mtim.tv_nsec < now.tv_nsec);
}

void set_write_hook_for_testing(WriteHook hook) { write_hook.store(hook); }

}  // namespace velkaris::config
