/*
 * Backs the test suites with temporary folders and environment changes that last as long as an
 * object, plus file and JSON helpers. Constructors make the change and destructors undo it, so a
 * test that returns early still cleans up. Failures surface differently: writing throws, reading
 * records a test failure and goes on, and a mode lookup returns a marker value.
 */
#include "support/support.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace velkaris::testing {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "velkaris-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so `pattern` holds the real folder name only after this
  // call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable again (tests restrict modes and make read-only folders).
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Runs before the iterator steps into the folder, which needs these rights. Links are skipped
    // because permissions would follow them to a target outside.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all,
                                                                     fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

// The mode is set after the stream closes, so 0444 still gets its content and the umask has no
// effect.
void write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  ::chmod(path.c_str(), mode);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// On failure all bits are set, which no masked result equals; a regular file's 0100644 gives 0644.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied, since changing the environment may invalidate getenv's pointer.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// Both arguments go in unescaped: `,"x":1` as `members` ends the entry with `[],"x":1}`.
std::string codex_model(std::string_view slug, std::string_view members) {
  return R"({"slug":")" + std::string(slug) + R"(","display_name":")" + std::string(slug) +
         R"(","description":"A gateway model.","default_reasoning_level":"medium",)"
         R"("supported_reasoning_levels":[{"effort":"low","description":"Fast"},{"effort":"medium","description":"Balanced"}],)"
         R"("shell_type":"shell_command","visibility":"list","supported_in_api":true,"priority":1,)"
         R"("base_instructions":"You are a coding agent.","supports_reasoning_summaries":true,)"
         R"("support_verbosity":false,"truncation_policy":{"mode":"tokens","limit":10000},)"
         R"("supports_parallel_tool_calls":true,"experimental_supported_tools":[])" +
         std::string(members) + "}";
}

fs::path fixtures() { return VELKARIS_FIXTURES; }
fs::path bin_dir() { return VELKARIS_BIN_DIR; }

}  // namespace velkaris::testing
