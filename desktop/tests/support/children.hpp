#pragma once
// Helpers of the suites that run child programs: fake programs written as shell scripts, and the
// check that a run left no process behind. The suite process becomes a child subreaper, so every
// process orphaned by a run is re-parented to it and shows up here.

#include <errno.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/result.hpp"
#include "support/support.hpp"

namespace velkaris::testing {

// A run's answer as a comparable, readable text: "text …" or "message …".
inline std::string shown(const Result<std::string>& result) {
  return result ? "text \"" + *result + "\"" : "message \"" + result.error() + "\"";
}

// Writes an executable "#!/bin/sh" script with `body` at `path`.
inline std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
  return path;
}

// Makes this process the reaper of the processes its children orphan.
inline void adopt_orphans() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

// Waits until this process has no child left at all, collecting orphans as they end; fails when
// one is still alive after a generous bound. (How each one ended is not checked: a member of a
// pipeline may finish on its own, or of a broken pipe, just before the run kills its group.)
// Returns the pids collected.
inline std::vector<pid_t> expect_no_process_left() {
  std::vector<pid_t> collected;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == ECHILD) return collected;
    if (pid > 0) {
      collected.push_back(pid);
      continue;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "a process of the run is still alive";
      return collected;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace velkaris::testing
