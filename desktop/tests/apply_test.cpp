/*
 * Runs codex::apply on real files in a temporary folder and checks what it leaves on disk: the
 * configuration, its side files, the backups and the pending plans. Each test writes the starting
 * files, puts a plan into the store and applies it by id. Failures and outside edits are staged
 * through a write hook that sees the named steps of a write ("write", "sync", "rename",
 * "sync-dir") as they happen. The clock is a plain field, so a plan ages without waiting. The step
 * numbers in the tests depend on the order of writes, and on whether a backup is asked for.
 */
#include <gtest/gtest.h>

#include <functional>

#include "codex/apply.hpp"
#include "codex/backups.hpp"
#include "codex/store.hpp"
#include "config/document.hpp"
#include "support/support.hpp"

namespace velkaris::codex {
using namespace config;
namespace {

using namespace std::chrono;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view old_text = "model = \"old\" # mine\n";
constexpr std::string_view new_text = "model = \"new\" # mine\n";

// The write hook forwards to this, so a test can fail or disturb one chosen step of one chosen write.
std::function<bool(std::string_view)> on_step;
// True lets the step go on and false makes it fail; with no function set, all steps go on.
bool forward(std::string_view step) { return !on_step || on_step(step); }

// Fails the steps named `step` whose running number (counted per name, from 1) is in `numbers`.
std::function<bool(std::string_view)> fail_at(std::string step, std::vector<int> numbers) {
  // Shared, because std::function may copy the lambda and the copies must go on with one count.
  auto seen = std::make_shared<int>(0);
  return [=](std::string_view name) {
    if (name != step) return true;
    return std::find(numbers.begin(), numbers.end(), ++*seen) == numbers.end();
  };
}

class ApplyTest : public ::testing::Test {
 protected:
  // The base is made canonical so that paths compare equal even where the temporary folder is
  // reached through a link.
  ApplyTest()
      : base(fs::canonical(dir.path())),
        codex(base / "home" / ".codex"),
        file(codex / "config.toml"),
        catalog(codex / "models_cache_qor.json"),
        companion(codex / "models_cache_qor.previous.json"),
        native(codex / "config.native.previous.json"),
        store(base / "data", file) {
    fs::create_directories(codex);
    store.clock.uptime = [this] { return uptime; };
    set_write_hook_for_testing(forward);
  }
  // on_step outlives the test and often captures its locals by reference, so it must be cleared
  // before the next test writes anything.
  ~ApplyTest() override {
    set_write_hook_for_testing(nullptr);
    on_step = nullptr;
  }

  // Prepares a plan from the file as it is now, the way the prepare operations leave one.
  std::string plan(bool side_files = false) {
    // Takes the file's present content as the state apply later compares with, so a test must
    // write the starting file before calling this and make its outside edit afterwards.
    Plan p{file, *read(file), config::document(std::string(new_text)).value(), uptime, json::Json{{"id", "t"}}, std::nullopt, std::nullopt};
    if (side_files) {
      p.catalog = CatalogFiles{catalog, "catalog-new", "companion-new"};
      p.native = NativeFile{native, "native-new"};
    }
    // Leaves one pending plan, which lets the loops below reuse the same id.
    store.plans.clear();
    store.plans.emplace("plan-1", std::move(p));
    return "plan-1";
  }

  // Counts the entries in the backups folder; a folder that cannot be opened, such as one not made
  // yet, counts as 0.
  std::size_t backups() const {
    std::error_code ec;
    const auto it = fs::directory_iterator(base / "data" / "backups", ec);
    return ec ? 0 : static_cast<std::size_t>(std::distance(it, fs::directory_iterator()));
  }

  // Members are initialised in this order: the folder must exist before its path is resolved, and
  // the paths before the store that takes them.
  TempDir dir;
  fs::path base, codex, file, catalog, companion, native;
  Store store;
  nanoseconds uptime = hours(5);
};

TEST_F(ApplyTest, WritesThePlanAfterABackupAndOnlyOnce) {
  // Starts at 0644 so the two modes can be told apart: the written file ends at 0600, while the
  // backup records the mode found before.
  write_file(file, old_text, 0644);
  const std::string id = plan();
  auto applied = codex::apply(store, id, true);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(read_file(file), new_text);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ((*applied)["file"], file.string());
  auto backup = load_backup(base / "data", (*applied)["backupId"].get<std::string>());
  ASSERT_TRUE(backup) << backup.error();
  EXPECT_EQ(backup->content, Content(std::string(old_text)));
  EXPECT_EQ(backup->metadata.kind, "configure");
  EXPECT_EQ(backup->metadata.mode, 0644u);
  EXPECT_EQ(backup->metadata.after_hash, digest(std::string(new_text)));
  EXPECT_EQ(backup->metadata.template_metadata, json::Json({{"id", "t"}}));

  // A used plan is gone from the store, so its id gets the same answer as one that was never made.
  EXPECT_EQ(codex::apply(store, id, true).error(), "配置预览已过期，请重新操作。");
  EXPECT_EQ(codex::apply(store, "never-made", true).error(), "配置预览已过期，请重新操作。");
}

TEST_F(ApplyTest, WithoutBackupTheResultHasNoBackupId) {
  write_file(file, old_text);
  auto applied = codex::apply(store, plan(), false);
  ASSERT_TRUE(applied) << applied.error();
  // Compares the whole text, so an empty or null "backupId" would fail as well.
  EXPECT_EQ(json::dump(*applied), R"({"file":")" + file.string() + R"("})");
  EXPECT_EQ(backups(), 0u);
}

TEST_F(ApplyTest, PlansAgeInWholeSecondsOnTheUptimeClock) {
  struct Case {
    nanoseconds age;
    bool applies;
  };
  // The limit is 600 whole seconds: 600.9 s counts as 600 and still applies, 601 s does not.
  for (const Case c : {Case{seconds(600) + milliseconds(900), true}, Case{seconds(601), false}}) {
    write_file(file, old_text);
    const std::string id = plan();
    uptime += c.age;
    auto applied = codex::apply(store, id, true);
    EXPECT_EQ(applied ? "applied" : applied.error(), c.applies ? "applied" : "配置文件已发生变化，请重新操作。");
    // The plan is used up by a refusal too, so an expired one cannot be tried again.
    EXPECT_TRUE(store.plans.empty());
  }
}

TEST_F(ApplyTest, RefusesAPlanThatWouldNotReadBackBeforeWriting) {
  // A plan's document edited past the nesting the parser accepts (a value below an empty table that
  // already sits at the limit) is refused before the folder, a backup or any file is made.
  std::string header = "[k1";
  // Names one table fewer than the limit: with a limit of 4 the header would be [k1.k2.k3]. The
  // loop further down walks the same keys to the innermost table, where "v" becomes the level too
  // many.
  for (std::size_t i = 2; i < toml::max_depth; ++i) header += ".k" + std::to_string(i);
  header += "]\n";
  // With the folder gone beforehand, the check below shows that the refusal came before apply
  // would have made it.
  fs::remove_all(codex);
  const std::string id = plan(true);
  Plan& pending = store.plans.at(id);
  pending.after = config::document(header).value();
  toml::Item* deepest = &pending.after.root();
  for (std::size_t i = 1; i < toml::max_depth; ++i) deepest = deepest->get("k" + std::to_string(i));
  deepest->as_table()->insert("v", toml::Item(toml::integer(1)));

  EXPECT_EQ(codex::apply(store, id, true).error(), not_toml);
  EXPECT_FALSE(fs::exists(codex));
  EXPECT_EQ(backups(), 0u);
  EXPECT_TRUE(store.plans.empty());
}

TEST_F(ApplyTest, RefusesAFileChangedOrDeletedAfterThePlanBeforeWriting) {
  for (const bool remove : {false, true}) {
    write_file(file, old_text);
    const std::string id = plan(true);
    if (remove) fs::remove(file);
    else write_file(file, "model = \"old\" # minE\n");
    EXPECT_EQ(codex::apply(store, id, true).error(), "配置文件已发生变化，请重新操作。");
    EXPECT_EQ(backups(), 0u);
    EXPECT_FALSE(fs::exists(catalog));
    EXPECT_FALSE(fs::exists(native));
  }
}

TEST_F(ApplyTest, RefusesAFileChangedWhileTheBackupWasTaken) {
  write_file(file, old_text);
  const std::string id = plan();
  on_step = [&](std::string_view step) {
    // With a backup requested, the first "sync-dir" belongs to the backup, so the edit lands after
    // apply's first look at the file and before the configuration is written.
    if (step == "sync-dir") write_file(file, "edited meanwhile\n");
    return true;
  };
  EXPECT_EQ(codex::apply(store, id, true).error(), "配置文件已发生变化，请重新操作。");
  EXPECT_EQ(read_file(file), "edited meanwhile\n");
  // The backup taken before the refusal stays.
  EXPECT_EQ(backups(), 1u);
}

TEST_F(ApplyTest, LooksAtTheFileOnceMoreJustBeforeItsRename) {
  // An edit made while the new content is synced (the sixth sync: the backup's two files, the three side
  // files, then the configuration) is found before the rename, and the side files go back.
  write_file(file, old_text);
  write_file(companion, "companion-old");
  const std::string id = plan(true);
  int syncs = 0;
  on_step = [&](std::string_view step) {
    if (step == "sync" && ++syncs == 6) write_file(file, "edited meanwhile\n");
    return true;
  };
  EXPECT_EQ(codex::apply(store, id, true).error(), "配置文件已发生变化，请重新操作。");
  EXPECT_EQ(read_file(file), "edited meanwhile\n");
  // The two ways of putting back: a side file that existed gets its old content again, and one
  // that did not is removed.
  EXPECT_EQ(read_file(companion), "companion-old");
  EXPECT_FALSE(fs::exists(catalog));
  EXPECT_FALSE(fs::exists(native));
  EXPECT_EQ(backups(), 1u);
}

TEST_F(ApplyTest, CreatesTheMissingDefaultCodexFolder) {
  // Removing the folder before planning makes the plan record a missing file, which the backup
  // then notes as not existing before.
  fs::remove(codex);
  const std::string id = plan();
  auto applied = codex::apply(store, id, true);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(mode_of(codex), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  auto backup = load_backup(base / "data", (*applied)["backupId"].get<std::string>());
  ASSERT_TRUE(backup) << backup.error();
  EXPECT_FALSE(backup->metadata.existed);
}

TEST_F(ApplyTest, WritesSideFilesFirstInTheirOrder) {
  write_file(file, old_text);
  const std::string id = plan(true);
  std::vector<std::string> done;  // after each rename: which files hold their new content
  on_step = [&](std::string_view step) {
    if (step != "sync-dir") return true;
    std::string now;
    const auto has = [](const fs::path& p, std::string_view bytes) { return fs::exists(p) && read_file(p) == bytes; };
    if (has(companion, "companion-new")) now += "C";
    if (has(catalog, "catalog-new")) now += "K";
    if (has(native, "native-new")) now += "N";
    if (has(file, new_text)) now += "T";
    done.push_back(now);
    return true;
  };
  // Without a backup, whose own folder syncs would add entries to the list, there is one entry per
  // file.
  ASSERT_TRUE(codex::apply(store, id, false));
  // The configuration comes last, so at no step is it in place while a side file still lacks its
  // new content.
  EXPECT_EQ(done, (std::vector<std::string>{"C", "CK", "CKN", "CKNT"}));
  EXPECT_EQ(mode_of(catalog), 0600u);
}

TEST_F(ApplyTest, PutsSideFilesBackWhenTheConfigurationWriteFails) {
  write_file(file, old_text);
  write_file(companion, "companion-old");
  const std::string id = plan(true);
  on_step = fail_at("rename", {4});  // companion, catalog, native, then the configuration file
  EXPECT_EQ(codex::apply(store, id, false).error(), "无法原子写入配置文件，已保留原文件。");
  EXPECT_EQ(read_file(file), old_text);
  EXPECT_EQ(read_file(companion), "companion-old");
  EXPECT_FALSE(fs::exists(catalog));
  EXPECT_FALSE(fs::exists(native));
}

TEST_F(ApplyTest, PutBackTriesEverySideFileAndReportsTheFirstFailure) {
  write_file(file, old_text);
  write_file(companion, "companion-old");
  write_file(catalog, "catalog-old");
  const std::string id = plan(true);
  // The configuration write fails at its rename, then the first put-back (the companion) at its write.
  auto renames = fail_at("rename", {4});
  // Writes 1 to 4 are the companion, catalog, native and configuration files, so the fifth is the
  // first put-back. The put-back's error is the one reported, not that of the failed configuration
  // write.
  auto writes = fail_at("write", {5});
  on_step = [&](std::string_view step) { return renames(step) && writes(step); };
  EXPECT_EQ(codex::apply(store, id, false).error(), "无法读写文件，请检查目录和权限。");
  EXPECT_EQ(read_file(companion), "companion-new");  // its put-back failed
  EXPECT_EQ(read_file(catalog), "catalog-old");      // tried after that failure all the same
  EXPECT_FALSE(fs::exists(native));
  EXPECT_EQ(read_file(file), old_text);
}

TEST_F(ApplyTest, ALinkedSideFileIsRefusedBeforeAnyWrite) {
  write_file(file, old_text);
  write_file(base / "elsewhere.json", "theirs");
  fs::create_symlink(base / "elsewhere.json", catalog);
  const std::string id = plan(true);
  EXPECT_EQ(codex::apply(store, id, true).error(), "配置必须是普通文件，不支持符号链接。");
  // The link is found only after the backup was taken, but before the companion, first in the
  // write order, is touched.
  EXPECT_EQ(backups(), 1u);
  EXPECT_EQ(read_file(file), old_text);
  EXPECT_FALSE(fs::exists(companion));
  EXPECT_EQ(read_file(base / "elsewhere.json"), "theirs");
}

TEST_F(ApplyTest, ReportsAFileThatDoesNotReadBackAsPlanned) {
  write_file(file, old_text);
  const std::string id = plan();
  on_step = [&](std::string_view step) {
    // Runs once the new content has been renamed into place, so apply's reading back finds other
    // bytes and reports an error although each write step succeeded.
    if (step == "sync-dir") write_file(file, "lost\n");
    return true;
  };
  EXPECT_EQ(codex::apply(store, id, false).error(), "写入后校验失败，请从备份还原。");
}

}  // namespace
}  // namespace velkaris::codex
