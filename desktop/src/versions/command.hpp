#pragma once
// The one runner of outside programs that describe installed tools: a child with its standard input
// and error on the null device, its standard output read through a capped pipe, under one deadline.
// The call blocks; callers run it on a worker thread and may give it up through a CancelToken.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velkaris::versions {

inline constexpr std::string_view run_failed = "无法读取版本。";
inline constexpr std::string_view run_timed_out = "读取版本超时。";

// Most bytes of standard output a run accepts.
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
  // A descriptor that becomes readable once cancelled (-1 if none could be made; runs then notice
  // the cancel at their deadline at the latest).
  int fd() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs `program` (a path, or a bare name looked up in PATH) with `args` and returns its whole standard
// output, unchanged, once the child has ended with exit code 0. Fails with run_failed when the child
// cannot start, prints more than output_cap bytes, ends otherwise than with 0, prints invalid UTF-8,
// or the run is cancelled; with run_timed_out when reading and waiting together pass `deadline`.
// The child runs in a process group of its own; when the run ends, by any path, whatever is left of
// that group is killed (SIGKILL) and the child is reaped, so no process of the run survives it.
Result<std::string> command_with_timeout(std::string_view program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds deadline, const CancelToken* cancel = nullptr);

// command_with_timeout with probe_deadline.
Result<std::string> command(std::string_view program, const std::vector<std::string>& args,
                            const CancelToken* cancel = nullptr);

}  // namespace velkaris::versions
