/*
 * Checks the path of a command from its name and JSON arguments to its answer. The first group
 * looks commands up in the table and runs them directly over prepared home folders, covering
 * argument decoding, error texts, the stores behind the commands and locks whose holder failed.
 * The second group goes through the App object with a recording shell and a hand-driven main loop,
 * which shows when an answer arrives. State is shared through locks, so a test has to release a
 * lock before it calls a command that takes the same one.
 */
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "codex/backups.hpp"
#include "support/command_fixture.hpp"
#include "support/homes.hpp"
#include "support/support.hpp"
#include "support/task_loop.hpp"

namespace velkaris::app {
namespace {

using json::Json;
using testing::Homes;
using testing::write_file;
namespace fs = std::filesystem;

// Written into the config file and expected back unchanged from inspect.
constexpr std::string_view key = "sk-stored-key-12345";

// A state over prepared homes and the context its commands run in.
class Dispatch : public testing::CommandFixture {
 protected:
  // Runs the command directly and hands back its result, so these tests need no main loop even for
  // commands that the application would answer later.
  Result<Json> call(std::string_view name, const Json& args) {
    const Command* command = find_command(name);
    if (command == nullptr) return fail(unknown_command(name));
    return run(*command, context, args);
  }
  // Successes get an "ok: " prefix, so one string column can hold both outcomes and a success
  // cannot pass for an error.
  std::string error(std::string_view name, const Json& args) {
    auto answer = call(name, args);
    return answer ? "ok: " + json::dump(*answer) : answer.error();
  }
};

TEST_F(Dispatch, ArgumentDecoding) {
  // The empty apiKey is valid as a string, so decoding accepts it; it is the body of configure
  // that then looks for a stored key.
  const Json connection = {{"baseUrl", "https://gw.example"}, {"apiKey", ""}, {"model", "m"}};
  struct Case {
    std::string command;
    Json args;
    std::string expected;
  };
  // Names are case-sensitive, unknown arguments are ignored, and null stands for no arguments. An
  // enum may also come as a map with a null value, as in {"claude": null}. For backup_preview the
  // missing id is reported before the bad tool, because id is decoded first. The explicit length
  // 15 is needed for the name with a NUL, since a plain literal would end at "inspect".
  const Case cases[] = {
      {"inspect", Json::object(), "missing required key `tool` for command `inspect`"},
      {"inspect", {{"tool", 1}}, "invalid args `tool` for command `inspect`: invalid type: integer `1`, expected string or map"},
      {"backups", {{"tool", "Codex"}},
       "invalid args `tool` for command `backups`: unknown variant `Codex`, expected `codex` or `claude`"},
      {"backups", {{"tool", {{"claude", nullptr}}}}, "ok: []"},
      {"has_official_login", {{"tool", "codex"}, {"extra", {1, 2}}}, "ok: false"},
      {"has_official_login", Json(nullptr), "ok: false"},
      // Decoding follows the table's order and stops at the first failure.
      {"backup_preview", {{"tool", 5}}, "missing required key `id` for command `backup_preview`"},
      {"backup_preview", {{"id", 5}, {"tool", "codex"}},
       "invalid args `id` for command `backup_preview`: invalid type: integer `5`, expected a string"},
      {"check", {{"tool", "codex"}, {"selection", nullptr}}, "missing required key `force` for command `check`"},
      {"check_github_update", {{"expectedVersion", 3}},
       "invalid args `expectedVersion` for command `check_github_update`: invalid type: integer `3`, expected a string"},
      {"check", {{"tool", "codex"}, {"selection", {{"mode", "none"}}}},
       "invalid args `selection` for command `check`: unknown variant `none`, expected one of `auto`, `installed`, `manual`"},
      {"check", {{"tool", "codex"}, {"force", "yes"}},
       "invalid args `force` for command `check`: invalid type: string \"yes\", expected a boolean"},
      {"configure", {{"tool", "codex"}, {"keepOfficialLogin", true}},
       "missing required key `connection` for command `configure`"},
      {"configure", {{"tool", "codex"}, {"connection", {{"baseUrl", "x"}, {"apiKey", "y"}}}, {"keepOfficialLogin", true}},
       "invalid args `connection` for command `configure`: missing field `model`"},
      {"configure", {{"tool", "codex"}, {"mapping", 5}, {"connection", connection}},
       "invalid args `mapping` for command `configure`: invalid type: integer `5`, expected struct Mapping"},
      // Decoded through to the body, which finds no stored key to reuse.
      {"configure", {{"tool", "claude"}, {"connection", connection}, {"keepOfficialLogin", false}, {"speed", nullptr}},
       "请输入此地址对应的密钥。"},
      {"switch_speed", {{"tool", "codex"}, {"speed", "turbo"}},
       "invalid args `speed` for command `switch_speed`: unknown variant `turbo`, expected `standard` or `fast`"},
      {"configure_claude_desktop", {{"connection", connection}, {"options", 3}},
       "invalid args `options` for command `configure_claude_desktop`: invalid type: integer `3`, expected struct Options"},
      {"Inspect", {{"tool", "codex"}}, "command not found: Inspect"},
      // A name with a NUL or a line break is shown whole, never cut to the allowed command before it.
      {std::string("inspect\0backups", 15), {{"tool", "codex"}}, "command not found: inspect\\u0000backups"},
      {"inspect\nInspect", {{"tool", "codex"}}, "command not found: inspect\\u000aInspect"},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.command, c.args), c.expected) << c.command << " " << c.args;
}

TEST_F(Dispatch, DecodingErrorsQuoteOnlyAShortPrefixOfTheValue) {
  // Ten million characters, so an error that quoted the whole value would be as large as the
  // input.
  const std::string paste(10'000'000, 'x');
  const std::string pasted_key = "sk-live-0123456789abcdefghijklmnopqrstuvwxyz";
  // The cut keeps 32 characters and adds one ellipsis, so most readers of the message still
  // recognise the value without seeing the rest.
  const std::string prefix = pasted_key.substr(0, 32) + "…";
  struct Case {
    std::string command;
    Json args;
    std::string expected;
  };
  // The limit holds for plain values, variant names and field names alike, also inside nested
  // objects. In the mapping with two bad entries, the wrong type of opus is reported and the long
  // name after it is not quoted at all.
  const Case cases[] = {
      {"check", {{"tool", "codex"}, {"force", paste}},
       "invalid args `force` for command `check`: invalid type: string \"" + std::string(32, 'x') +
           "…\", expected a boolean"},
      {"switch_speed", {{"tool", "codex"}, {"speed", pasted_key}},
       "invalid args `speed` for command `switch_speed`: unknown variant `" + prefix + "`, expected `standard` or `fast`"},
      {"inspect", {{"tool", {{pasted_key, nullptr}}}},
       "invalid args `tool` for command `inspect`: unknown variant `" + prefix + "`, expected `codex` or `claude`"},
      {"configure", {{"tool", "codex"}, {"connection", {{pasted_key, "x"}}}},
       "invalid args `connection` for command `configure`: unknown field `" + prefix +
           "`, expected one of `baseUrl`, `apiKey`, `model`"},
      {"configure", {{"tool", "codex"}, {"mapping", {{"opus", 1}, {paste, "m"}}}},
       "invalid args `mapping` for command `configure`: invalid type: integer `1`, expected a string"},
      {"configure", {{"tool", "codex"}, {"mapping", {{paste, "m"}}}},
       "invalid args `mapping` for command `configure`: unknown field `" + std::string(32, 'x') +
           "…`, expected one of `opus`, `sonnet`, `haiku`"},
      {"check", {{"tool", "codex"}, {"selection", {{"mode", paste}}}, {"force", true}},
       "invalid args `selection` for command `check`: unknown variant `" + std::string(32, 'x') +
           "…`, expected one of `auto`, `installed`, `manual`"},
      {"configure_claude_desktop", {{"connection", {{"baseUrl", "b"}, {"apiKey", "k"}, {"model", "m"}}},
                                    {"options", {{pasted_key, true}}}},
       "invalid args `options` for command `configure_claude_desktop`: unknown field `" + prefix +
           "`, expected one of `modelDiscovery`, `context1m`, `allowAllWebsites`, `models`"},
  };
  // The label is the command alone; printing the arguments would put the huge value into the test
  // log.
  for (const Case& c : cases) EXPECT_EQ(error(c.command, c.args), c.expected) << c.command;
}

TEST_F(Dispatch, EveryCommandIsKnownOnce) {
  const auto& names = App::command_names();
  // A fixed count, so adding or removing a command means changing this number knowingly.
  EXPECT_EQ(names.size(), 36u);
  // A set drops repeats, so equal sizes prove that no name appears twice.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  for (const Command& command : command_table()) EXPECT_NE(command.body, nullptr) << command.name;
}

TEST_F(Dispatch, InspectCodexAddsKeyAndOfficialLogin) {
  // With empty homes inspect still succeeds and gives an empty apiKey, not a missing field.
  auto empty = call("inspect", {{"tool", "codex"}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)["hasKey"], false);
  EXPECT_EQ((*empty)["apiKey"], "");
  EXPECT_EQ((*empty)["hasOfficialCredentials"], false);

  write_file(homes.codex / "config.toml",
             "model_provider = \"custom\"\n[model_providers.custom]\nbase_url = \"https://gw.example/api\"\n"
             "experimental_bearer_token = \"" + std::string(key) + "\"\n");
  // The API key is null, so the official login is recognised by the tokens alone.
  write_file(homes.codex / "auth.json", R"({"OPENAI_API_KEY": null, "tokens": {"id_token": "i", "access_token": "a", "refresh_token": "r"}})");
  auto stored = call("inspect", {{"tool", "codex"}});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ((*stored)["hasKey"], true);
  EXPECT_EQ((*stored)["apiKey"], key);
  EXPECT_EQ((*stored)["hasOfficialCredentials"], true);
  // The two keys come last, in this order, after the store's own Inspection.
  auto plain = (*lock(state->codex))->inspect();
  // plain is read straight from the store; its lock lasts for that one statement and is free again
  // for later commands.
  EXPECT_EQ(stored->size(), plain->size() + 2);
  EXPECT_EQ(std::prev(stored->end(), 2).key(), "hasOfficialCredentials");
  EXPECT_EQ(std::prev(stored->end()).key(), "apiKey");
  EXPECT_EQ(*call("has_official_login", Json::object()), true);
}

TEST_F(Dispatch, InspectAndBackupsOfClaudeCode) {
  write_file(homes.claude / "settings.json", R"({"env": {"ANTHROPIC_BASE_URL": "https://gw.example"}})");
  auto inspection = call("inspect", {{"tool", "claude"}});
  ASSERT_TRUE(inspection) << inspection.error();
  // For Claude Code the answer is the store's own inspection with nothing added, unlike the Codex
  // one.
  EXPECT_EQ(*inspection, *(*lock(state->claude))->inspect());
  EXPECT_FALSE(inspection->contains("hasOfficialCredentials"));

  // The lock is a temporary that ends with this statement. Holding it longer would block the
  // backups command below, which needs the same store.
  auto written = (*lock(state->claude))->configure({"https://gw.example", "sk-abcdefghijklmnop", "m"}, {});
  ASSERT_TRUE(written) << written.error();
  auto list = call("backups", {{"tool", "claude"}});
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["id"], (*written)["backupId"]);
  // The backup made for Claude Code must not show up in the Codex list.
  EXPECT_EQ(*call("backups", {{"tool", "codex"}}), Json::array());
}

TEST_F(Dispatch, CodexBackupsAsTheStoreListsThem) {
  // Held across the snapshots and the direct listing, which work on the store itself.
  auto store = lock(state->codex);
  const fs::path file = homes.codex / "config.toml";
  for (const char* text : {"model = \"a\"\n", "model = \"b\"\n"}) {
    ASSERT_TRUE(codex::snapshot(**store, file, std::string(text), std::nullopt, "configure", std::nullopt));
  }
  auto expected = codex::list_backups(**store);
  // Overwriting the held result destroys the lock. Without this the backups command would wait for
  // a lock that this same thread holds.
  store = fail("released");
  auto list = call("backups", {{"tool", "codex"}});
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // Compares the whole list, so the order of the entries counts as well as their content.
  EXPECT_EQ(*list, Json(*expected));
}

TEST_F(Dispatch, PoisonedLockAnswersItsMessage) {
  // The lock is destroyed while the exception unwinds the block, and that is what marks the mutex
  // as poisoned.
  try {
    auto held = lock(state->codex);
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  for (std::string_view name : {"inspect", "backups", "has_official_login"}) {
    EXPECT_EQ(error(name, {{"tool", "codex"}}), poisoned_message) << name;
  }
  EXPECT_TRUE(call("inspect", {{"tool", "claude"}}));  // only that mutex is poisoned
  EXPECT_EQ(error("inspect", {{"tool", "codex"}}), poisoned_message);  // and it stays so
}

TEST_F(Dispatch, ABodyThatThrowsAnswersInstead) {
  // A command built by hand, outside the table, because it has to throw while holding a lock. It
  // declares no arguments, so an empty object gets through to the body.
  const Command boom{"boom", Runs::main_thread, {}, [](Context& c, const Args&) -> Result<Json> {
                       auto held = lock(c.state.incoming);
                       throw std::logic_error("bug");
                     }};
  auto answer = run(boom, context, Json::object());
  // The exception does not leave run; it comes back as an ordinary error with the same message as
  // a poisoned lock.
  EXPECT_EQ(answer.error(), poisoned_message);
  // A real command that needs the same mutex now fails too, so the damage from the first failure
  // stays visible.
  EXPECT_EQ(error("incoming_tool", Json::object()), poisoned_message);
}

TEST_F(Dispatch, CancelOfficialLogin) {
  // Cancelling without a login in progress succeeds and answers null.
  EXPECT_EQ(*call("cancel_official_login", Json::object()), Json(nullptr));
  versions::CancelToken token;
  **lock(state->login) = token;
  // The state holds a copy of the token, and the cancel reaches the test's own one, so copies
  // share one flag. A second cancel is accepted and changes nothing.
  EXPECT_EQ(*call("cancel_official_login", Json::object()), Json(nullptr));
  EXPECT_EQ(*call("cancel_official_login", Json::object()), Json(nullptr));
  EXPECT_TRUE(token.cancelled());
  EXPECT_TRUE((*lock(state->login))->has_value());  // the login owns the handle
}

// The application object with a shell whose main loop is a queue the test drains.
class AppTest : public ::testing::Test {
 protected:
  // The callbacks point into this fixture. Each test keeps its App in a local variable, which is
  // destroyed before the loop and the log that the callbacks use.
  AppTest() {
    // Tasks are only queued; none runs until the test drives the loop, so answers that depend on
    // it can be seen to wait.
    shell.post = [this](std::function<void()> task) { loop.post(std::move(task)); };
    // Records the event name and drops its payload, so the log shows order and number but not
    // content.
    shell.emit = [this](std::string_view name, const Json&) { log.emplace_back(name); };
    shell.show_window = [this] { log.emplace_back("shown"); };
  }

  Homes homes;
  app::Shell shell;
  testing::TaskLoop loop;
  std::vector<std::string> log;
};

TEST_F(AppTest, SynchronousAndWorkerCommands) {
  const std::string valid =
      "velkaris://configure/claude?preset=claude-v1&base_url=https%3A%2F%2Fgw.example&model=m&api_key=sk-abcdefghijklmnop";
  Overrides overrides;
  overrides.update_feed = "https://127.0.0.1:1/latest.json";  // a closed port: the check fails at once
  auto app = App::setup(shell, {valid, "velkaris://bad"}, overrides);
  ASSERT_TRUE(app) << app.error();
  // Setup handles the launch links in order, and each gives one event and one showing of the
  // window, the invalid one included.
  EXPECT_EQ(log, (std::vector<std::string>{"incoming-changed", "shown", "incoming-changed", "shown"}));

  std::vector<std::string> answers;
  auto reply = [&](Result<Json> answer) { answers.push_back(answer ? json::dump(*answer) : answer.error()); };
  (*app)->invoke("incoming_tool", Json::object(), reply);  // the invalid launch link came last
  (*app)->invoke("nope", Json::object(), reply);
  // Both answers are there as soon as invoke returns. The first is null because the bad link that
  // came last replaced the valid one.
  ASSERT_EQ(answers, (std::vector<std::string>{"null", "command not found: nope"}));

  (*app)->invoke("check_github_update", Json::object(), reply);
  EXPECT_EQ(answers.size(), 2u);  // answered on the main loop only
  // Runs queued tasks until the worker's answer has arrived; the third entry is the update check.
  loop.run_until([&] { return answers.size() == 3; });
  EXPECT_EQ(answers.back(), "The update service could not be reached or did not answer in time.");

  (*app)->open_urls(Json::array({valid}));
  (*app)->invoke("incoming_tool", Json::object(), reply);
  // A valid link that arrives later takes the place of the empty state. The quotes belong to the
  // JSON form of the string.
  EXPECT_EQ(answers.back(), "\"claude\"");
  (*app)->second_instance();
  EXPECT_EQ(log.back(), "shown");
}

TEST_F(AppTest, TheShellsCommandsGoInTheOneTableBesideTheSystems) {
  auto app = App::setup(shell, {});
  ASSERT_TRUE(app) << app.error();
  CommandTable& table = (*app)->commands();
  // The table already holds the system's commands before the shell adds its own, which is why a
  // clash below is refused.
  for (std::string_view name : App::command_names()) EXPECT_TRUE(table.contains(name)) << name;

  std::vector<std::string> answers;
  auto reply = [&](Result<Json> answer) { answers.push_back(answer ? json::dump(*answer) : answer.error()); };
  // Echoes its arguments, so the answer also shows that they arrive unchanged.
  EXPECT_TRUE(table.add("plugin:app|version", [](const Json& args, Reply answer) { answer(Json{{"args", args}}); }));
  // A name the table holds keeps its command: the shell cannot stand in for one of the system's.
  EXPECT_FALSE(table.add("incoming_tool", [](const Json&, Reply answer) { answer(Json("the shell's")); }));
  // The first registration wins here as well, even between two commands of the shell.
  EXPECT_FALSE(table.add("plugin:app|version", [](const Json&, Reply answer) { answer(Json("again")); }));
  (*app)->invoke("plugin:app|version", Json{{"x", 1}}, reply);
  (*app)->invoke("incoming_tool", Json::object(), reply);
  (*app)->invoke(std::string("plugin:app|version\0x", 20), Json::object(), reply);
  // The refused commands left no trace: incoming_tool still gives null. The last name is 20
  // characters with a NUL after the first 18; it is looked up whole, so it does not match the
  // command it begins with, and the NUL is shown escaped.
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"args":{"x":1}})", "null",
                                               "command not found: plugin:app|version\\u0000x"}));
}

}  // namespace
}  // namespace velkaris::app
