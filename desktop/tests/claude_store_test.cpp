/*
 * Runs the settings store against real files in a fresh temporary folder for each test. A
 * configure call reads the settings file, merges the managed keys, saves the old bytes and a
 * record in a new backup folder, and then replaces the file. The tests check the resulting bytes,
 * file modes and backups, and that a refusal leaves the file as it was. The last test hooks into
 * the atomic writes to edit the file or fail a rename midway, through a global that must be set
 * anew before each run.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "claude/backups.hpp"
#include "claude/store.hpp"
#include "config/files.hpp"
#include "base/json.hpp"
#include "support/support.hpp"

namespace velkaris::claude {
namespace {

using json::Json;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

constexpr std::string_view key_text = "sk-test-0123456789abcdef";

// The failure message, or "" on success.
template <class R>
std::string error_of(const R& result) {
  return result ? std::string() : result.error();
}

// A store over a fresh folder: the Claude configuration directory "claude" (not made) and the backup root.
class ClaudeStore : public ::testing::Test {
 protected:
  // The root is made canonical because choose stores resolved paths, and a temporary folder
  // reached through a link would make the path comparisons fail.
  ClaudeStore()
      : root(fs::canonical(tmp.path())), dir(root / "claude"), file(dir / "settings.json"),
        backups(root / "data" / "claude-backups"), store(backups, file) {
    fs::create_directories(backups);
  }

  // Directory order is unspecified, so callers rely on there being at most one folder or clear
  // them all.
  std::vector<fs::path> backup_folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(backups)) found.push_back(entry.path());
    return found;
  }

  // The defaults give a valid connection whose address still has its "/v1". An empty key asks the
  // store to reuse the saved one.
  Result<Json> configure(std::string key = std::string(key_text), std::string base = "https://gw.example/v1") {
    return store.configure({std::move(base), std::move(key), "claude-main"}, {});
  }

  // The declaration order matters: root needs tmp, dir and backups need root, file needs dir, and
  // store needs backups and file.
  testing::TempDir tmp;
  fs::path root, dir, file, backups;
  Store store;
};

TEST_F(ClaudeStore, MissingDirectoryInspectsEmptyAndConfigureCreatesIt) {
  const Json seen = store.inspect().value();
  // Comparing dumped text also fixes the order of the members. A missing file still has a
  // revision, the digest of a default Content, and the backup record below must hold that same
  // hash.
  EXPECT_EQ(json::dump(seen),
            json::dump(Json{{"file", file.string()},
                            {"revision", config::digest(config::Content())},
                            {"baseUrl", nullptr},
                            {"apiKey", ""},
                            {"hasKey", false},
                            {"model", nullptr},
                            {"mapping", {{"opus", nullptr}, {"sonnet", nullptr}, {"haiku", nullptr}}},
                            {"keepOfficialLogin", false},
                            {"modelChannel", "api"},
                            {"platform", "linux"}}));

  const Json result = configure().value();
  EXPECT_EQ(result.size(), 2u);
  EXPECT_EQ(result["file"], file.string());
  EXPECT_EQ(testing::mode_of(dir), 0700u);
  EXPECT_EQ(testing::mode_of(file), 0600u);
  EXPECT_EQ(read_file(file), "{\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://gw.example\",\n"
                             "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-test-0123456789abcdef\",\n"
                             "    \"ANTHROPIC_MODEL\": \"claude-main\",\n"
                             "    \"ANTHROPIC_DEFAULT_OPUS_MODEL\": \"claude-main\",\n"
                             "    \"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"claude-main\",\n"
                             "    \"ANTHROPIC_DEFAULT_HAIKU_MODEL\": \"claude-main\"\n  }\n}\n");

  const fs::path folder = backups / result["backupId"].get<std::string>();
  ASSERT_EQ(backup_folders(), std::vector<fs::path>{folder});
  EXPECT_EQ(testing::mode_of(folder), 0700u);
  // There were no old bytes to copy, so the backup holds just the record, whose existed flag is
  // false.
  EXPECT_FALSE(fs::exists(folder / "settings.json"));
  EXPECT_EQ(testing::mode_of(folder / "metadata.json"), 0600u);
  const Backup record = parse_record(read_file(folder / "metadata.json")).value();
  EXPECT_EQ(record.file, file.string());
  EXPECT_EQ(record.kind, "configure");
  EXPECT_FALSE(record.existed);
  EXPECT_EQ(record.hash, config::digest(config::Content()));
}

TEST_F(ClaudeStore, ConfigureKeepsForeignKeysAndBacksUpTheOldBytes) {
  const std::string before = R"({"theme":"dark","env":{"KEEP":"1","ANTHROPIC_MODEL":7},"hooks":{}})";
  write_file(file, before);
  const Json result = configure().value();
  const Json after = json::parse(read_file(file)).value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : after.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"theme", "env", "hooks"}));
  EXPECT_EQ(after["env"].begin().key(), "KEEP");
  EXPECT_EQ(after["env"]["ANTHROPIC_MODEL"], "claude-main");
  const fs::path folder = backups / result["backupId"].get<std::string>();
  // The backup is the file's exact bytes, not a parsed and rewritten form.
  EXPECT_EQ(read_file(folder / "settings.json"), before);
  EXPECT_TRUE(parse_record(read_file(folder / "metadata.json")).value().existed);
}

TEST_F(ClaudeStore, NumbersOfForeignKeysKeepTheirValue) {
  // These values would change if they passed through ordinary number types: the first has 30
  // digits, the second is one below the 64-bit minimum, and the third has more digits than a
  // double keeps. The text already has the writer's indentation, so it can be compared as a prefix
  // of the new file.
  const std::string numbers = R"("big": 123456789012345678901234567890,
  "low": -9223372036854775809,
  "precise": 0.12345678901234567890123,
  "exponent": 6.02214076E23,
  "plain": [
    1,
    1.5,
    -7
  ],)";
  write_file(file, "{\n  " + numbers + "\n  \"env\": {\n    \"ANTHROPIC_MODEL\": 1e2\n  }\n}\n");
  ASSERT_TRUE(configure());
  const std::string after = read_file(file);
  EXPECT_TRUE(after.starts_with("{\n  " + numbers + "\n  \"env\": {\n    \"ANTHROPIC_MODEL\": \"claude-main\",")) << after;
  EXPECT_EQ(store.inspect().value()["mapping"]["opus"], "claude-main");
  // A kept number is handed on as it is written.
  write_file(file, R"({"env":{"ANTHROPIC_MODEL":1.10}})");
  // Going through a double would lose the final zero and print 1.1.
  EXPECT_EQ(json::dump(store.inspect().value()["model"]), "1.10");
}

TEST_F(ClaudeStore, RefusedFilesStayUntouched) {
  struct Case {
    std::string bytes;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"{\n  // my settings\n  \"theme\": \"dark\"\n}\n", "配置不是有效的 JSON，未修改任何配置。"},
      {"{\"env\": []}", "settings.json 和 env 必须是 JSON 对象。"},
  };
  for (const Case& c : cases) {
    write_file(file, c.bytes);
    EXPECT_EQ(error_of(store.inspect()), c.message);
    EXPECT_EQ(error_of(configure()), c.message);
    EXPECT_EQ(read_file(file), c.bytes);
  }
  // A document that cannot be read is refused before any backup folder is made.
  EXPECT_TRUE(backup_folders().empty());
}

TEST_F(ClaudeStore, InspectReportsStoredValuesAsTheyAre) {
  // Address and key are normalised on reading, but the model is reported as the number it is.
  // Tiers without an entry stay null and do not show the main model, unlike what configure writes.
  write_file(file, R"({"env":{"ANTHROPIC_BASE_URL":"https://gw.example/v1/","ANTHROPIC_AUTH_TOKEN":"  sk-test-0123456789abcdef ",)"
                   R"("ANTHROPIC_MODEL":12,"ANTHROPIC_DEFAULT_SONNET_MODEL":"s"}})");
  const Json seen = store.inspect().value();
  EXPECT_EQ(seen["baseUrl"], "https://gw.example");
  EXPECT_EQ(seen["apiKey"], key_text);
  EXPECT_EQ(seen["hasKey"], true);
  EXPECT_EQ(seen["model"], 12);
  EXPECT_EQ(json::dump(seen["mapping"]), R"({"opus":null,"sonnet":"s","haiku":null})");
}

TEST_F(ClaudeStore, CredentialsReuseTheStoredKeyOnlyForTheSameGateway) {
  EXPECT_EQ(store.credentials("", "https://gw.example").error(), "请输入此地址对应的密钥。");
  ASSERT_TRUE(configure());
  // Addresses are compared in their normalised form, so the trailing "/v1/" still matches the
  // saved gateway.
  EXPECT_EQ(store.credentials("", "https://gw.example/v1/").value(),
            (config::Connection{"https://gw.example", std::string(key_text), ""}));
  EXPECT_EQ(store.credentials("", "https://other.example").error(), "请输入此地址对应的密钥。");
  // Blanks are not an empty key: they are refused as invalid and do not fall back to the stored
  // one.
  EXPECT_EQ(store.credentials("   ", "https://gw.example").error(), "请提供有效的 API 密钥");
  EXPECT_EQ(store.credentials("sk-x", "bad").error(), "请输入有效的 API 地址。");
  EXPECT_EQ(configure("", "https://gw.example").value().size(), 2u);
  // The empty key resolves to the stored one, so the model is what gets refused.
  EXPECT_EQ(store.configure({"https://gw.example", "", "bad model"}, {}).error(), "请选择有效的模型。");
}

TEST_F(ClaudeStore, ChooseAcceptsOnlySettingsFilesItMayAddress) {
  fs::create_directories(dir);
  fs::create_directories(root / "real");
  fs::create_symlink(root / "real", root / "via-link");
  write_file(root / "real" / "other.json", "{}");
  fs::create_directories(root / "links");
  fs::create_symlink(root / "real" / "other.json", root / "links" / "settings.json");
  struct Case {
    fs::path picked;
    std::string_view message;
  };
  // The name must match exactly, including case, and the path must be absolute. The folder has to
  // exist, and the file itself may not be a link.
  const std::vector<Case> cases = {
      {dir / "Settings.json", "请选择 settings.json 文件。"},
      {"claude/settings.json", "请选择 settings.json 文件。"},
      {dir, "请选择 settings.json 文件。"},
      {root / "missing" / "settings.json", "配置目录不存在。"},
      {root / "links" / "settings.json", "配置必须是普通文件，不支持符号链接。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(store.choose(c.picked)), c.message) << c.picked;
    // A refused choice must leave the current path in place.
    EXPECT_EQ(store.path, file);
  }
  // A link in the folder part is allowed and gets resolved. The settings.json inside need not
  // exist yet: "real" holds just other.json.
  ASSERT_TRUE(store.choose(root / "via-link" / "settings.json"));
  EXPECT_EQ(store.path, root / "real" / "settings.json");
  EXPECT_EQ(store.default_path, file);
  EXPECT_EQ(store.inspect().value()["file"], (root / "real" / "settings.json").string());
}

TEST_F(ClaudeStore, WriteRefusesAFileChangedSinceTheCallerReadIt) {
  write_file(file, "{}");
  // The old content given here is {"old":1} while the disk holds {}, so the write stops before a
  // backup is made.
  EXPECT_EQ(store.write(file, std::string("{\"old\":1}"), std::string("{}\n"), "configure").error(),
            "配置文件已发生变化，请重新操作。");
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_TRUE(backup_folders().empty());
}

// Interference at the n-th step `step` of the atomic writes: a hand edit of the settings file, or a
// refusal of the n-th rename.
struct Interference {
  int at = 0;
  bool refuse = false;
  int seen = 0;
  fs::path file;
  std::string_view step = "sync-dir";
};
// Global because the hook receives nothing but the step name.
Interference interference;

bool interfere(std::string_view step) {
  // In this mode only renames advance the counter, and the step field is ignored. With at = 2, the
  // first rename passes and the second returns false, which makes that write fail.
  if (interference.refuse) return !(step == "rename" && ++interference.seen == interference.at);
  if (step == interference.step && ++interference.seen == interference.at) {
    // The edit happens inside the hook, and the step is then allowed to go on, so the store has to
    // notice the change by itself.
    write_file(interference.file, "{\"hand\":1}");
  }
  return true;
}

TEST_F(ClaudeStore, GuardedWriteNeverLosesTheFileOrItsBackup) {
  struct Case {
    // Counts atomic writes from 1, so 2 is the record and 3 the settings file.
    int at;
    bool refuse;
    std::string_view message;
    std::string_view left;  // the settings file afterwards
    bool folder_stays;
    std::string_view step = "sync-dir";
  };
  // Atomic writes in order: the backed-up bytes, the record, the settings file. A backup that cannot be
  // completed leaves nothing, not even the backed-up bytes (they hold the key).
  const std::vector<Case> cases = {
      {2, true, "无法原子写入配置文件，已保留原文件。", "{}", false},
      {2, false, "配置文件已发生变化，请重新操作。", "{\"hand\":1}", true},
      {3, false, "写入后校验失败，请检查备份。", "{\"hand\":1}", true},
      // An edit while the new content is synced is found just before the rename.
      {3, false, "配置文件已发生变化，请重新操作。", "{\"hand\":1}", true, "sync"},
  };
  // Failing the record's rename removes the whole backup folder. An edit at the record's
  // "sync-dir" comes after the backup is complete but before the settings file is written, so the
  // write is refused. An edit at the third "sync-dir" comes after the rename, so only reading the
  // file back reveals it.
  for (const Case& c : cases) {
    write_file(file, "{}");
    // The folders were collected into a vector first, so removing them does not disturb a running
    // directory iteration.
    for (const fs::path& folder : backup_folders()) fs::remove_all(folder);
    // Assigning the whole struct also sets the counter back to 0, without which the next case
    // would count on from the last.
    interference = {c.at, c.refuse, 0, file, c.step};
    config::set_write_hook_for_testing(interfere);
    const auto written = configure();
    // Removed before the assertions, since a failing ASSERT leaves the test at once and the hook
    // would stay active for later writes.
    config::set_write_hook_for_testing(nullptr);
    EXPECT_EQ(error_of(written), c.message) << c.at;
    EXPECT_EQ(read_file(file), c.left) << c.at;
    ASSERT_EQ(backup_folders().size(), c.folder_stays ? 1u : 0u) << c.at;
    if (c.folder_stays) {
      // The backup holds the content from before configure, not the hand edit that came in during
      // the write.
      EXPECT_EQ(read_file(backup_folders()[0] / "settings.json"), "{}") << c.at;
    }
  }
}

}  // namespace
}  // namespace velkaris::claude
