// Codex's own account login run as a child (cancellable, with a long deadline) and the login-status
// query (the file beside the configuration, then the tool's own answer).

#include <errno.h>

#include "base/unique_fd.hpp"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <system_error>

#include "config/files.hpp"
#include "config/validators.hpp"
#include "app/commands.hpp"
#include "base/locked.hpp"
#include "official_auth/official_auth.hpp"
#include "base/text.hpp"
#include "versions/detect.hpp"

extern char** environ;

namespace velkaris::app::commands {

using json::Json;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view login_busy = "Codex 登录正在进行。";
constexpr std::string_view no_login_runtime = "找不到支持登录的 Codex。请在官方桌面版登录后返回 Velkaris。";
constexpr std::string_view start_failed = "无法启动 Codex 登录。请在官方桌面版登录后返回 Velkaris。";
constexpr std::string_view not_completed = "Codex 登录未完成。请重试，或在官方桌面版登录后返回 Velkaris。";
constexpr std::string_view login_timed_out = "等待 Codex 登录超时，请重试。";

constexpr std::chrono::seconds login_deadline{600};
constexpr std::chrono::seconds status_deadline{8};
// Most bytes kept of each status output; a tool that prints more is treated as a failed run.
constexpr std::size_t status_output_cap = 1'048'576;

using Fd = UniqueFd;

enum class Ended { exited, cancelled, timed_out, failed };

struct RunResult {
  Ended ended = Ended::failed;
  bool success = false;  // exited with code 0
  std::string out;
  std::string err;
};

// A started login child in a process group of its own. Dropping it reaps the child; unless the child
// ended by itself (see leave_group), it first kills the child and what else runs in its group. Until the
// reaping the unreaped child keeps the group id reserved, so the kill reaches no one else.
class LoginChild {
 public:
  explicit LoginChild(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  LoginChild(const LoginChild&) = delete;
  LoginChild& operator=(const LoginChild&) = delete;
  ~LoginChild() {
    if (!leave_group_) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
    }
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // The child ended by itself, successfully or not: what it started stays (a login may leave a browser
  // or a helper running). Only a cancel, the deadline or a failure of the runner kills the group.
  void leave_group() { leave_group_ = true; }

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
  int pidfd() const { return pidfd_.get(); }

 private:
  pid_t pid_;
  Fd pidfd_;
  bool leave_group_ = false;
};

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

// Starts the command with standard input from the null device and its outputs on `out` and `err`
// (-1: the null device), nothing else open, default signal handling and a process group of its own.
// The pid, or -1.
pid_t start(const official_auth::LoginCommand& command, int out, int err) {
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
    std::vector<std::string> argv_owned{command.program.string()};
    argv_owned.insert(argv_owned.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_owned = child_environment(command.env);
    std::vector<char*> argv, envp;
    for (auto& arg : argv_owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : env_owned) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The runtime is a path found by detection; it is never looked up in PATH.
    if (posix_spawn(&pid, argv_owned.front().c_str(), &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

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

// Reads what is there; closes `fd` at the end of the stream, and also on an error or past the cap,
// which set `failed`.
void drain(Fd& fd, std::string& into, bool& failed) {
  std::array<char, 65'536> chunk;
  const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n > 0 && into.size() + static_cast<std::size_t>(n) <= status_output_cap) {
    into.append(chunk.data(), static_cast<std::size_t>(n));
    return;
  }
  failed = n != 0;
  fd.reset();
}

// Runs `command` until it has ended (and, when `capture`, both its outputs have closed), `deadline`
// passes or `cancel` fires; the cancel is looked at first at every wake-up. The child is reaped before
// this returns; on every outcome but its own end it is killed first, with its process group. nullopt
// when it could not be started.
std::optional<RunResult> run(const official_auth::LoginCommand& command, bool capture,
                             std::chrono::milliseconds deadline, const versions::CancelToken* cancel) {
  std::array<Fd, 2> readers, writers;
  if (capture && (!make_pipe(readers[0], writers[0]) || !make_pipe(readers[1], writers[1]))) return std::nullopt;
  const pid_t pid = start(command, writers[0].get(), writers[1].get());
  writers[0].reset();
  writers[1].reset();
  if (pid < 0) return std::nullopt;
  LoginChild child(pid);
  const auto until = Clock::now() + deadline;

  RunResult result;
  std::array<std::string*, 2> outputs{&result.out, &result.err};
  bool exited = false;
  while (true) {
    if (cancel != nullptr && cancel->cancelled()) {
      result.ended = Ended::cancelled;
      return result;
    }
    bool failed = false;
    if (!exited && !child.ended(exited, result.success)) return result;  // failed
    if (exited && readers[0].get() < 0 && readers[1].get() < 0) {
      result.ended = Ended::exited;
      child.leave_group();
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
    if (cancel != nullptr && cancel->fd() < 0 && ms > 100) ms = 100;  // no cancel descriptor: look again soon
    std::array<pollfd, 4> fds{pollfd{cancel != nullptr ? cancel->fd() : -1, POLLIN, 0}, pollfd{pidfd, POLLIN, 0},
                              pollfd{readers[0].get(), POLLIN, 0}, pollfd{readers[1].get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), static_cast<int>(ms)) < 0 && errno != EINTR) return result;
    for (std::size_t i = 0; i < 2; ++i) {
      if (readers[i].get() >= 0 && fds[i + 2].revents != 0) drain(readers[i], *outputs[i], failed);
    }
    if (failed) return result;
  }
}

// The login proper: the runtime search and the child, both giving way to a cancel. True when the
// child succeeded, false when cancelled, else one message.
Result<bool> login(const fs::path& config_path, const versions::CancelToken& cancel) {
  auto runtime = versions::login_runtime({}, &cancel);
  if (cancel.cancelled()) return false;
  if (!runtime) return fail(std::string(no_login_runtime));

  const fs::path dir = config_path.parent_path();
  if (dir.empty()) return fail(std::string(official_auth::no_config_dir));
  std::error_code ec;
  if ([[maybe_unused]] const auto found = fs::status(dir, ec); ec) {
    if (auto made = config::private_dir(dir); !made) return fail(std::move(made.error()));
  }
  auto command = official_auth::login_command(*runtime, config_path);
  if (!command) return fail(std::move(command.error()));

  const auto outcome = run(*command, false, login_deadline, &cancel);
  if (!outcome) return fail(std::string(start_failed));
  switch (outcome->ended) {
    case Ended::cancelled: return false;
    case Ended::timed_out: return fail(std::string(login_timed_out));
    case Ended::exited:
      if (outcome->success) return true;
      [[fallthrough]];
    case Ended::failed: break;
  }
  return fail(std::string(not_completed));
}

// "chatgpt", "apiKey" or "missing" from "auth.json" alone.
std::string_view file_status(const fs::path& config_path) {
  const auto doc = official_auth::read_auth(config_path);
  if (!doc) return "missing";
  const auto mode = doc->is_object() ? doc->find("auth_mode") : doc->end();
  if (mode != doc->end() && mode->is_string()) {
    const auto& text = mode->get_ref<const std::string&>();
    if (text == "chatgptAuthTokens" || text == "chatgpt") {
      return official_auth::has_official_credentials(*doc) ? "chatgpt" : "missing";
    }
    return text == "apikey" ? "apiKey" : "missing";
  }
  const auto key = doc->is_object() ? doc->find("OPENAI_API_KEY") : doc->end();
  if (key != doc->end() && key->is_string() &&
      !config::trim_unicode_space(key->get_ref<const std::string&>()).empty()) {
    return "apiKey";
  }
  return official_auth::has_official_credentials(*doc) ? "chatgpt" : "missing";
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The status the first recognised line of the tool's output gives (standard error first), or none.
std::optional<std::string_view> output_status(const RunResult& run) {
  for (const std::string* output : {&run.err, &run.out}) {
    const std::string decoded = text::lossy_utf8(*output);
    std::string_view rest = decoded;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = config::trim_unicode_space(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (run.success && line == "Logged in using ChatGPT") return "chatgpt";
      if (ascii_iequals(line, "Not logged in")) return "missing";
      if (line.starts_with("API key configured") || line.starts_with("Logged in using an API key")) return "apiKey";
      if (line.starts_with("Logged in using ")) return "missing";
    }
  }
  return std::nullopt;
}

// The tool's own answer to "login status", when it gives a recognised one within the deadline.
std::optional<std::string_view> cli_status(const fs::path& runtime, const fs::path& config_path) {
  auto command = official_auth::login_command(runtime, config_path);
  if (!command) return std::nullopt;
  command->args.emplace_back("status");
  const auto outcome = run(*command, true, status_deadline, nullptr);
  if (!outcome || outcome->ended != Ended::exited) return std::nullopt;
  return output_status(*outcome);
}

// The Codex store's revision, read under its lock.
Result<config::Revision> saved_revision(AppState& state) {
  auto store = lock(state.codex);
  if (!store) return std::unexpected(store.error());
  return (*store)->revision();
}

// The answer when the Codex file still has the revision `saved`, else the check's message.
Result<Json> unless_changed(AppState& state, const config::Revision& saved, Result<Json> answer) {
  auto store = lock(state.codex);
  if (!store) return std::unexpected(store.error());
  if (auto same = (*store)->check_revision(saved); !same) return std::unexpected(same.error());
  return answer;
}

}  // namespace

Result<Json> login_official(Context& context, const Args&) {
  auto saved = saved_revision(context.state);
  if (!saved) return std::unexpected(saved.error());

  versions::CancelToken cancel;
  {
    auto handle = lock(context.state.login);
    if (!handle) return std::unexpected(handle.error());
    if (**handle) return fail(std::string(login_busy));
    **handle = cancel;  // copies share one state: the handle's copy cancels this one
  }
  auto outcome = login(saved->file, cancel);
  {
    auto handle = lock(context.state.login);
    if (!handle) return std::unexpected(handle.error());
    handle.value()->reset();
  }
  Result<Json> answer = outcome ? Result<Json>(Json(*outcome)) : std::unexpected(std::move(outcome.error()));
  return unless_changed(context.state, *saved, std::move(answer));
}

Result<Json> official_login_status(Context& context, const Args&) {
  auto saved = saved_revision(context.state);
  if (!saved) return std::unexpected(saved.error());

  std::string_view status = file_status(saved->file);
  const auto runtime = versions::login_runtime();
  if (runtime) {
    if (const auto told = cli_status(*runtime, saved->file)) status = *told;
  }
  return unless_changed(context.state, *saved, Json{{"status", status}, {"canLogin", runtime.has_value()}});
}

}  // namespace velkaris::app::commands
