/*
 * Exercises backups of the Claude settings file, from the record text kept with each one to
 * listing, previewing, loading, pruning and restoring. The record cases call plain functions; the
 * others share a fixture whose store works in a temporary folder with a stepped clock and a folder
 * for Trash. Usually a case writes the settings file, changes it through the store, and passes the
 * returned backup identifier to the call under test. The backup folder on disk is the shared
 * state, so cases damage it directly and then check what the store reports.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "claude/backups.hpp"
#include "claude/store.hpp"
#include "config/files.hpp"
#include "base/json.hpp"
#include "platform/platform.hpp"
#include "support/support.hpp"

namespace velkaris::claude {
namespace {

using json::Json;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view key_text = "sk-test-0123456789abcdef";
// The compact layout, the "/v1" suffix and the keys "theme" and "OTHER" all differ from what a
// preview shows, so returning these exact bytes proves that a backup holds the raw file.
const std::string gateway_file =
    R"({"theme":"dark","env":{"ANTHROPIC_BASE_URL":"https://gw.example/v1","ANTHROPIC_AUTH_TOKEN":"sk-test-0123456789abcdef",)"
    R"("ANTHROPIC_MODEL":"claude-main","OTHER":"x"}})";

// The failure message, or "" on success.
template <class R>
std::string error_of(const R& result) {
  return result ? std::string() : result.error();
}

// Fractions grow in groups of three digits: none, then 3, 6 or 9. So 120ms gives ".120" rather
// than ".12", and 1ns needs all nine digits.
TEST(ClaudeBackupRecord, CreatedTextUsesTheFewestFractionDigitsAndAnOffset) {
  const std::chrono::sys_days day = std::chrono::year{2026} / 3 / 4;
  const auto at = day + 5h + 6min + 7s;
  EXPECT_EQ(created_text(at), "2026-03-04T05:06:07+00:00");
  EXPECT_EQ(created_text(at + 120ms), "2026-03-04T05:06:07.120+00:00");
  EXPECT_EQ(created_text(at + 123456us), "2026-03-04T05:06:07.123456+00:00");
  EXPECT_EQ(created_text(at + 1ns), "2026-03-04T05:06:07.000000001+00:00");
}

TEST(ClaudeBackupRecord, ReadsObjectsAndArraysStrictly) {
  const Backup record{"0b1d7e5c-2f4a-4c8e-9d3b-5a6f7e8d9c0b", "/x/settings.json", "2026-01-01T00:00:00+00:00",
                      "configure", true, "abc"};
  const std::string text = record_text(record).value();
  EXPECT_EQ(text, R"({"id":"0b1d7e5c-2f4a-4c8e-9d3b-5a6f7e8d9c0b","file":"/x/settings.json",)"
                  R"("created":"2026-01-01T00:00:00+00:00","kind":"configure","existed":true,"hash":"abc"})");
  EXPECT_EQ(parse_record(text).value(), record);
  EXPECT_EQ(parse_record(R"(["0b1d7e5c-2f4a-4c8e-9d3b-5a6f7e8d9c0b","/x/settings.json",)"
                         R"("2026-01-01T00:00:00+00:00","configure",true,"abc"])")
                .value(),
            record);
  std::string extra = text;
  // Position 1 is just after the opening brace, so the text stays valid JSON. An unknown key is
  // ignored, unlike the faults below.
  extra.insert(1, R"("note":1,)");
  EXPECT_EQ(parse_record(extra).value(), record);
  // In order: "hash" is missing, "existed" is a string, "id" appears twice, and the array has five
  // values instead of six.
  for (const char* bad : {R"({"id":"a","file":"f","created":"c","kind":"k","existed":true})",
                          R"({"id":"a","file":"f","created":"c","kind":"k","existed":"yes","hash":"h"})",
                          R"({"id":"a","id":"a","file":"f","created":"c","kind":"k","existed":true,"hash":"h"})",
                          R"(["a","f","c","k",true])"}) {
    EXPECT_FALSE(parse_record(bad)) << bad;
  }
  Backup odd = record;
  // The byte 0xff never occurs in valid UTF-8, so this path cannot be written as JSON text and the
  // record is refused.
  odd.file = "/x/\xff/settings.json";
  EXPECT_EQ(record_text(odd).error(), "备份失败。");
}

// A store over a fresh folder whose clock advances one second per reading and whose Trash is a folder.
class ClaudeBackups : public ::testing::Test {
 protected:
  // canonical() resolves links in the temporary path first, so the only directory links a case
  // meets are those it makes itself. The settings directory is deliberately not created here.
  ClaudeBackups()
      : root(fs::canonical(tmp.path())), dir(root / "claude"), file(dir / "settings.json"),
        backups(root / "claude-backups"), store(backups, file) {
    fs::create_directories(backups);
    fs::create_directories(root / "trash");
    // ticks++ yields the old value, so the first reading is exactly 2026-01-01T00:00:00 and each
    // later one is a second on. Backups therefore sort by the order in which they were made.
    store.clock.now = [this] { return std::chrono::sys_days(std::chrono::year{2026} / 1 / 1) + ticks++ * 1s; };
    store.trash = [this](const fs::path& folder) -> Status {
      // Refusing before the rename leaves the backup folder where it was, which the pruning case
      // relies on.
      if (refuse_trash) return fail("refused");
      fs::rename(folder, root / "trash" / folder.filename());
      return {};
    };
  }

  // A configuration through the store; the identifier of its backup.
  std::string configure() {
    auto done = store.configure({"https://gw.example", std::string(key_text), "claude-main"}, {});
    EXPECT_TRUE(done) << error_of(done);
    return done ? (*done)["backupId"].get<std::string>() : std::string();
  }

  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    const Json entries = store.backup_list().value();
    for (const Json& entry : entries) ids.push_back(entry["id"].get<std::string>());
    return ids;
  }

  // Members are initialised in this order: tmp must exist before root, and the paths before the
  // store that is built from them.
  testing::TempDir tmp;
  fs::path root, dir, file, backups;
  Store store;
  int ticks = 0;
  bool refuse_trash = false;
};

TEST_F(ClaudeBackups, PreviewHidesTheTokenAndForeignKeys) {
  write_file(file, gateway_file);
  const std::string first = configure();
  const Json preview = store.backup_preview(first).value();
  EXPECT_EQ(json::dump(preview),
            json::dump(Json{{"id", first},
                            {"file", file.string()},
                            {"created", "2026-01-01T00:00:00+00:00"},
                            {"kind", "configure"},
                            {"existed", true},
                            {"baseUrl", "https://gw.example"},
                            {"model", "claude-main"},
                            {"keepOfficialLogin", false},
                            {"content", "{\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://gw.example\",\n"
                                        "    \"ANTHROPIC_MODEL\": \"claude-main\",\n"
                                        "    \"ANTHROPIC_AUTH_TOKEN\": \"（已隐藏）\"\n  }\n}\n"}}));

  // With the file gone, the next write backs up a missing file, so the preview has no content,
  // address or model to show.
  fs::remove(file);
  const std::string of_missing = store.write(file, std::nullopt, std::string("{}\n"), "configure").value()["backupId"];
  const Json empty = store.backup_preview(of_missing).value();
  EXPECT_TRUE(empty["content"].is_null());
  EXPECT_TRUE(empty["baseUrl"].is_null());
  EXPECT_TRUE(empty["model"].is_null());

  const Json entries = store.backup_list().value();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["id"], of_missing);  // newest first
  EXPECT_FALSE(entries[0].contains("content"));
}

TEST_F(ClaudeBackups, LoadRefusesEveryDamagedOrForeignBackup) {
  write_file(file, gateway_file);
  const std::string id = configure();
  const fs::path folder = backups / id;
  const std::string record = read_file(folder / "metadata.json");
  EXPECT_EQ(store.load(id).value().content, gateway_file);

  // Saves the backup, applies one kind of damage, and expects both the given message and an empty
  // list: a damaged backup is left out of the list without making it fail. The saved copy is then
  // put back and validated, so each call starts from an intact backup.
  const auto damage = [&](auto&& change, std::string_view message) {
    fs::copy(folder, root / "saved", fs::copy_options::recursive);
    change();
    EXPECT_EQ(error_of(store.validate_backup(id)), message);
    EXPECT_EQ(listed_ids(), std::vector<std::string>{});
    // If the folder is now a link, remove_all deletes the link and not its target, which is why
    // "elsewhere" has to be removed separately later.
    fs::remove_all(folder);
    fs::rename(root / "saved", folder);
    EXPECT_TRUE(store.validate_backup(id));
  };
  // Only the bare lowercase form is accepted as an identifier. A well-formed one that names no
  // backup gets a different message.
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(store.load(upper).error(), "备份编号无效。");
  EXPECT_EQ(store.load("{" + id + "}").error(), "备份编号无效。");
  EXPECT_EQ(store.load("0b1d7e5c-2f4a-4c8e-9d3b-5a6f7e8d9c0b").error(), "备份不存在。");

  damage([&] { write_file(folder / "settings.json", "{}"); }, "备份校验失败。");
  damage([&] { fs::remove(folder / "settings.json"); }, "备份内容丢失。");
  damage([&] { fs::remove(folder / "metadata.json"); }, "备份不存在。");
  damage([&] { write_file(folder / "metadata.json", "{"); }, "备份记录损坏。");
  damage([&] {
    std::string changed = record;
    // The JSON stays well formed; the record is refused because "switch" replaces its kind.
    changed.replace(changed.find("configure"), 9, "switch");
    write_file(folder / "metadata.json", changed);
  }, "备份记录损坏。");
  // The linked folder still holds the original bytes, so it is the link itself that is refused.
  damage([&] {
    fs::rename(folder, root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", folder);
  }, "备份目录无效。");
  fs::remove_all(root / "elsewhere");

  // "existed" false: a stray settings.json is never read, and the hash must be that of a missing file.
  fs::remove(file);
  const std::string of_missing = store.write(file, std::nullopt, std::string("{}\n"), "configure").value()["backupId"];
  write_file(backups / of_missing / "settings.json", "stray");
  EXPECT_FALSE(store.load(of_missing).value().content);
}

// Ten configured and two older backups make 12. The next configuration makes 13, so three go: both
// old ones and the first configured one.
TEST_F(ClaudeBackups, PruneKeepsTheNewBackupAndTheNineNewestOthers) {
  std::vector<std::string> made;
  write_file(file, "{}");
  for (int i = 0; i < 10; ++i) made.push_back(configure());
  // Two older backups copied in by hand, and a damaged folder beside them.
  for (int i = 0; i < 2; ++i) {
    const std::string id = platform::uuid_v4(platform::system_random());
    // A record with "existed" false carries the digest of absent content and needs no
    // settings.json beside it.
    Backup record{id, file.string(), "2025-01-0" + std::to_string(i + 1) + "T00:00:00+00:00", "configure", false,
                  config::digest(config::Content())};
    write_file(backups / id / "metadata.json", record_text(record).value());
    // Inserting at index 0 and then 1 keeps the vector oldest first, so reading it backwards gives
    // the order of the list.
    made.insert(made.begin() + i, id);
  }
  write_file(backups / "not-a-backup" / "metadata.json", "{}");
  ASSERT_EQ(store.backup_list().value().size(), 12u);

  const std::string newest = configure();
  const std::vector<std::string> left = listed_ids();
  ASSERT_EQ(left.size(), 10u);
  EXPECT_EQ(left[0], newest);
  EXPECT_EQ(std::vector<std::string>(left.begin() + 1, left.end()),
            std::vector<std::string>(made.rbegin(), made.rbegin() + 9));
  EXPECT_TRUE(fs::exists(backups / "not-a-backup"));
  EXPECT_TRUE(fs::exists(root / "trash" / made[0]));

  refuse_trash = true;
  // Ten backups remain, so this one makes eleven and pruning must run. The refused Trash becomes
  // only a warning because the settings are already saved, while an explicit delete reports an
  // error.
  const auto warned = store.configure({"https://gw.example", std::string(key_text), "other"}, {});
  EXPECT_EQ(warned.value().value("warning", ""), "配置已保存，但旧备份清理失败。");
  EXPECT_EQ(json::parse(read_file(file)).value()["env"]["ANTHROPIC_MODEL"], "other");
  EXPECT_EQ(store.delete_backup(newest).error(), "无法移至废纸篓，备份已保留。");
  EXPECT_TRUE(fs::exists(backups / newest));
}

TEST_F(ClaudeBackups, RestorePutsTheBytesBackAfterASafetyBackup) {
  write_file(file, gateway_file);
  const std::string id = configure();
  const std::string configured = read_file(file);
  // The revision is the digest of the current file, not of the backup. Passing it to restore ties
  // the change to the state the caller saw.
  const RestoreState state = store.restore_state(id).value();
  EXPECT_EQ(state.file, file);
  EXPECT_EQ(state.revision, config::digest(configured));

  const Json result = store.restore(id, state.revision).value();
  EXPECT_EQ(read_file(file), gateway_file);
  // The replaced contents are themselves kept as a backup of kind "restore", so a restore can be
  // undone.
  const LoadedBackup safety = store.load(result["backupId"].get<std::string>()).value();
  EXPECT_EQ(safety.record.kind, "restore");
  EXPECT_EQ(safety.content, configured);
}

TEST_F(ClaudeBackups, RestoringABackupOfNoFileRemovesTheFile) {
  const std::string id = configure();  // the directory did not exist
  const std::string configured = read_file(file);
  const Json result = store.restore(id, store.restore_state(id).value().revision).value();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(store.load(result["backupId"].get<std::string>()).value().content, configured);
}

TEST_F(ClaudeBackups, RestoreStopsWhenTheFileOrItsDirectoryChanged) {
  write_file(file, gateway_file);
  const std::string id = configure();
  const std::string seen = store.restore_state(id).value().revision;
  write_file(file, "{\"edited\":true}");
  EXPECT_EQ(store.restore(id, seen).error(), "配置文件已发生变化，请重新操作。");
  EXPECT_EQ(read_file(file), "{\"edited\":true}");
  // The stale revision is noticed before a safety backup is made: the list still holds just the
  // first one.
  EXPECT_EQ(listed_ids().size(), 1u);

  fs::rename(dir, root / "moved");
  fs::create_directory_symlink(root / "moved", dir);
  EXPECT_EQ(store.restore_state(id).error(), "备份对应目录已改变，已停止还原。");
  // The revision is stale here too, yet the directory message is the one returned, so that check
  // takes precedence.
  EXPECT_EQ(store.restore(id, seen).error(), "备份对应目录已改变，已停止还原。");
}

// A missing root, or a regular file in its place, is an error and not an empty list.
TEST_F(ClaudeBackups, ListNeedsTheBackupRoot) {
  fs::remove_all(backups);
  EXPECT_EQ(store.backup_list().error(), "无法读取备份。");
  write_file(backups, "a file");
  EXPECT_EQ(store.backup_list().error(), "无法读取备份。");
}

}  // namespace
}  // namespace velkaris::claude
