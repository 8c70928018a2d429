#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include "base/messages.hpp"
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/files.hpp"
#include "app/setup.hpp"
#include "support/homes.hpp"
#include "support/support.hpp"

namespace velkaris::app {
namespace {

using testing::Homes;
using testing::mode_of;
using testing::write_file;
namespace fs = std::filesystem;

std::string error_of(const Result<std::unique_ptr<AppState>>& state) { return state ? "" : state.error(); }

TEST(Setup, DefaultHomesThatDoNotExistYet) {
  Homes homes;
  auto state = build_state({});
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*lock((*state)->codex))->path, homes.codex / "config.toml");
  EXPECT_EQ((*lock((*state)->codex))->root, homes.velkaris());
  EXPECT_EQ((*lock((*state)->claude))->default_path, homes.claude / "settings.json");
  EXPECT_EQ((*lock((*state)->claude))->backup_root, homes.velkaris() / "claude-backups");
  EXPECT_EQ((*state)->desktop_dir, homes.velkaris() / "claude-desktop");
  EXPECT_FALSE(fs::exists(homes.codex));
  EXPECT_FALSE(fs::exists(homes.claude));
  EXPECT_FALSE(fs::exists((*state)->desktop_dir));
  for (const char* dir : {"", "cache", "backups", "claude-backups"}) {
    EXPECT_EQ(mode_of(homes.velkaris() / dir), 0700u) << dir;
  }
}

// Sets the times of `path` (not followed) `seconds` into the past.
void age(const fs::path& path, time_t seconds) {
  const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(Setup, SweepsWhatKilledWritesLeftInEveryFolderItWrites) {
  Homes homes;
  const fs::path data = homes.velkaris();
  const std::string id = "0b7c6f1e-2d3a-4b5c-8d9e-0f1a2b3c4d5e";
  const std::vector<fs::path> stale = {
      homes.codex / ".velkaris-Ab3dE9",
      homes.claude / ".velkaris-Ab3dE9",
      data / ".velkaris-Ab3dE9",
      data / "cache" / ".velkaris-Ab3dE9",
      data / "claude-desktop" / "backups" / ".velkaris-Ab3dE9",
      homes.app_support / "Claude" / ".velkaris-Ab3dE9",
      homes.app_support / "Claude-3p" / "configLibrary" / ".velkaris-Ab3dE9",
      data / "backups" / (".velkaris-" + id) / "config.toml",
      data / "claude-backups" / (".velkaris-" + id) / "settings.json",
      data / "claude-backups" / id / "settings.json",
  };
  // The user's own look-alikes, and a temporary young enough to be a write in progress, stay.
  const std::vector<fs::path> kept = {
      homes.codex / ".velkaris-abc",
      homes.codex / "velkaris-Ab3dE9",
      homes.claude / ".velkaris-Ab3dE9.json",
      data / "backups" / (".velkaris-" + id + "x") / "config.toml",
      data / "claude-backups" / "1c8d7a2f-3e4b-4c6d-9e0f-1a2b3c4d5e6f" / "notes.txt",
  };
  const fs::path young = homes.codex / ".velkaris-Yy8Xx7";
  // A staging folder goes whatever its age: no backup is being written while setup runs.
  const fs::path young_staging = data / "claude-backups" / ".velkaris-2d9e8b3a-4f5c-4d7e-8f1a-2b3c4d5e6f70";
  fs::create_directories(young_staging);
  write_file(young_staging / "settings.json", "sk-abcdefghijklmnop", 0600);
  for (const auto& list : {stale, kept}) {
    for (const fs::path& file : list) {
      fs::create_directories(file.parent_path());
      write_file(file, "sk-abcdefghijklmnop", 0600);
    }
  }
  write_file(young, "sk-abcdefghijklmnop", 0600);
  for (const auto& list : {stale, kept}) {
    for (const fs::path& file : list) {
      age(file, 61);
      age(file.parent_path(), 61);
    }
  }

  auto state = build_state({});
  ASSERT_TRUE(state) << state.error();
  for (const fs::path& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_FALSE(fs::exists(data / "backups" / (".velkaris-" + id)));
  EXPECT_FALSE(fs::exists(young_staging));
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(young));
}

TEST(Setup, HomesReachedThroughALinkAreCanonical) {
  Homes homes;
  fs::create_directories(homes.root / "real" / "codex-home");
  fs::create_directory_symlink(homes.root / "real", homes.root / "via");
  homes.set("CODEX_HOME", (homes.root / "via" / "codex-home").string());
  homes.set("CLAUDE_CONFIG_DIR", (homes.root / "via" / "a" / "b").string());
  auto state = build_state({});
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*lock((*state)->codex))->default_path, homes.root / "real" / "codex-home" / "config.toml");
  EXPECT_EQ((*lock((*state)->claude))->default_path, homes.root / "real" / "a" / "b" / "settings.json");
  EXPECT_FALSE(fs::exists(homes.root / "real" / "a"));
}

TEST(Setup, Refusals) {
  struct Case {
    std::string name;
    std::string variable;
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {"empty Codex home", "CODEX_HOME", "", "CODEX_HOME 必须使用绝对路径。"},
      {"relative Codex home", "CODEX_HOME", "work/.codex", "CODEX_HOME 必须使用绝对路径。"},
      {"empty Claude directory", "CLAUDE_CONFIG_DIR", "", "Claude 配置目录必须使用绝对路径。"},
      {"relative Claude directory", "CLAUDE_CONFIG_DIR", "claude", "Claude 配置目录必须使用绝对路径。"},
  };
  for (const Case& c : cases) {
    Homes homes;
    homes.set(c.variable, c.value);
    EXPECT_EQ(error_of(build_state({})), c.expected) << c.name;
  }
}

TEST(Setup, DataFolderThatCannotBeMade) {
  Homes homes;
  write_file(homes.data, "a file where the data folder's parent should be");
  EXPECT_EQ(error_of(build_state({})), messages::io_error);
}

TEST(ResolveDefault, NearestExistingAncestor) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directory(root / "real");
  fs::create_directory_symlink(root / "real", root / "link");
  EXPECT_EQ(*resolve_default(root / "link" / "x" / "y" / "f.toml", "bad", "io"), root / "real" / "x" / "y" / "f.toml");
  EXPECT_EQ(*resolve_default(root / "link" / "f.toml", "bad", "io"), root / "real" / "f.toml");
  EXPECT_EQ(resolve_default(root / "x" / ".." / "f.toml", "bad", "io").error(), "bad");
  EXPECT_EQ(resolve_default(root / "real" / "..", "bad", "io").error(), "bad");
  EXPECT_EQ(resolve_default("f.toml", "bad", "io").error(), "bad");
  // A dangling link counts as a missing folder.
  fs::create_directory_symlink(root / "gone", root / "dangling");
  EXPECT_EQ(*resolve_default(root / "dangling" / "f.toml", "bad", "io"), root / "dangling" / "f.toml");
}

}  // namespace
}  // namespace velkaris::app
