#pragma once
// This process's own executable, and starting it again in place of this process (the restart after an
// update).

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velkaris::platform {

// The running executable's path with every link resolved. Read it at start: once an update has been
// installed over it, the system names the old file as deleted. A short message when it cannot be read.
Result<std::filesystem::path> own_executable();

// Whether `arg` is a configuration link of `scheme` ("velkaris:…", the scheme compared without case).
bool is_link(std::string_view arg, std::string_view scheme);

// The arguments after argv[0], copied; then the bytes of each argument `hide` picks are overwritten with
// zeros where the system keeps them, so that this process's command line as anyone reads it
// (/proc/PID/cmdline, ps) no longer shows them. Call it first in main, before anything else reads argv,
// and use the copies from then on.
std::vector<std::string> take_arguments(int argc, char** argv, const std::function<bool(std::string_view)>& hide);

// The arguments a restart passes on: `args` (without argv[0]) minus the configuration links of
// `scheme`, so a link is never taken twice.
std::vector<std::string> restart_arguments(std::span<const std::string> args, std::string_view scheme);

// Replaces this process by `executable` started with `args` (argv[0] is the executable's path, the
// environment is kept, output buffers are flushed first). Returns only when that fails, with the
// system's reason in one sentence. Any thread; the other threads end with the process image.
Status replace_process(const std::filesystem::path& executable, std::span<const std::string> args);

}  // namespace velkaris::platform
