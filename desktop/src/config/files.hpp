#pragma once
// File safety: every file the system reads or writes on the user's behalf passes through here.
// None of these routines hold state or take a lock; callers serialise writes under their store's lock.

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include "base/messages.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "base/result.hpp"

namespace velkaris::config {

namespace fs = std::filesystem;

// Largest file the bounded read accepts.
inline constexpr std::size_t max_file_size = 2'097'152;


// Bytes of a file, or nullopt when nothing exists at the path.
using Content = std::optional<std::string>;

// Bounded read without links: regular files only, one link, at most max_file_size bytes.
// Absent when nothing exists at the path; a user message on every refusal or failure.
Result<Content> read(const fs::path& path);

// Read of a file that belongs to another program and may be reached through links (Codex's
// "auth.json"): symbolic links are followed and hard links accepted, but only a regular file is
// opened (a FIFO, a device or a directory is refused before any open, and the open never waits), and
// at most `limit` bytes are taken when a limit is given. Absent when nothing exists at the path; a
// user message on every refusal or failure.
Result<Content> read_followed(const fs::path& path, std::optional<std::size_t> limit);

// The revision text: lowercase hex SHA-256 of "file:" + bytes, or of "missing" when absent.
std::string digest(const Content& content);
std::string digest(std::string_view bytes);
// Without these a std::string or a literal would match both overloads above.
inline std::string digest(const std::string& bytes) { return digest(std::string_view(bytes)); }
inline std::string digest(const char* bytes) { return digest(std::string_view(bytes)); }

// Creates the directory with its parents; it must be a real directory; then restricts it to 0700.
Status private_dir(const fs::path& dir);

// Writes bytes to a temporary file beside the target, sets `mode & 0777`, syncs it, renames it over
// the target and syncs the directory. The temporary has no name while it is written (O_TMPFILE); it is
// linked as ".velkaris-XXXXXX" only just before the rename, so a process killed meanwhile leaves nothing
// behind. Where the file system has no unnamed files it is created under that name from the start.
// Before writing, such temporaries that a killed write left in the target's folder (regular files of this
// user, unchanged for more than a minute) are removed. On failure the target is untouched and no
// temporary file is left behind.
//
// `check`, when given, is made after the temporary is complete and synced, just before the rename: a
// failure abandons the write with the check's message and leaves the target untouched. Callers use it to
// see that the target still holds what they read, so another writer can slip in only between this check
// and the rename.
using RenameCheck = std::function<Status()>;
Status atomic_write(const fs::path& target, std::string_view bytes, mode_t mode, const RenameCheck& check = {});

// The same, drawing the temporary names from `names` (the system's secure source takes over from the
// fourth attempt on). Tests use it to make names collide.
Status atomic_write(const fs::path& target, std::string_view bytes, mode_t mode, const platform::Random& names);

// "配置文件已发生变化，请重新操作。" unless the file at `file` (read through the bounded read, whose
// messages pass through) has the revision `revision`.
Status check_unchanged(const fs::path& file, std::string_view revision);

// Whether `name` is one of the names atomic_write gives its temporaries: ".velkaris-" and six ASCII
// letters or digits.
bool temporary_name(std::string_view name);

// Removes the temporaries a killed write of this application left directly in `dir`: regular files
// under a temporary name, owned by this user and unchanged for more than a minute (a younger one may
// belong to a write in progress). Links, folders and every other name are never touched, nothing is
// followed, and whatever cannot be listed or removed stays. atomic_write does this in its target's
// folder before it writes; setup does it once in every folder the application writes.
void remove_stale_temporaries(const fs::path& dir);

// The same in the folder open at `dir`.
void remove_stale_temporaries(int dir);

// Whether the entry's last change (`st_mtim`) is more than a minute before `now` (CLOCK_REALTIME).
bool stale(const struct stat& st, const struct timespec& now);

// For tests only: called before each step of atomic_write ("create", "unnamed", "chmod", "write", "sync",
// "link", "rename", "sync-dir") with the step's name; returning false makes that step fail as if the system
// had refused it ("unnamed": as if the file system had no unnamed files, so the named form is taken; "link"
// comes only in the unnamed form). A crash test may also stop the process inside the hook. Null (the
// default) means no hook.
using WriteHook = bool (*)(std::string_view step);
void set_write_hook_for_testing(WriteHook hook);

// Maps the outcome of a file-system operation to the general file-system message.
template <class T>
Result<T> io(std::expected<T, std::error_code> outcome) {
  if (outcome) return std::move(*outcome);
  return fail(messages::io_error);
}
inline Status io(std::error_code ec) {
  if (ec) return fail(messages::io_error);
  return {};
}

}  // namespace velkaris::config
