#pragma once
// One writer at a time for each file this application writes, across all of its processes (the window,
// the harness, a second copy): an advisory lock (flock) on a lock file of its own, in the folder "locks"
// of the data folder, named after the target's path. A command holds it from its last revision check
// through the rename, so a second process can no longer check an old revision, wait, and then overwrite
// a write that landed meanwhile: it checks after the first one is done, and sees the change.
//
// Other programs do not take the lock; against them the revision check just before the rename is the
// defence (config::RenameCheck).

#include <chrono>
#include <filesystem>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace velkaris::config {

// How long a writer waits for another of this application's writers to finish with the same file.
inline constexpr std::chrono::milliseconds write_lock_patience{5000};

// The held lock; released when it goes.
class WriteLock {
 public:
  explicit WriteLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// The folder of lock files in the data folder `data_dir`.
std::filesystem::path lock_folder(const std::filesystem::path& data_dir);

// Takes the lock for writes to `target` in `locks` (made owner-only when missing). Waits at most
// `patience` for another holder: then "配置文件已发生变化，请重新操作。", as the other writer will have
// changed the file. A lock folder or file that cannot be made or opened gives
// "无法读写文件，请检查目录和权限。". Lock files stay: removing one would let two writers hold locks on
// two different files of the same name.
Result<WriteLock> lock_for_write(const std::filesystem::path& locks, const std::filesystem::path& target,
                                 std::chrono::milliseconds patience = write_lock_patience);

}  // namespace velkaris::config
