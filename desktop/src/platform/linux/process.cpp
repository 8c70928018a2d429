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

bool is_link(std::string_view arg, std::string_view scheme) {
  if (arg.size() <= scheme.size() || arg[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = arg[i] >= 'A' && arg[i] <= 'Z' ? static_cast<char>(arg[i] - 'A' + 'a') : arg[i];
    if (c != scheme[i]) return false;
  }
  return true;
}

std::vector<std::string> take_arguments(int argc, char** argv, const std::function<bool(std::string_view)>& hide) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
    // The kernel shows the bytes of the argument area as they are now: zeros read as nothing. The
    // terminating zero of the last argument stays, so the area is not taken for a rewritten title.
    if (hide(args.back())) explicit_bzero(argv[i], args.back().size());
  }
  return args;
}

std::vector<std::string> restart_arguments(std::span<const std::string> args, std::string_view scheme) {
  std::vector<std::string> kept;
  for (const std::string& arg : args) {
    if (!is_link(arg, scheme)) kept.push_back(arg);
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
