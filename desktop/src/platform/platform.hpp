#pragma once
// The platform layer: the services of the operating system whose form differs between macOS and Linux,
// behind one small interface with one real implementation per platform (linux/ here), so tests can
// replace it. This file holds the user's folders, the clocks, secure random bytes and the Trash; beside it
// are the installed desktop apps (apps.hpp), the outside programs that tell of them (programs.hpp) and
// this process's own executable and restart (process.hpp). It stands on base/ and settings/ only. What is
// POSIX on both (files and their sync in config/, child runs in versions/, the network over libcurl) is
// not behind it; nor is the application shell (the window, its page, dialogs and the opening of pages
// and files), the top module shell/, whose part the commands need is app/shell.hpp.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velkaris::platform {

namespace fs = std::filesystem;

// The platform the build runs on, as answered to the page: "macos" or "linux".
inline constexpr std::string_view name = VELKARIS_PLATFORM;

// The user's home directory: $HOME when set and absolute, else the password database's entry.
// Fails with "无法读写文件，请检查目录和权限。" when neither gives an absolute path.
Result<fs::path> home_dir();

// The user's data folder: $XDG_DATA_HOME when set and absolute, else ~/.local/share.
Result<fs::path> data_home();

// The system's own data folder "Velkaris" in data_home(). Not created here.
Result<fs::path> data_dir();

// The folder where other desktop applications keep their data ("Application Support" on macOS):
// $XDG_CONFIG_HOME when set and absolute, else ~/.config.
Result<fs::path> app_support_dir();

// Clocks, replaceable in tests.
struct Clock {
  // Monotonic time that does not advance while the machine sleeps (plans age on it).
  std::function<std::chrono::nanoseconds()> uptime;
  // Wall-clock time (backup records).
  std::function<std::chrono::system_clock::time_point()> now;
};
Clock system_clock();

// Secure random bytes from the operating system; replaceable in tests.
struct Random {
  std::function<void(std::span<std::byte>)> fill;
};
Random system_random();

// A random version-4 UUID in canonical lowercase text, drawn from `random`.
std::string uuid_v4(const Random& random);

// Moves the file or folder at `path`, with everything in it, to the user's Trash (the freedesktop Trash
// below $XDG_DATA_HOME, read once per process). Fails with "无法移至废纸篓。" and leaves the entry where
// it was when it cannot be moved.
Status move_to_trash(const fs::path& path);

}  // namespace velkaris::platform
