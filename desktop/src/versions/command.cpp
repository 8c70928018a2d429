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

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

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

// A started child in a process group of its own. finish() reaps the child; unless told to keep the
// group, it first kills what is left of the group. Until the reaping the unreaped child keeps the
// group id reserved, so the kill cannot reach anyone else.
class Child {
 public:
  // The pidfd lets the wait sleep until the child ends; without one the wait polls.
  explicit Child(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { finish(false); }

  int pidfd() const { return pidfd_.get(); }

  // Whether the child has ended (without reaping it); `success` tells whether with code 0. False on error.
  bool ended(bool& done, bool& success) const {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      if (errno != EINTR) return false;
    }
    done = info.si_pid == pid_;
    success = done && info.si_code == CLD_EXITED && info.si_status == 0;
    return true;
  }

  void finish(bool keep_group) {
    if (pid_ <= 0) return;
    if (!keep_group) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);  // in case the child left its group
    }
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
  Fd pidfd_;
};

// A pipe whose ends are both above the standard three (so the child's file actions cannot clobber them).
bool make_pipe(Fd& read_end, Fd& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  for (int& fd : ends) {
    if (fd <= 2) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      fd = moved;
    }
  }
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return ends[0] >= 0 && ends[1] >= 0;
}

// The application's environment with `variable` set (replacing an inherited value of that name).
std::vector<std::string> child_environment(const std::pair<std::string, std::string>& variable) {
  std::vector<std::string> out;
  const std::string prefix = variable.first + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) out.emplace_back(*entry);
  }
  out.push_back(prefix + variable.second);
  return out;
}

// Starts the child with standard input from the null device and its outputs on `out` and `err` (-1: the
// null device), no other descriptor, default signal handling, an empty signal mask and a process group
// of its own. Returns its pid, or -1.
pid_t spawn(const Run& run, int out, int err) {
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
  const auto output = [&](int fd, int target) {
    return fd >= 0 ? posix_spawn_file_actions_adddup2(&actions, fd, target)
                   : posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  };
  const bool prepared =
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      output(out, STDOUT_FILENO) == 0 && output(err, STDERR_FILENO) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawnattr_setpgroup(&attr, 0) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
      posix_spawnattr_setsigdefault(&attr, &all) == 0;

  pid_t pid = -1;
  if (prepared) {
    std::vector<std::string> argv_owned{run.program};
    argv_owned.insert(argv_owned.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_owned;
    std::vector<char*> envp;
    if (run.env) {
      env_owned = child_environment(*run.env);
      for (auto& entry : env_owned) envp.push_back(entry.data());
      envp.push_back(nullptr);
    }
    char* const* env = run.env ? envp.data() : environ;
    // A bare name is looked up in PATH, as the shell would; a name with a "/" is used as it is.
    const bool bare = run.program.find('/') == std::string::npos;
    const int rc = bare ? posix_spawnp(&pid, run.program.c_str(), &actions, &attr, argv.data(), env)
                        : posix_spawn(&pid, run.program.c_str(), &actions, &attr, argv.data(), env);
    if (rc != 0) pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Reads what is there; closes `fd` at the end of the stream, and also on an error or past `cap`, which
// set `failed`.
void drain(Fd& fd, std::string& into, std::size_t cap, bool& failed) {
  std::array<char, 65'536> chunk;
  const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n > 0 && into.size() + static_cast<std::size_t>(n) <= cap) {
    into.append(chunk.data(), static_cast<std::size_t>(n));
    return;
  }
  failed = n != 0;
  fd.reset();
}

// The wait of one run: until the child ended and both read outputs closed, the deadline, the cancel or a
// failure. The child is still unreaped when this returns.
Outcome wait_for(const Run& run, const Child& child, std::array<Fd, 2>& readers) {
  const auto until = Clock::now() + run.deadline;
  Outcome result;
  std::array<std::string*, 2> outputs{&result.out, &result.err};
  bool exited = false;
  while (true) {
    if (run.cancel != nullptr && run.cancel->cancelled()) {
      result.ended = Ended::cancelled;
      return result;
    }
    if (!exited && !child.ended(exited, result.success)) return result;  // failed
    if (exited && !readers[0].ok() && !readers[1].ok()) {
      result.ended = Ended::exited;
      return result;
    }
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) {
      result.ended = Ended::timed_out;
      return result;
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int pidfd = exited ? -1 : child.pidfd();
    if (!exited && pidfd < 0 && ms > 10) ms = 10;  // no pidfd: look at the child again soon
    const int cancel_fd = run.cancel != nullptr ? run.cancel->fd() : -1;
    if (run.cancel != nullptr && cancel_fd < 0 && ms > 100) ms = 100;  // no cancel descriptor: look again soon
    std::array<pollfd, 4> fds{pollfd{cancel_fd, POLLIN, 0}, pollfd{pidfd, POLLIN, 0},
                              pollfd{readers[0].get(), POLLIN, 0}, pollfd{readers[1].get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), static_cast<int>(ms)) < 0 && errno != EINTR) return result;
    bool failed = false;
    for (std::size_t i = 0; i < 2; ++i) {
      if (readers[i].ok() && fds[i + 2].revents != 0) drain(readers[i], *outputs[i], run.output_cap, failed);
    }
    if (failed) return result;
  }
}

}  // namespace

Outcome run(const Run& run) {
  if (run.cancel != nullptr && run.cancel->cancelled()) return Outcome{Ended::cancelled};
  std::array<Fd, 2> readers, writers;
  for (std::size_t i = 0; i < 2; ++i) {
    const bool wanted = i == 0 ? run.capture_output : run.capture_error;
    if (wanted && !make_pipe(readers[i], writers[i])) return Outcome{Ended::failed};
  }
  const pid_t pid = spawn(run, writers[0].get(), writers[1].get());
  writers[0].reset();
  writers[1].reset();
  if (pid < 0) return Outcome{Ended::not_started};
  Child child(pid);
  Outcome result = wait_for(run, child, readers);
  readers[0].reset();
  readers[1].reset();
  child.finish(run.keep_group && result.ended == Ended::exited);
  return result;
}

Result<std::string> command_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds deadline, const CancelToken* cancel) {
  Outcome outcome = run(Run{.program = std::string(program), .args = args, .deadline = deadline, .cancel = cancel});
  if (outcome.ended == Ended::timed_out) return fail(std::string(run_timed_out));
  if (outcome.ended != Ended::exited || !outcome.success || !text::valid_utf8(outcome.out)) {
    return fail(std::string(run_failed));
  }
  return std::move(outcome.out);
}

Result<std::string> command(std::string_view program, const std::vector<std::string>& args,
                            const CancelToken* cancel) {
  return command_with_timeout(program, args, probe_deadline, cancel);
}

}  // namespace velkaris::versions
