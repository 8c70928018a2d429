/*
 * Drives the backup commands (list, preview, restore, delete) for Codex and Claude Code in the
 * fixture's own homes, and calls the pruning of Codex backups directly. The fixture answers
 * confirm dialogs from a queue and records them, so a test fills `answers` before the call that
 * asks. Both stores read one stepping clock, which fixes the order of backups. Claude deletions
 * are plain renames inside the test root, while successful Codex deletions go through the real
 * Trash and run in a forked child. A child reports back only through the text it returns and the
 * files it leaves on disk.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/dispatcher.hpp"
#include "codex/backups.hpp"
#include "app/setup.hpp"
#include "redact/redact.hpp"
#include "support/command_fixture.hpp"
#include "support/homes.hpp"
#include "support/support.hpp"

namespace velkaris::app {
namespace {

using json::Json;
using namespace std::chrono_literals;
using testing::Homes;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// The preview test searches for this exact token, so a change here must be made there too, or the
// search would pass without testing anything.
constexpr std::string_view gateway = R"(model = "gpt-5"
[model_providers.custom]
base_url = "https://gw.example/api/"
experimental_bearer_token = "sk-abcdefghijklmnop"
)";
// Compared whole by the two prune tests: a failed cleanup adds this text to the result and does
// not turn it into an error.
constexpr std::string_view warning = "配置已完成，但旧备份清理失败，请到历史备份中检查。";

// Runs `body` in a forked child and hands back the text it answers. GIO reads the Trash location once per
// process, so every move to the Codex Trash happens in a child of its own.
std::string in_child(const std::function<std::string()>& body) {
  // ends[0] is the read end, kept by the parent; ends[1] is the write end, kept by the child.
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    // The body works on the child's copy of memory: changes to `answers` or `dialogs`, and
    // expectations that fail here, never reach the parent.
    const std::string out = body();
    // A short write ends in status 1, so a cut-off answer is not taken for a whole one. _exit
    // leaves at once, without running the test program's exit handlers or going on with the test.
    const ssize_t written = ::write(ends[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(ends[1]);
  std::string out;
  char buffer[4096];
  // End of file comes only once every write end is closed, hence the parent's close above. Reading
  // has to come before waitpid: a child with more text than the pipe holds would block in write
  // while the parent waited for it.
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A crashed or failed child yields a text that no test expects, so the caller's comparison
  // fails.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed";
}

// Puts success and failure into one string, so that a single comparison covers both: the dumped
// JSON, or "err: " and the message.
std::string answer_text(const Result<Json>& answer) { return answer ? json::dump(*answer) : "err: " + answer.error(); }

class BackupCommands : public testing::CommandFixture {
 protected:
  BackupCommands() {
    // The order matters: the dialog is recorded, then `while_open` acts as a change made while it
    // is on screen, and only then is an answer taken. An empty queue gives nullopt, a dialog that
    // ended without an answer.
    shell.confirm = [this](const app::ConfirmDialog& dialog) -> std::optional<bool> {
      dialogs.push_back(dialog);
      if (while_open) while_open();
      if (answers.empty()) return std::nullopt;
      const std::optional<bool> answer = answers.front();
      answers.pop_front();
      return answer;
    };
    fs::create_directories(homes.codex);
    fs::create_directories(homes.claude);
    // Each reading moves the shared `now` on by one second, so backups taken in quick succession
    // get different, rising times and sort the same way on every run.
    auto codex = lock(state->codex);
    (*codex)->clock.now = [this] { return now += 1s; };
    auto claude = lock(state->claude);
    (*claude)->clock.now = [this] { return now += 1s; };
    (*claude)->trash = [this](const fs::path& folder) -> Status {
      // The folder keeps its name, so a test finds it by backup id. No GIO is involved, so Claude
      // deletions need no child.
      fs::create_directories(homes.root / "claude-trash");
      fs::rename(folder, homes.root / "claude-trash" / folder.filename());
      return {};
    };
  }

  // `name` must be a known command, as the lookup result is dereferenced at once.
  Result<Json> call(std::string_view name, const Json& args) { return run(*find_command(name), context, args); }

  fs::path codex_file() const { return homes.codex / "config.toml"; }

  // One Codex backup of the file holding `before` (none: no file), the file left holding it.
  std::string take(const config::Content& before) {
    if (before) {
      write_file(codex_file(), *before);
    } else {
      fs::remove(codex_file());
    }
    auto store = lock(state->codex);
    // Only the snapshot is taken; "after" is never written to the file. The store's lock is
    // released on return, so the commands called next can take it.
    auto record = codex::snapshot(**store, codex_file(), before, std::string("after"), "configure", std::nullopt);
    // ASSERT macros need a void function, so a failure is recorded here and the caller gets an
    // empty id.
    EXPECT_TRUE(record) << record.error();
    return record ? record->id : "";
  }

  // Writes the Claude Code settings through the store, which backs up their absence first.
  std::string claude_backup() {
    auto store = lock(state->claude);
    auto written = (*store)->write(homes.claude / "settings.json", std::nullopt,
                                   std::string(R"({"model":"opus"})"), "configure");
    EXPECT_TRUE(written) << written.error();
    return written ? (*written)["backupId"].get<std::string>() : "";
  }

  // Ids in the order the command lists them, which the tests expect to be newest first. A failed
  // listing gives an empty vector.
  std::vector<std::string> codex_ids() {
    auto listed = call("backups", {{"tool", "codex"}});
    std::vector<std::string> ids;
    if (listed) for (const Json& entry : *listed) ids.push_back(entry["id"].get<std::string>());
    return ids;
  }

  // One entry is used up per dialog, front to back.
  std::deque<std::optional<bool>> answers;
  // Not cleared between calls, so an index counts from the start of the test.
  std::vector<app::ConfirmDialog> dialogs;
  std::function<void()> while_open;
  std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16};
};

TEST_F(BackupCommands, CodexPreviewHidesSecretsAndSummarises) {
  const std::string id = take(std::string(gateway));
  auto preview = call("backup_preview", {{"id", id}, {"tool", "codex"}});
  ASSERT_TRUE(preview) << preview.error();
  const Json& p = *preview;
  std::vector<std::string> keys;
  // The expected names are not in alphabetical order, so this pins the order of the fields as well
  // as their presence.
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "file", "created", "kind", "existed", "baseUrl",
                                            "keepOfficialLogin", "model", "content"}));
  EXPECT_EQ(p["id"], id);
  EXPECT_EQ(p["file"], codex_file().string());
  EXPECT_EQ(p["kind"], "configure");
  EXPECT_EQ(p["existed"], true);
  EXPECT_EQ(p["model"], "gpt-5");
  // This follows the redactor's own output, whatever its rules; the next check holds independently
  // of them that the token is gone.
  EXPECT_EQ(p["content"], *redact::toml(gateway));
  EXPECT_EQ(p["content"].get<std::string>().find("sk-abcdefghijklmnop"), std::string::npos);
}

TEST_F(BackupCommands, CodexPreviewEdgeCases) {
  // A backup of a missing file still previews: its values read as null, and `existed` tells it
  // from a backup of an empty file.
  const std::string absent = take(std::nullopt);
  auto preview = call("backup_preview", {{"id", absent}, {"tool", "codex"}});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ((*preview)["existed"], false);
  EXPECT_EQ((*preview)["content"], nullptr);
  EXPECT_EQ((*preview)["baseUrl"], nullptr);
  EXPECT_EQ((*preview)["model"], nullptr);
  EXPECT_EQ((*preview)["keepOfficialLogin"], false);

  // A key without a value is not TOML, and the preview fails instead of returning the raw text.
  const std::string broken = take(std::string("model = \n"));
  EXPECT_EQ(answer_text(call("backup_preview", {{"id", broken}, {"tool", "codex"}})),
            "err: 备份不是有效的 TOML，无法预览。");
  EXPECT_EQ(answer_text(call("backup_preview", {{"id", "../x"}, {"tool", "codex"}})), "err: 备份编号无效。");
}

TEST_F(BackupCommands, ClaudePreviewIsTheStoresAnswer) {
  const std::string id = claude_backup();
  auto preview = call("backup_preview", {{"id", id}, {"tool", "claude"}});
  ASSERT_TRUE(preview) << preview.error();
  // Compared as text, so the order of the fields counts too. The store is locked only after the
  // command has returned.
  EXPECT_EQ(json::dump(*preview), json::dump(*(*lock(state->claude))->backup_preview(id)));
}

TEST_F(BackupCommands, RestoreAsksAndHonoursTheAnswer) {
  const std::string id = take(std::string(gateway));
  // Moves the file on from the backup, so that a restore would have something to change.
  write_file(codex_file(), "model = \"later\"\n");

  // Declined or unanswered: nothing changes.
  answers = {false};
  // The queued `false` goes to the first call, a cancel that counts as success. The second call
  // finds the queue empty and fails.
  EXPECT_EQ(answer_text(call("restore", {{"tool", "codex"}, {"id", id}})), R"({"canceled":true})");
  EXPECT_EQ(answer_text(call("restore", {{"tool", "codex"}, {"id", id}})), "err: 确认操作未完成。");
  EXPECT_EQ(read_file(codex_file()), "model = \"later\"\n");
  // Still one backup: the safety copy is made only after the user agrees.
  EXPECT_EQ(codex_ids().size(), 1u);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].title, "还原配置");
  EXPECT_EQ(dialogs[0].message, "还原 " + codex_file().string() + "？当前配置会先备份。");
  EXPECT_EQ(dialogs[0].confirm_label, "还原");
  EXPECT_EQ(dialogs[0].cancel_label, "取消");

  answers = {true};
  auto restored = call("restore", {{"tool", "codex"}, {"id", id}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["file"], codex_file().string());
  // Two backups now exist, fewer than the ten that pruning keeps, so nothing goes to the Trash and
  // no child is needed.
  EXPECT_FALSE(restored->contains("warning"));
  EXPECT_EQ(read_file(codex_file()), gateway);
  EXPECT_EQ(codex_ids().front(), (*restored)["backupId"].get<std::string>());
}

TEST_F(BackupCommands, RestoreRefusesAFileChangedWhileTheDialogWasOpen) {
  const std::string id = take(std::string(gateway));
  answers = {true};
  // The edit lands after the dialog opens and before its `true` is returned, so the restore has to
  // compare the file again after the answer.
  while_open = [this] { write_file(codex_file(), "model = \"edited elsewhere\"\n"); };
  EXPECT_EQ(answer_text(call("restore", {{"tool", "codex"}, {"id", id}})), "err: 配置文件已发生变化，请重新操作。");
  EXPECT_EQ(read_file(codex_file()), "model = \"edited elsewhere\"\n");
  EXPECT_EQ(codex_ids(), std::vector<std::string>{id});  // no safety backup
}

TEST_F(BackupCommands, UnknownBackupFailsBeforeAnyDialog) {
  for (const char* command : {"restore", "delete_backup"}) {
    for (const char* tool : {"codex", "claude"}) {
      auto answer = call(command, {{"tool", tool}, {"id", "not-a-backup"}});
      EXPECT_FALSE(answer) << command << " " << tool;
    }
  }
  // With no answers queued, a dialog would also have ended in an error; only this shows that the
  // id was checked before asking.
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(BackupCommands, ClaudeRestoreAndDelete) {
  const fs::path settings = homes.claude / "settings.json";
  const std::string id = claude_backup();
  // The backup holds no file: restoring it removes the settings.
  answers = {true, false, true};
  // The three answers go in turn to the restore, the declined delete and the accepted delete, so
  // dialogs[2] below belongs to a deletion.
  auto restored = call("restore", {{"tool", "claude"}, {"id", id}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["file"], settings.string());
  EXPECT_FALSE(fs::exists(settings));

  EXPECT_EQ(answer_text(call("delete_backup", {{"tool", "claude"}, {"id", id}})), R"({"canceled":true})");
  EXPECT_EQ(answer_text(call("delete_backup", {{"tool", "claude"}, {"id", id}})), json::dump(Json{{"id", id}}));
  EXPECT_TRUE(fs::exists(homes.root / "claude-trash" / id));
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[2].title, "删除备份");
  EXPECT_EQ(dialogs[2].message, "将此备份移至废纸篓或回收站？");
  EXPECT_EQ(dialogs[2].confirm_label, "移至废纸篓");
  EXPECT_EQ(dialogs[2].cancel_label, "取消");
}

TEST_F(BackupCommands, CodexDeleteMovesTheBackupToTheTrash) {
  const std::string id = take(std::string(gateway));
  answers = {false};
  EXPECT_EQ(answer_text(call("delete_backup", {{"tool", "codex"}, {"id", id}})), R"({"canceled":true})");
  EXPECT_EQ(codex_ids(), std::vector<std::string>{id});

  const std::string outcome = in_child([&] {
    answers = {true};
    const std::string answer = answer_text(call("delete_backup", {{"tool", "codex"}, {"id", id}}));
    // Counted inside the child, right after the deletion: 0 backups are left.
    return answer + " " + std::to_string(codex_ids().size());
  });
  EXPECT_EQ(outcome, json::dump(Json{{"id", id}}) + " 0");
  // The Trash keeps items by name under `files`, so the whole backup folder is found there by its
  // id.
  EXPECT_TRUE(fs::exists(homes.data / "Trash" / "files" / id / "config.toml"));

  // The Trash cannot take it: the backup stays.
  const std::string kept = take(std::string(gateway));
  // The deletion above left a folder here, which has to go before a plain file can take its path
  // and make the next move fail.
  fs::remove_all(homes.data / "Trash");
  write_file(homes.data / "Trash", "a plain file");
  EXPECT_EQ(in_child([&] {
              answers = {true};
              return answer_text(call("delete_backup", {{"tool", "codex"}, {"id", kept}}));
            }),
            "err: 无法移至废纸篓，备份已保留。");
  EXPECT_EQ(codex_ids(), std::vector<std::string>{kept});
}

TEST_F(BackupCommands, RestoreKeepsTheSafetyBackupAndTheNineNewestOthers) {
  std::vector<std::string> older;  // oldest first
  // m0 to m10, eleven backups; the file is left holding m10.
  for (int i = 0; i < 11; ++i) older.push_back(take("model = \"m" + std::to_string(i) + "\"\n"));
  const std::string outcome = in_child([&] {
    answers = {true};
    // Restoring m0 first backs up the current file, which makes twelve. Pruning keeps that one and
    // nine others, so two must go.
    auto restored = call("restore", {{"tool", "codex"}, {"id", older[0]}});
    if (!restored) return "err: " + restored.error();
    std::string out = (*restored).value("warning", "no warning") + " " + (*restored)["backupId"].get<std::string>();
    for (const std::string& id : codex_ids()) out += " " + id;
    return out;
  });
  const std::vector<std::string> words = [&] {
    std::vector<std::string> split;
    for (std::size_t at = 0; at < outcome.size();) {
      const std::size_t space = outcome.find(' ', at);
      // For the last word `space` is npos, and substr then takes all that remains.
      split.push_back(outcome.substr(at, space - at));
      at = space == std::string::npos ? outcome.size() : space + 1;
    }
    return split;
  }();
  // Two words of "no warning", the safety backup's id, then the ten listed ids: 2 + 1 + 10 = 13.
  ASSERT_EQ(words.size(), 13u) << outcome;
  EXPECT_EQ(words[0] + " " + words[1], "no warning");
  EXPECT_EQ(words[3], words[2]);  // the safety backup is the newest and stays
  // m10 down to m2, newest first like the listing.
  const std::vector<std::string> expected(older.rbegin(), older.rbegin() + 9);
  EXPECT_EQ(std::vector<std::string>(words.begin() + 4, words.end()), expected);
  // older[0] is the backup just restored from; having been used does not keep it.
  for (int i : {0, 1}) EXPECT_TRUE(fs::exists(homes.data / "Trash" / "files" / older[i])) << i;
}

TEST_F(BackupCommands, PruneLeavesResultsWithoutBackupAndWarnsOnFailures) {
  auto store = lock(state->codex);
  const Json plain = {{"file", "f"}, {"changed", true}};
  // A result with no backup id, or with one that is not a string, comes back unchanged.
  EXPECT_EQ(json::dump(codex::prune(**store, plain)), json::dump(plain));
  EXPECT_EQ(json::dump(codex::prune(**store, {{"file", "f"}, {"backupId", 5}})),
            json::dump(Json{{"file", "f"}, {"backupId", 5}}));

  // The backup folder cannot be listed.
  fs::remove_all(homes.velkaris() / "backups");
  write_file(homes.velkaris() / "backups", "not a folder");
  // The result survives with the warning added, since the change it reports has already been made.
  EXPECT_EQ(json::dump(codex::prune(**store, {{"file", "f"}, {"backupId", "b"}})),
            json::dump(Json{{"file", "f"}, {"backupId", "b"}, {"warning", warning}}));
}

TEST_F(BackupCommands, PruneStopsAtTheFirstFailingDeletion) {
  std::vector<std::string> ids;  // oldest first
  // Twelve backups stand, as a snapshot alone does not prune. Keeping the last and the nine newest
  // others leaves ids[0] and ids[1] to delete.
  for (int i = 0; i < 12; ++i) ids.push_back(take("model = \"m" + std::to_string(i) + "\"\n"));
  write_file(homes.data / "Trash", "a plain file");
  const std::string outcome = in_child([&] {
    // Locked inside the child, so the parent's own lock stays free for codex_ids() below.
    auto store = lock(state->codex);
    return json::dump(codex::prune(**store, {{"file", "f"}, {"backupId", ids.back()}}));
  });
  EXPECT_EQ(outcome, json::dump(Json{{"file", "f"}, {"backupId", ids.back()}, {"warning", warning}}));
  EXPECT_EQ(codex_ids().size(), 12u);
}

}  // namespace
}  // namespace velkaris::app
