#pragma once
// Shared helpers of the test suites: a fresh temporary folder per test, file helpers, scoped
// environment variables, and the locations of fixtures and built tools.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkaris::testing {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& child) const { return path_ / child; }

 private:
  fs::path path_;
};

// Writes `bytes` to `path` (parents created), with `mode`.
void write_file(const fs::path& path, std::string_view bytes, mode_t mode = 0644);

// The whole file; fails the test when it cannot be read.
std::string read_file(const fs::path& path);

// The permission bits of `path` (links not followed).
mode_t mode_of(const fs::path& path);

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// One model entry of a Codex model catalog as compact JSON, carrying every key Codex needs to read the
// catalog; `members` (further members, each with its leading comma) is added at its end.
std::string codex_model(std::string_view slug, std::string_view members = "");

// desktop/tests/fixtures (the tests' data, the TOML conformance cases among them) and .build/bin.
fs::path fixtures();
fs::path bin_dir();

}  // namespace velkaris::testing
