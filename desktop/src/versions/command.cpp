#include "versions/command.hpp"

#include "base/unique_fd.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "base/text.hpp"

extern char** environ;

namespace velkaris::versions {

struct CancelToken::State {
  std::atomic<bool> flag{false};
  int fd = -1;
  State() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  state_->flag.store(true);
  if (state_->fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(state_->fd, &one, sizeof one);
  }
}

bool CancelToken::cancelled() const { return state_->flag.load(); }

int CancelToken::fd() const { return state_->fd; }

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: stands still while the machine sleeps

using Fd = UniqueFd;

// A started child. Whatever path leaves the run, finish() kills what is left of the child's process
// group and reaps the child; the group id stays reserved until then, because the unreaped child
// still holds it, so the kill cannot reach anyone else.
class Child {
 public:
  // The pidfd lets the wait sleep until the child ends; without one the wait polls.
  explicit Child(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { finish(); }

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }

  void finish() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // in case the child left its group
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
  Fd pidfd_;
};

enum class Wake { ready, timed_out, cancelled, failed };

// Waits until `fd` is readable (fd -1: only sleeps briefly), the deadline passes or the run is cancelled.
Wake wait_for(int fd, Clock::time_point deadline, const CancelToken* cancel) {
  while (true) {
    if (cancel && cancel->cancelled()) return Wake::cancelled;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Wake::timed_out;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (fd < 0 && ms > 10) ms = 10;
    std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{cancel ? cancel->fd() : -1, POLLIN, 0}};
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(ms));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wake::failed;
    }
    if (fd < 0) return Wake::ready;
    if (fds[0].revents != 0) return Wake::ready;
  }
}

// Moves a descriptor above the standard three, so the child's file actions cannot clobber it.
bool above_stdio(int& fd) {
  if (fd > 2) return true;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  fd = moved;
  return moved >= 0;
}

// Starts the child with stdin and stderr on /dev/null, stdout on `out`, no other descriptor, default
// signal handling, an empty signal mask and a process group of its own. Returns its pid, or -1.
pid_t spawn(std::string_view program, const std::vector<std::string>& args, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  const bool prepared =
      posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawnattr_setpgroup(&attr, 0) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
      posix_spawnattr_setsigdefault(&attr, &all) == 0;

  pid_t pid = -1;
  if (prepared) {
    std::string path(program);
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(path);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A bare name is looked up in PATH, as the shell would; a name with a "/" is used as it is.
    const bool bare = path.find('/') == std::string::npos;
    const int rc = bare ? posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), environ)
                        : posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    if (rc != 0) pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

enum class Read { done, failed, timed_out };

// Reads standard output to its end, at most output_cap + 1 bytes.
Read read_all(int fd, std::string& out, Clock::time_point deadline, const CancelToken* cancel) {
  std::array<char, 65'536> chunk;
  while (out.size() <= output_cap) {
    switch (wait_for(fd, deadline, cancel)) {
      case Wake::ready: break;
      case Wake::timed_out: return Read::timed_out;
      case Wake::cancelled:
      case Wake::failed: return Read::failed;
    }
    const std::size_t want = std::min(chunk.size(), output_cap + 1 - out.size());
    const ssize_t n = ::read(fd, chunk.data(), want);
    if (n == 0) return Read::done;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Read::failed;
    }
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return Read::failed;  // over the cap
}

// Waits until the child has ended, without reaping it (finish() does). Sets `success` to whether it
// exited with code 0.
Read wait_exit(const Child& child, bool& success, Clock::time_point deadline, const CancelToken* cancel) {
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      return Read::failed;
    }
    if (info.si_pid == child.pid()) {
      success = info.si_code == CLD_EXITED && info.si_status == 0;
      return Read::done;
    }
    switch (wait_for(child.pidfd(), deadline, cancel)) {
      case Wake::ready: break;
      case Wake::timed_out: return Read::timed_out;
      case Wake::cancelled:
      case Wake::failed: return Read::failed;
    }
  }
}

}  // namespace

Result<std::string> command_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds timeout, const CancelToken* cancel) {
  const auto failed = [] { return fail(std::string(run_failed)); };
  if (cancel && cancel->cancelled()) return failed();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return failed();
  const bool read_moved = above_stdio(ends[0]);
  const bool write_moved = above_stdio(ends[1]);
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  if (!read_moved || !write_moved) return failed();

  const pid_t pid = spawn(program, args, write_end.get());
  write_end.reset();
  if (pid < 0) return failed();
  Child child(pid);
  const auto deadline = Clock::now() + timeout;

  std::string out;
  const Read read = read_all(read_end.get(), out, deadline, cancel);
  read_end.reset();
  if (read == Read::timed_out) return fail(std::string(run_timed_out));
  if (read == Read::failed) return failed();

  bool success = false;
  const Read waited = wait_exit(child, success, deadline, cancel);
  child.finish();
  if (waited == Read::timed_out) return fail(std::string(run_timed_out));
  if (waited == Read::failed || !success || !text::valid_utf8(out)) return failed();
  return out;
}

Result<std::string> command(std::string_view program, const std::vector<std::string>& args,
                            const CancelToken* cancel) {
  return command_with_timeout(program, args, probe_deadline, cancel);
}

}  // namespace velkaris::versions
