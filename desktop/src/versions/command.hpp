#pragma once
// The one runner of outside programs: a child with its standard input on the null device, each output
// read through a capped pipe or sent to the null device, an optional variable on top of the inherited
// environment, one deadline and a cancel. The call blocks; callers run it on a worker thread and may
// give it up through a CancelToken. Detection, the Claude Code probe, the Claude Desktop check and the
// official login all run their children through here.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace velkaris::versions {

inline constexpr std::string_view run_failed = "无法读取版本。";
inline constexpr std::string_view run_timed_out = "读取版本超时。";

// Most bytes of standard output a version or help probe accepts.
inline constexpr std::size_t output_cap = 131'072;

// The deadline of every version and help probe.
inline constexpr std::chrono::seconds probe_deadline{4};

// Lets the owner of a run give it up from any thread. Copies share one state; cancelling is
// permanent and wakes every run that watches the token.
class CancelToken {
 public:
  CancelToken();
  void cancel() const;
  bool cancelled() const;
  // A descriptor that becomes readable once cancelled (-1 if none could be made; runs then look at the
  // token at least every 100 milliseconds).
  int fd() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One child run.
struct Run {
  std::string program;  // a path, or a bare name (no "/") looked up in PATH
  std::vector<std::string> args;
  // One variable set on top of the application's environment (replacing an inherited one of that name).
  std::optional<std::pair<std::string, std::string>> env;
  bool capture_output = true;  // standard output read; else the null device
  bool capture_error = false;  // standard error read; else the null device
  std::chrono::milliseconds deadline = probe_deadline;
  std::size_t output_cap = versions::output_cap;  // most bytes of each read output; more fails the run
  const CancelToken* cancel = nullptr;
  // Once the child ended by itself, what it started keeps running (a login may leave a browser or a
  // helper behind); otherwise whatever is left of its process group is killed at the end.
  bool keep_group = false;
};

enum class Ended {
  exited,       // the child ended by itself and every read output closed
  cancelled,    // the token fired (also before anything started)
  timed_out,    // the deadline passed first
  failed,       // an output broke, passed its cap, or the runner itself failed
  not_started,  // the child could not be started
};

struct Outcome {
  Ended ended = Ended::failed;
  bool success = false;  // exited with code 0
  std::string out;       // what was read of standard output
  std::string err;       // what was read of standard error
};

// Runs the child until it has ended and its read outputs have closed, the deadline passes or the run
// is cancelled (the cancel is looked at first at every wake-up). The child runs in a process group of
// its own with default signal handling and no descriptor but the standard three; it is reaped before
// this returns, and on every outcome but its own end (and then too unless keep_group) it is killed
// first, with its process group, so no process of the run survives it.
Outcome run(const Run& run);

// Runs `program` (a path, or a bare name looked up in PATH) with `args` and returns its whole standard
// output, unchanged, once the child has ended with exit code 0. Fails with run_failed when the child
// cannot start, prints more than output_cap bytes, ends otherwise than with 0, prints invalid UTF-8,
// or the run is cancelled; with run_timed_out when reading and waiting together pass `deadline`.
// Standard error goes to the null device; the child's process group is killed at the end.
Result<std::string> command_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds deadline, const CancelToken* cancel = nullptr);

// command_with_timeout with probe_deadline.
Result<std::string> command(std::string_view program, const std::vector<std::string>& args,
                            const CancelToken* cancel = nullptr);

}  // namespace velkaris::versions
