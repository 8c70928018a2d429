/*
 * Runs the official login, cancel and status commands against a shell script called codex that the
 * tests write into a directory on PATH, so real child processes and signals take part. Marker
 * files written by the script show how far it got and what environment it saw. The cancel tests
 * start the login on a second thread, wait for a marker, cancel from the test's thread and join
 * before reading the answer. Status tests combine an auth.json with the words the script prints.
 */
#include <signal.h>
#include "base/messages.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "codex/store.hpp"
#include "app/dispatcher.hpp"
#include "base/locked.hpp"
#include "app/setup.hpp"
#include "support/command_fixture.hpp"
#include "support/fake_apps.hpp"
#include "support/homes.hpp"
#include "support/support.hpp"

namespace velkaris::app {
namespace {

using json::Json;
using testing::Homes;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string busy = "Codex 登录正在进行。";

// Whether the process runs (a zombie waiting for its reaper counts as ended).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A process that is gone has no stat file, so the open and then the read fail.
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may itself contain spaces or parentheses, so the
  // last one is sought. In "123 (sleep) Z 1" it is at index 10, and the state letter follows at
  // index 12.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits (within a generous bound) until the process has ended; false when it still runs.
bool ends(pid_t pid) {
  // 1000 rounds of 10 ms give about ten seconds. The process is looked at once more afterwards, so
  // an end during the last pause still counts.
  for (int i = 0; i < 1000 && running(pid); ++i) std::this_thread::sleep_for(10ms);
  return !running(pid);
}
const std::string no_runtime = "找不到支持登录的 Codex。请在官方桌面版登录后返回 Velkaris。";
const std::string not_completed = "Codex 登录未完成。请重试，或在官方桌面版登录后返回 Velkaris。";

// A state over prepared homes with a fake "codex" on PATH whose login and status parts the test writes.
class Login : public testing::CommandFixture {
 protected:
  // The lambda builds its paths from homes because the members bin and marks are initialised only
  // after the base class. The system directories stay on PATH for the touch and sleep the scripts
  // use.
  Login()
      : CommandFixture([](testing::Homes& homes, Overrides&) {
          homes.set("PATH", (homes.root / "bin").string() + ":/usr/bin:/bin");
          fs::create_directories(homes.root / "marks");
        }) {}

  // The fake tool: `login` runs `on_login`, `login status` runs `on_status`.
  void install(const std::string& on_login, const std::string& on_status = "exit 1",
               const std::string& on_help = "echo 'Usage: codex login [status]'") {
    // The three parts are pasted in as shell code, so they may hold several commands and
    // redirections. "$*" joins the arguments into one word, which keeps `login`, `login --help`
    // and `login status` in separate branches; other arguments print nothing and exit with 0. Mode
    // 0755 makes the script executable.
    write_file(bin / "codex",
               "#!/bin/sh\n"
               "case \"$*\" in\n"
               "  --version) echo 'codex-cli 0.150.0' ;;\n"
               "  'login --help') " + on_help + " ;;\n"
               "  'login status') " + on_status + " ;;\n"
               "  login) " + on_login + " ;;\n"
               "esac\n",
               0755);
  }

  Result<Json> call(std::string_view name, const Json& args = Json::object()) {
    return run(*find_command(name), context, args);
  }
  static std::string text(const Result<Json>& answer) {
    return answer ? json::dump(*answer) : answer.error();
  }
  // True when the shared login slot holds nothing, as the tests expect after a success, a failure
  // or a cancel.
  bool handle_empty() { return !**lock(state->login); }

  // Starts login_official on its own thread and waits until the fake tool has written `marker` or the
  // login has already answered (a synchronisation, not a time limit).
  std::thread start_login(Result<Json>& answer, const fs::path& marker) {
    // The thread writes through the reference, so the caller's answer must stay alive, and must
    // not be read, until the thread is joined.
    std::thread login([this, &answer] {
      answer = call("login_official");
      // Set after the answer is stored; it ends the wait below when the login finishes without
      // writing the marker.
      answered = true;
    });
    while (!fs::exists(marker) && !answered) std::this_thread::sleep_for(5ms);
    // The caller has to join it: destroying a thread that is still joinable terminates the
    // program.
    return login;
  }
  // Nothing resets it, so start_login waits properly only once per test. GoogleTest builds a new
  // fixture for the next one.
  std::atomic<bool> answered{false};

  fs::path bin = homes.root / "bin";
  fs::path marks = homes.root / "marks";
};

TEST_F(Login, ASuccessfulLoginRunsForTheFileInUse) {
  // The script reports the CODEX_HOME it was given and writes to both output streams, which must
  // not alter the answer.
  install("echo \"$CODEX_HOME\" > '" + (marks / "home").string() + "'; echo noise; echo more >&2; exit 0");
  // The directory has to be absent first, or the mode check below would say nothing about how the
  // login creates it.
  ASSERT_FALSE(fs::exists(homes.codex));
  EXPECT_EQ(text(call("login_official")), "true");
  EXPECT_EQ(read_file(marks / "home"), homes.codex.string() + "\n");
  EXPECT_EQ(testing::mode_of(homes.codex), 0700u);  // made for the login, owner only
  EXPECT_TRUE(handle_empty());
}

TEST_F(Login, FailedLogins) {
  const struct {
    std::string on_login;
    std::string expected;
  } cases[] = {
      {"exit 3", not_completed},
      {"kill -9 $$", not_completed},  // ended by a signal
      // The file changed while the login ran: that wins over the login's own success.
      {"echo 'model = \"x\"' > \"$CODEX_HOME/config.toml\"; exit 0", std::string(messages::file_changed)},
  };
  // The cases share one Codex home. The one that writes config.toml comes last, so the exit code
  // and signal cases run without that file.
  for (const auto& c : cases) {
    install(c.on_login);
    EXPECT_EQ(text(call("login_official")), c.expected) << c.on_login;
    EXPECT_TRUE(handle_empty());
  }
  fs::remove(bin / "codex");
  EXPECT_EQ(text(call("login_official")), no_runtime);
}

TEST_F(Login, CancelEndsARunningLoginChild) {
  const fs::path started = marks / "started";
  // The marker is written first, then exec replaces the shell, so the child itself is the long
  // sleep and does not end by itself during the test.
  install("touch '" + started.string() + "'; exec sleep 300");
  Result<Json> answer;
  std::thread login = start_login(answer, started);
  EXPECT_EQ(text(call("login_official")), busy);  // the running one is left alone
  EXPECT_EQ(text(call("cancel_official_login")), "null");
  login.join();
  // The cancelled login answers false rather than an error, while the cancel command itself
  // answers null.
  EXPECT_EQ(text(answer), "false");
  EXPECT_TRUE(handle_empty());
  EXPECT_EQ(text(call("cancel_official_login")), "null");  // no login runs: nothing happens
}

TEST_F(Login, WhatTheLoginStartedOutlivesItsEndButNotACancel) {
  const fs::path helper = marks / "helper";
  // A login that starts a helper of its own (as a browser would be) in its process group.
  const std::string start_helper = "(sleep 32 & echo $! > '" + helper.string() + "'); ";
  const struct {
    std::string ending;
    std::string expected;
  } endings[] = {{"exit 0", "true"}, {"exit 3", not_completed}};
  for (const auto& e : endings) {
    // The helper's subshell returns at once and leaves its sleep running in the background, so the
    // login's own exit code decides the answer while the helper lives on.
    install(start_helper + "sleep 0.5; " + e.ending);
    EXPECT_EQ(text(call("login_official")), e.expected);
    const pid_t pid = std::stoi(read_file(helper));
    // The helper sleeps 32 seconds, so it is still there unless the end of the login took it down.
    EXPECT_TRUE(running(pid)) << e.ending;
    ::kill(pid, SIGKILL);
    // Removed so that the next round cannot read the pid of the helper just killed.
    fs::remove(helper);
  }

  const fs::path started = marks / "started";
  // The marker comes after the helper's pid is written, so the pid file is complete once
  // start_login returns.
  install(start_helper + "touch '" + started.string() + "'; exec sleep 300");
  Result<Json> answer;
  std::thread login = start_login(answer, started);
  EXPECT_EQ(text(call("cancel_official_login")), "null");
  login.join();
  EXPECT_EQ(text(answer), "false");
  // Polls instead of looking once, since a killed process may take a moment to disappear.
  EXPECT_TRUE(ends(std::stoi(read_file(helper))));
}

TEST_F(Login, CancelDuringTheRuntimeSearchStartsNoChild) {
  const fs::path searching = marks / "searching";
  const fs::path started = marks / "started";
  // Here the `login --help` probe hangs after leaving its marker, so the cancel arrives while the
  // tool is still being examined. The `login` branch would leave the other marker.
  install("touch '" + started.string() + "'", "exit 1", "touch '" + searching.string() + "'; exec sleep 300");
  Result<Json> answer;
  std::thread login = start_login(answer, searching);
  EXPECT_EQ(text(call("cancel_official_login")), "null");
  login.join();
  EXPECT_EQ(text(answer), "false");
  EXPECT_FALSE(fs::exists(started));
  EXPECT_TRUE(handle_empty());
}

TEST_F(Login, StatusFromTheFileAndFromTheTool) {
  const std::string chatgpt_auth = R"({"auth_mode":"chatgpt","tokens":{"id_token":"i","access_token":"a","refresh_token":"r"}})";
  // A recognised line from the tool outranks auth.json; unknown words leave the file's result
  // standing. "NOT LOGGED IN" turns an apikey file into missing, whereas "Not logged in." with its
  // full stop is not recognised and apiKey stays. A ChatGPT line with exit code 1 reads as missing
  // even beside valid tokens. canLogin depends on the tool being present, not on the status.
  const struct {
    std::string name;
    // None: the case runs without an auth.json.
    std::optional<std::string> auth;
    std::optional<std::string> on_status;  // none: no login-capable tool
    std::string expected;
  } cases[] = {
      {"no file, no tool", std::nullopt, std::nullopt, R"({"status":"missing","canLogin":false})"},
      {"personal token reads as missing", R"({"auth_mode":"personalAccessToken","personal_access_token":"t"})",
       std::nullopt, R"({"status":"missing","canLogin":false})"},
      {"apikey mode", R"({"auth_mode":"apikey"})", std::nullopt, R"({"status":"apiKey","canLogin":false})"},
      {"apikey mode in other case", R"({"auth_mode":"apiKey"})", std::nullopt, R"({"status":"missing","canLogin":false})"},
      {"key without mode", R"({"OPENAI_API_KEY":" k "})", std::nullopt, R"({"status":"apiKey","canLogin":false})"},
      {"tokens", chatgpt_auth, std::nullopt, R"({"status":"chatgpt","canLogin":false})"},
      {"tool says ChatGPT", std::nullopt, "echo '  Logged in using ChatGPT\r'", R"({"status":"chatgpt","canLogin":true})"},
      {"ChatGPT with a failing exit", chatgpt_auth, "echo 'Logged in using ChatGPT'; exit 1",
       R"({"status":"missing","canLogin":true})"},
      {"not logged in, any case", R"({"auth_mode":"apikey"})", "echo 'NOT LOGGED IN'; exit 1",
       R"({"status":"missing","canLogin":true})"},
      {"with a full stop nothing matches", R"({"auth_mode":"apikey"})", "echo 'Not logged in.'",
       R"({"status":"apiKey","canLogin":true})"},
      {"API key line goes on", std::nullopt, "echo 'Logged in using an API key - sk-***'",
       R"({"status":"apiKey","canLogin":true})"},
      {"configured key", std::nullopt, "printf 'hello\\nAPI key configured (env)\\n'", R"({"status":"apiKey","canLogin":true})"},
      {"standard error decides first", std::nullopt, "echo 'Logged in using ChatGPT'; echo 'Not logged in' >&2",
       R"({"status":"missing","canLogin":true})"},
      {"unknown words keep the file", chatgpt_auth, "echo 'Logged on'", R"({"status":"chatgpt","canLogin":true})"},
      {"invalid bytes are replaced", std::nullopt, "printf '\\377\\nLogged in using ChatGPT\\n'",
       R"({"status":"chatgpt","canLogin":true})"},
  };
  for (const auto& c : cases) {
    // Both are cleared first, so a case without a file or a tool does not inherit the previous
    // one's. Removing an absent file is no error.
    fs::remove(homes.codex / "auth.json");
    fs::remove(bin / "codex");
    if (c.auth) write_file(homes.codex / "auth.json", *c.auth);
    if (c.on_status) install("exit 0", *c.on_status);
    EXPECT_EQ(text(call("official_login_status")), c.expected) << c.name;
  }
}

TEST_F(Login, TheLinuxDesktopAppsCodexLogsIn) {
  // The ChatGPT package below the state's system root, its in-app Codex the only one.
  testing::chatgpt_package(homes.system, "usr/lib", "0.160.0");
  install("echo done > '" + (marks / "login").string() + "'", "echo 'Logged in using ChatGPT'");
  // Moving the script out of bin leaves no codex in that PATH directory, so the answers have to
  // come from the package. The move keeps the executable mode.
  fs::rename(bin / "codex", homes.system / "usr/lib/chatgpt/resources/codex");
  // bin comes first on PATH, so a lookup by name finds this dpkg-query before the system's.
  testing::package_database(bin / "dpkg-query", "26.1217.40110");
  EXPECT_EQ(text(call("official_login_status")), R"({"status":"chatgpt","canLogin":true})");
  EXPECT_EQ(text(call("login_official")), "true");
  EXPECT_EQ(read_file(marks / "login"), "done\n");
}

TEST_F(Login, AuthFileBehindALinkCounts) {
  const fs::path real = homes.root / "shared-auth.json";
  write_file(real, R"({"auth_mode":"chatgpt","tokens":{"id_token":"i","access_token":"a","refresh_token":"r"}})");
  fs::create_directories(homes.codex);
  // The link sits where auth.json is expected; the three commands below must each look through it
  // to the shared file.
  fs::create_symlink(real, homes.codex / "auth.json");
  EXPECT_EQ(text(call("has_official_login")), "true");
  // canLogin is false because this test installs no tool, so the status rests on the linked file
  // alone.
  EXPECT_EQ(text(call("official_login_status")), R"({"status":"chatgpt","canLogin":false})");
  auto inspection = call("inspect", {{"tool", "codex"}});
  ASSERT_TRUE(inspection) << inspection.error();
  EXPECT_EQ((*inspection)["hasOfficialCredentials"], true);
}

TEST_F(Login, AHangingStatusChildIsGivenUp) {
  write_file(homes.codex / "auth.json", R"({"auth_mode":"apikey"})");
  // The script prints a line that would normally mean missing, but neither it nor its background
  // sleep ends, and both hold the output open.
  install("exit 0", "echo 'Not logged in' >&2; sleep 300 & exec sleep 300");
  // The words of a child that was given up do not count: the status comes from auth.json, while
  // the tool still counts as able to log in.
  EXPECT_EQ(text(call("official_login_status")), R"({"status":"apiKey","canLogin":true})");
}

}  // namespace
}  // namespace velkaris::app
