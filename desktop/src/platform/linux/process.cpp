#include "platform/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace velkaris::platform {

Result<std::filesystem::path> own_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty() || !path.is_absolute()) return fail("The application's own executable could not be found.");
  return path;
}

std::vector<std::string> restart_arguments(std::span<const std::string> args, std::string_view scheme) {
  auto is_link = [scheme](std::string_view arg) {
    if (arg.size() <= scheme.size() || arg[scheme.size()] != ':') return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      const char c = arg[i] >= 'A' && arg[i] <= 'Z' ? static_cast<char>(arg[i] - 'A' + 'a') : arg[i];
      if (c != scheme[i]) return false;
    }
    return true;
  };
  std::vector<std::string> kept;
  for (const std::string& arg : args) {
    if (!is_link(arg)) kept.push_back(arg);
  }
  return kept;
}

Status replace_process(const std::filesystem::path& executable, std::span<const std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  std::string program = executable.string();
  argv.push_back(program.data());
  std::vector<std::string> copies(args.begin(), args.end());
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Only the output streams: flushing every stream (fflush(nullptr)) would also wait for the lock of
  // standard input, which a thread blocked reading it holds until the input ends.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(program.c_str(), argv.data());
  return fail("The application could not be started again: " + std::string(std::strerror(errno)) + ".");
}

}  // namespace velkaris::platform
