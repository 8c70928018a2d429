/*
 * Drives the choose and open_config_file commands with a fake shell: the file dialog answers from
 * a fixture variable, and the editor hook records the path it gets. A test sets the answer, runs
 * the command by name through the dispatcher, then compares the answer text, the recorded calls
 * and the path kept in the tool's locked store. Refused or cancelled choices must leave that path
 * alone; an accepted one replaces it and drops pending plans.
 */
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "support/command_fixture.hpp"
#include "support/homes.hpp"
#include "support/support.hpp"

namespace velkaris::app {
namespace {

using json::Json;
using testing::Homes;
using testing::write_file;
namespace fs = std::filesystem;

using Picked = std::optional<std::optional<fs::path>>;

class FileCommands : public testing::CommandFixture {
 protected:
  FileCommands() {
    shell.choose_file = [this](const app::FileDialog& dialog) -> Picked {
      dialogs.push_back(dialog);
      // Read when the dialog opens, so a test can change the answer between two calls.
      return picked;
    };
    shell.open_in_editor = [this](const fs::path& file) -> Status {
      edited.push_back(file);
      if (editor_fails) return fail("no editor");
      return {};
    };
    fs::create_directories(homes.codex);
    fs::create_directories(homes.claude);
  }

  Result<Json> call(std::string_view name, std::string_view tool) {
    return run(*find_command(name), context, {{"tool", tool}});
  }
  std::string error(std::string_view name, std::string_view tool) {
    // The prefix keeps a successful answer from passing as an error with the same text.
    auto answer = call(name, tool);
    return answer ? "ok: " + json::dump(*answer) : answer.error();
  }
  // Dereferences the answer unchecked, so use it only where inspect has to succeed.
  std::string inspection(std::string_view tool) { return json::dump(*call("inspect", tool)); }

  // Two levels: an empty outer optional is a dialog that did not complete, an empty inner one is a
  // cancel. The initial value is therefore the failure, not the cancel.
  Picked picked;
  bool editor_fails = false;
  std::vector<app::FileDialog> dialogs;
  std::vector<fs::path> edited;
};

TEST_F(FileCommands, ChooseShowsTheToolsFilter) {
  // A cancel still counts as success, which lets both calls pass while their dialogs are recorded.
  picked = std::optional<fs::path>();
  ASSERT_TRUE(call("choose", "codex"));
  ASSERT_TRUE(call("choose", "claude"));
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].filter_name, "Codex 配置");
  EXPECT_EQ(dialogs[0].filter_extensions, std::vector<std::string>{"toml"});
  EXPECT_EQ(dialogs[1].filter_name, "Claude 配置");
  EXPECT_EQ(dialogs[1].filter_extensions, std::vector<std::string>{"json"});
}

TEST_F(FileCommands, ChooseWithoutAPickChangesNothing) {
  write_file(homes.codex / "config.toml", "model = \"gpt-5\"\n");
  // The lock is a temporary that ends with this statement, before the next line runs a command.
  const fs::path before = (*lock(state->codex))->path;
  const std::string inspected = inspection("codex");
  struct Case {
    Picked answer;
    std::string expected;
  };
  const Case cases[] = {
      {std::optional<fs::path>(), "ok: " + inspected},  // cancelled
      {std::nullopt, "文件选择未完成。"},
      {std::optional<fs::path>("relative/work.config.toml"), "请选择本地配置文件。"},
      {std::optional<fs::path>(homes.root / "settings.json"), "请选择 config.toml 或 *.config.toml 文件。"},
      {std::optional<fs::path>(homes.root / "missing" / "config.toml"), "选择的配置目录不存在。"},
  };
  for (const Case& c : cases) {
    picked = c.answer;
    EXPECT_EQ(error("choose", "codex"), c.expected);
    // The cases share one store, so a path accepted by mistake would also distort the cases after
    // it.
    EXPECT_EQ((*lock(state->codex))->path, before);
  }
}

TEST_F(FileCommands, ChooseMakesThePickedFileCurrent) {
  const fs::path work = homes.root / "work" / "team.config.toml";
  write_file(work, "model = \"picked\"\n");
  {
    // A pending plan that must not survive the change of file.
    auto store = lock(state->codex);
    (*store)->plans.emplace("p", codex::Plan{});
  }
  // The block above has ended and released the store, which the command needs in order to change
  // it.
  picked = std::optional<fs::path>(work);
  auto answer = call("choose", "codex");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["file"], work.string());
  EXPECT_EQ(json::dump(*answer), inspection("codex"));
  // Taken only after the last command, because inspection also goes through the dispatcher.
  auto store = lock(state->codex);
  EXPECT_EQ((*store)->path, work);
  EXPECT_TRUE((*store)->plans.empty());
}

TEST_F(FileCommands, ChooseForClaudeCodeAddressesTheOtherSettings) {
  const fs::path other = homes.root / "project" / "settings.json";
  write_file(other, R"({"model":"opus"})");
  picked = std::optional<fs::path>(other);
  auto answer = call("choose", "claude");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["file"], other.string());
  EXPECT_EQ((*lock(state->claude))->path, other);

  // The directory exists from the first half of the test, so only the file name can be the reason
  // for the refusal.
  picked = std::optional<fs::path>(homes.root / "project" / "config.json");
  EXPECT_EQ(error("choose", "claude"), "请选择 settings.json 文件。");
  EXPECT_EQ((*lock(state->claude))->path, other);
}

TEST_F(FileCommands, OpenConfigFileHandsTheExistingFileToTheEditor) {
  // The fixture creates both tool directories but no configuration file in them.
  for (const char* tool : {"codex", "claude"}) {
    EXPECT_EQ(error("open_config_file", tool), "配置文件尚未创建，请先完成配置。") << tool;
  }
  EXPECT_TRUE(edited.empty());

  write_file(homes.codex / "config.toml", "model = \"gpt-5\"\n");
  write_file(homes.claude / "settings.json", "{}");
  EXPECT_EQ(error("open_config_file", "codex"), "ok: null");
  EXPECT_EQ(error("open_config_file", "claude"), "ok: null");
  EXPECT_EQ(edited, (std::vector<fs::path>{homes.codex / "config.toml", homes.claude / "settings.json"}));

  editor_fails = true;
  // The shell's own "no editor" text is replaced by the command's message.
  EXPECT_EQ(error("open_config_file", "codex"), "无法启动文本编辑，请检查系统应用是否可用。");
}

TEST_F(FileCommands, OpenConfigFileRefusesADirectoryOrADanglingLink) {
  // The name is right and the path exists, yet it is no regular file.
  fs::create_directory(homes.claude / "settings.json");
  EXPECT_FALSE(call("open_config_file", "claude"));
  // The target is not created, so the link is present but leads to no file.
  fs::create_symlink(homes.root / "nowhere.toml", homes.codex / "config.toml");
  EXPECT_FALSE(call("open_config_file", "codex"));
  EXPECT_TRUE(edited.empty());
}

}  // namespace
}  // namespace velkaris::app
