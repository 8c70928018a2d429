#include "config/write_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "base/messages.hpp"
#include "base/text.hpp"
#include "config/files.hpp"

namespace velkaris::config {

namespace {

// Short enough that a waiting writer follows the first one at once, long enough not to spin.
constexpr std::chrono::milliseconds poll_interval{10};

}  // namespace

fs::path lock_folder(const fs::path& data_dir) { return data_dir / "locks"; }

Result<WriteLock> lock_for_write(const fs::path& locks, const fs::path& target, std::chrono::milliseconds patience) {
  if (auto made = private_dir(locks); !made) return fail(std::move(made.error()));
  // One name per target path; the path's text is hashed, so any path gives a plain file name.
  const fs::path file = locks / (text::sha256_hex(target.native()) + ".lock");
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) return fail(messages::io_error);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(messages::io_error);

  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(messages::io_error);
    if (std::chrono::steady_clock::now() >= deadline) return fail(messages::file_changed);
    std::this_thread::sleep_for(poll_interval);
  }
  return WriteLock(std::move(fd));
}

}  // namespace velkaris::config
