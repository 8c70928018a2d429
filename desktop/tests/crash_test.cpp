// Kills a plan's application at every step of every file write and checks what a crash can leave.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "codex/apply.hpp"
#include "codex/backups.hpp"
#include "codex/store.hpp"
#include "config/document.hpp"
#include "support/support.hpp"

namespace velkaris::codex {
using namespace config;
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view old_text = "model = \"old\"\n";
constexpr std::string_view new_text = "model = \"new\"\n[model_providers.custom]\nbase_url = \"https://gw.example/v1\"\n";

// The steps atomic_write has been through in this process, and the one to die before (0: none).
std::vector<std::string> steps;
std::size_t die_at = 0;
bool record_or_die(std::string_view step) {
  steps.emplace_back(step);
  if (steps.size() == die_at) ::raise(SIGKILL);
  return true;
}

struct Scene {
  TempDir dir;
  fs::path base = fs::canonical(dir.path());
  fs::path codex = base / ".codex";
  fs::path file = codex / "config.toml";
  fs::path catalog = codex / "models_cache_qor.json";
  fs::path companion = codex / "models_cache_qor.previous.json";
  Store store{base / "data", file};

  Scene() {
    write_file(file, old_text, 0600);
    write_file(companion, "companion-old", 0600);
    store.plans.emplace("p", Plan{file, std::string(old_text), config::document(std::string(new_text)).value(), store.clock.uptime(), nullptr,
                                  CatalogFiles{catalog, "catalog-new", "companion-new"}, std::nullopt});
  }

  fs::path backups = base / "data" / "backups";

  // Every temporary file of the atomic write left anywhere below the folder.
  std::vector<fs::path> temporaries() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      if (entry.is_regular_file() && temporary_name(entry.path().filename().string())) found.push_back(entry.path());
    }
    return found;
  }

  // The folders of the backup root: backups under their own names, and staging folders.
  std::vector<fs::path> folders(bool staging) const {
    std::vector<fs::path> found;
    if (!fs::exists(backups)) return found;
    for (const auto& entry : fs::directory_iterator(backups)) {
      if (entry.path().filename().string().starts_with(".velkaris-") == staging) found.push_back(entry.path());
    }
    return found;
  }
};

// Sets a file's times `seconds` into the past.
void age(const fs::path& path, time_t seconds) {
  const time_t then = ::time(nullptr) - seconds;
  const timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(Crash, AKilledApplyLeavesEachFileOldOrNewAndATemporaryOnlyBeforeARename) {
  // A full run names the steps: the backup's two files, the companion, the catalog, the configuration.
  std::size_t total = 0;
  std::vector<std::string> names;
  {
    Scene s;
    set_write_hook_for_testing(record_or_die);
    ASSERT_TRUE(codex::apply(s.store, "p", true));
    set_write_hook_for_testing(nullptr);
    names = steps;
    total = steps.size();
  }
  ASSERT_EQ(total, 5u * 8u);
  // The configuration's rename is the last step but one.
  ASSERT_EQ(names[total - 2], "rename");
  ASSERT_EQ(names[total - 1], "sync-dir");

  for (std::size_t k = 1; k <= total; ++k) {
    SCOPED_TRACE("killed before step " + std::to_string(k) + " (" + names[k - 1] + ")");
    Scene s;
    const pid_t pid = ::fork();
    if (pid == 0) {
      steps.clear();
      die_at = k;
      set_write_hook_for_testing(record_or_die);
      (void)codex::apply(s.store, "p", true);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The configuration is new exactly once its rename happened, and never anything in between.
    EXPECT_EQ(read_file(s.file), k < total ? old_text : new_text);
    const std::string companion = read_file(s.companion);
    EXPECT_TRUE(companion == "companion-old" || companion == "companion-new") << companion;
    if (fs::exists(s.catalog)) {
      EXPECT_EQ(read_file(s.catalog), "catalog-new");
    }

    // The temporary has a name only between its link and its rename: a write stopped anywhere else
    // leaves nothing behind.
    const std::string& step = names[k - 1];
    const bool named = step == "rename";
    const std::size_t write = (k - 1) / 8;  // 0 and 1: the backup's two files; then beside the configuration
    const auto left = s.temporaries();
    ASSERT_EQ(left.size(), named ? 1u : 0u);

    // The backup is written in a staging folder and takes its own name only once whole: a backup folder
    // under its name always holds its record, and a staging folder is left only by a kill before that.
    const bool committed = write >= 2;
    EXPECT_EQ(s.folders(true).size(), committed ? 0u : 1u);
    ASSERT_EQ(s.folders(false).size(), committed ? 1u : 0u);
    if (committed) {
      EXPECT_TRUE(fs::exists(s.folders(false)[0] / "metadata.json"));
    }
    auto listed = list_backups(s.store);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), committed ? 1u : 0u);

    if (named && committed) {
      // Beside the configuration: the next write in that folder takes it away once a minute old.
      EXPECT_EQ(left[0].parent_path(), s.codex);
      age(left[0], 61);
      ASSERT_TRUE(atomic_write(s.codex / "next", "x", 0600));
      EXPECT_TRUE(s.temporaries().empty());
      fs::remove(s.codex / "next");
    }
    if (!committed) {
      // The next backup sweeps the staging folder, with the key-bearing bytes in it, at once: its writer
      // is gone, as the backup root's lock shows.
      ASSERT_TRUE(snapshot(s.store, s.file, std::string(old_text), std::string(new_text), "configure", std::nullopt));
      EXPECT_TRUE(s.folders(true).empty());
      EXPECT_TRUE(s.temporaries().empty());
      EXPECT_EQ(s.folders(false).size(), 1u);
    }
  }
}

// Whether a file holds one whole version of the large write below: `size` bytes of one letter.
bool whole(const fs::path& path, std::size_t size) {
  const auto bytes = config::read(path);
  if (!bytes || !*bytes) return false;
  const std::string& text = **bytes;
  return text.size() == size && text.find_first_not_of(text.front()) == std::string::npos;
}

TEST(Crash, AKillAtAnyMomentOfALargeWriteLeavesNoPartialTemporary) {
  TempDir dir;
  const fs::path target = dir / "config.toml";
  constexpr std::size_t size = max_file_size;  // the most a configuration may hold
  const std::string versions[2] = {std::string(size, 'a'), std::string(size, 'b')};
  write_file(target, versions[1], 0600);

  // One write's duration sets the range of the kill moments, so that they fall anywhere in a write.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(atomic_write(target, versions[0], 0600));
  const auto one = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 moments(20261216);
  std::uniform_int_distribution<long> pick(0, std::max<long>(2 * one.count(), 1000));

  constexpr int rounds = 30;
  int named_rounds = 0;  // rounds whose kill left a named temporary
  std::size_t left = 0;  // temporaries in the folder
  for (int round = 0; round < rounds; ++round) {
    const long moment = pick(moments);
    SCOPED_TRACE("killed " + std::to_string(moment) + " us after the writes began");
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(started[0]);
      const char go = 0;
      (void)!::write(started[1], &go, 1);
      for (std::size_t i = 0;; ++i) (void)atomic_write(target, versions[i % 2], 0600);
    }
    ::close(started[1]);
    char go = 0;
    const bool began = ::read(started[0], &go, 1) == 1;
    ::close(started[0]);
    if (began) std::this_thread::sleep_for(std::chrono::microseconds(moment));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(began);

    EXPECT_TRUE(whole(target, size));
    // Only a kill between a link and its rename, two calls apart, can leave a name, and then to a whole
    // synced file; a kill while the bytes go out or are synced leaves nothing.
    std::size_t now_left = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path() == target) continue;
      ++now_left;
      EXPECT_TRUE(entry.path().filename().string().starts_with(".velkaris-")) << entry.path();
      EXPECT_TRUE(whole(entry.path(), size)) << entry.path();
    }
    if (now_left > left) ++named_rounds;
    left = now_left;
  }
  // The named window is a sliver of each write: a kill rarely finds it, while a temporary that had its
  // name from the start would be left by nearly every kill.
  EXPECT_LE(named_rounds, rounds / 5);

  // Whatever a kill left is taken away by the next write once it is more than a minute old.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path() != target) age(entry.path(), 61);
  }
  ASSERT_TRUE(atomic_write(target, "done", 0600));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace velkaris::codex
