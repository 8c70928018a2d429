// Kills a plan's application at every step of every file write and checks what a crash can leave.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

  // Every temporary file of the atomic write left anywhere below the folder.
  std::vector<fs::path> temporaries() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      if (entry.path().filename().string().starts_with(".velkaris-")) found.push_back(entry.path());
    }
    return found;
  }
};

TEST(Crash, AKilledApplyLeavesEachFileOldOrNewAndOnlyTheOpenTemporary) {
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
  ASSERT_EQ(total, 5u * 6u);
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

    // Only a write stopped after its temporary was created and before its rename leaves that temporary.
    const std::string& step = names[k - 1];
    const bool open = step == "chmod" || step == "write" || step == "sync" || step == "rename";
    const auto left = s.temporaries();
    ASSERT_EQ(left.size(), open ? 1u : 0u);
    if (open) {
      const std::size_t write = (k - 1) / 6;  // 0 and 1: the backup folder; then beside the configuration
      const fs::path where = left[0].parent_path();
      EXPECT_EQ(write < 2 ? where.parent_path() : where, write < 2 ? s.base / "data" / "backups" : s.codex);
    }
    // Whatever the backup folder holds, the history still lists and only lists complete backups.
    auto listed = list_backups(s.store);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_LE(listed->size(), 1u);
  }
}

}  // namespace
}  // namespace velkaris::codex
